/*
 * Maps network identities to local user names through a rule table and the translator registered
 * for a mechanism. Registrations and rules are process-wide and share one mutex. A mapping call
 * copies what it needs under the lock and then runs the translator and cleanup callbacks without
 * it, taking rules in order until one matches. The caller frees the name it gets.
 */
#include "qz_idm.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "qz_cu.h"

namespace {

// The callbacks of one mechanism. cleanup may be null, in which case the records a translator
// fills are not released here.
struct Registration {
  sec_idm_translator_t translator = nullptr;
  sec_idm_cleanup_t cleanup = nullptr;
};

// Guards g_reg and g_rules. It is not recursive, so no callback may run while it is held.
std::mutex g_lock;
std::map<std::string, Registration> g_reg;
std::vector<std::pair<std::string, std::string>> g_rules;

// Equality without regard to case; a null on either side is unequal, even to another null.
bool same(const char* a, const char* b) { return a != nullptr && b != nullptr && strcasecmp(a, b) == 0; }

// Compares a translated rule with the translated identity. Types compare with case, names without,
// and a null type, name or token fails the match. With a count of zero the loop is skipped and
// type and name decide alone.
bool matches(const sec_idm_native_rule_s& r, const sec_idm_native_id_s& id) {
  if (r.rgy_type == nullptr || id.rgy_type == nullptr || strcmp(r.rgy_type, id.rgy_type) != 0) return false;
  if (!same(r.rgy_name, id.rgy_name) || r.count != id.count) return false;
  for (int32_t i = 0; i < r.count; ++i) {
    if (r.tokens == nullptr || id.tokens == nullptr || r.tokens[i] == nullptr || id.tokens[i] == nullptr) return false;
    if (strcmp(r.tokens[i], "*") != 0 && strcmp(r.tokens[i], id.tokens[i]) != 0) return false;
  }
  return true;
}

}  // namespace

extern "C" {

int sec_idm_register_translator(int, const char* mnemonic, sec_idm_translator_t translator,
                                sec_idm_cleanup_t cleanup) {
  if (mnemonic == nullptr || translator == nullptr) return 4;
  std::lock_guard<std::mutex> g(g_lock);
  g_reg[mnemonic] = Registration{translator, cleanup};
  return 0;
}

int sec_idm_set_rules(const char* text) {
  std::lock_guard<std::mutex> g(g_lock);
  // The old rules go before the new text is read, so a null text empties the table, and a line
  // without "=" returns 39 with the lines before it already stored.
  g_rules.clear();
  if (text == nullptr) return 0;
  std::string all = text;
  size_t at = 0;
  while (at < all.size()) {
    size_t nl = all.find('\n', at);
    std::string line = all.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
    at = nl == std::string::npos ? all.size() : nl + 1;
    if (line.empty() || line[0] == '#') continue;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) return 39;
    // The first "=" splits the line: "a=b=c" gives the pattern "a" and the name "b=c".
    g_rules.emplace_back(line.substr(0, eq), line.substr(eq + 1));
  }
  return 0;
}

int sec_idm_map_identity(const char* mnemonic, const char* netid, sec_buffer_t out) {
  if (mnemonic == nullptr || netid == nullptr || out == nullptr) return 4;
  // Cleared before the first lookup, so a failing call past the argument check leaves no stale
  // value behind.
  out->length = 0;
  out->value = nullptr;
  Registration reg;
  std::vector<std::pair<std::string, std::string>> rules;
  {
    // Works on copies from here on, so a callback may register translators or set rules without
    // blocking on the lock, and changes made meanwhile do not affect this call.
    std::lock_guard<std::mutex> g(g_lock);
    auto it = g_reg.find(mnemonic);
    if (it == g_reg.end())
      return cu_set_error_1(38, nullptr, "qzidm.cat", 1, 1, "No translator for the mechanism %1$s.\n", mnemonic);
    reg = it->second;
    rules = g_rules;
  }
  for (auto& [lh, rh] : rules) {
    sec_idm_native_entry_s entry{};
    // The entry borrows the strings of the local copy, so its pointers hold no longer than this
    // call.
    entry.lhmap = const_cast<char*>(lh.c_str());
    entry.rhmap = const_cast<char*>(rh.c_str());
    sec_idm_native_rule_s rule{};
    sec_idm_native_id_s id{};
    const int rc = reg.translator(&entry, netid, &rule, &id);
    std::string local;
    bool hit = false;
    if (rc == 0 && matches(rule, id)) {
      hit = true;
      // A mapping other than "*" is the local name itself. For "*" or no mapping the identity's
      // first token is used, and without one the rule counts as no match.
      if (rule.mapping != nullptr && rule.mapping->value != nullptr &&
          strcmp(reinterpret_cast<char*>(rule.mapping->value), "*") != 0)
        local = reinterpret_cast<char*>(rule.mapping->value);
      else if (id.count > 0 && id.tokens != nullptr && id.tokens[0] != nullptr)
        local = id.tokens[0];
      else
        hit = false;
    }
    // Runs after each translator call, failed ones included. The name was copied into local first
    // because cleanup may release the records it came from.
    if (reg.cleanup != nullptr) reg.cleanup(&rule, &id);
    // 38 means that the rule does not apply and the next one is tried; another nonzero code ends
    // the search.
    if (rc != 0 && rc != 38) return rc;
    if (!hit) continue;
    out->value = reinterpret_cast<unsigned char*>(strdup(local.c_str()));
    if (out->value == nullptr) return 6;
    // The length counts the closing zero byte, so "joe" gives 4.
    out->length = static_cast<int32_t>(local.size() + 1);
    return 0;
  }
  return cu_set_error_1(38, nullptr, "qzidm.cat", 1, 2, "The network identity %1$s has no mapping.\n", netid);
}

sec_idm_translator_t sec_idm_test_translator(const char* mnemonic) {
  std::lock_guard<std::mutex> g(g_lock);
  // A null mnemonic is looked up as an empty string, since a std::string cannot be built from
  // null.
  auto it = g_reg.find(mnemonic != nullptr ? mnemonic : "");
  return it == g_reg.end() ? nullptr : it->second.translator;
}

sec_idm_cleanup_t sec_idm_test_cleanup(const char* mnemonic) {
  std::lock_guard<std::mutex> g(g_lock);
  auto it = g_reg.find(mnemonic != nullptr ? mnemonic : "");
  return it == g_reg.end() ? nullptr : it->second.cleanup;
}

}  // extern "C"
