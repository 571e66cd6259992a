#include "qz_acl.h"

#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace {

std::mutex g_lock;
std::map<std::pair<int, std::string>, sec_acl_id_handler_t> g_handlers;

sec_acl_id_handler_t handler(int kind, const char* mnemonic) {
  std::lock_guard<std::mutex> g(g_lock);
  auto it = g_handlers.find({kind, mnemonic != nullptr ? mnemonic : ""});
  return it == g_handlers.end() ? nullptr : it->second;
}

}  // namespace

extern "C" {

int sec__register_id_handler(int kind, const char* mnemonic, sec_acl_id_handler_t h) {
  if ((kind != 1 && kind != 2) || mnemonic == nullptr || h == nullptr) return 4;
  std::lock_guard<std::mutex> g(g_lock);
  g_handlers[{kind, mnemonic}] = h;
  return 0;
}

int sec_acl_compare_ids(int kind, const char* mnemonic, const char* first, const char* second) {
  sec_acl_id_handler_t h = handler(kind, mnemonic);
  return h != nullptr ? h(first, second) : 4;
}

int sec_acl_check_table(const char* mnemonic, const char* netid, const char* const* entries, int count) {
  sec_acl_id_handler_t h = handler(1, mnemonic);
  if (h == nullptr || (count > 0 && entries == nullptr)) return 4;
  for (int i = 0; i < count; ++i)
    if (h(netid, entries[i]) == 0) return 0;
  return 31;
}

}  // extern "C"
