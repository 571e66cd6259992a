#include "lumq_utf8.h"

#include <algorithm>

#include "lumq_codeset.h"
#include "lumq_diag.h"
#include "lumq_handle.h"
#include "lumq_util.h"

namespace lumq {
namespace {

const char kComp[] = "ed_agent_utf8";
bool g_first_handle_done = false;

}  // namespace

void lumq_utf8_init(AgentHandle& h) {
  LUMQ_LOG(kComp, diag::kTr0, "  storing adapter's local code set in lumq_utf8_init");
  h.local_cs = load_converter(canonical_codeset_name("OS", 32).c_str());
  if (h.local_cs == nullptr) LUMQ_LOG(kComp, diag::kTr0, "   ERROR: could not allocate code sets in utf8_init ");
  if (config_flag(&h.config, "Pre37Server", "YES")) {
    const char* enc = h.config.keys.get("Pre37ServerEncoding");
    if (enc != nullptr && *enc != '\0') h.server_cs = load_converter(enc);
  }
  if (!g_first_handle_done) {
    g_first_handle_done = true;
    Converter* old = default_converter();
    set_default_converter(utf8_converter());
    free_converter(old);
  }
}

void lumq_utf8_free(AgentHandle& h) {
  free_converter(h.local_cs);
  free_converter(h.server_cs);
  h.local_cs = h.server_cs = nullptr;
}

std::string lumq_to_utf8_l(AgentHandle* h, const char* text, size_t len) {
  if (text == nullptr) return std::string();
  std::string out(3 * len + 1, '\0');
  // The dumps show what the buffers hold: the caller's text is not read past
  // its length, the result up to 5 bytes past it within its buffer.
  if (diag::enabled(kComp, diag::kTr2)) LUMQ_LOG(kComp, diag::kTr2, "Before    +5bytes:\n%s", std::string(text, len).c_str());
  int n = pim_to_utf8(h != nullptr ? h->local_cs : nullptr, text, static_cast<long>(len), out.data(), out.size());
  size_t got = n > 0 ? static_cast<size_t>(n) : 0;
  if (diag::enabled(kComp, diag::kTr2))
    LUMQ_LOG(kComp, diag::kTr2, "After    +5bytes:\n%s", std::string(out.data(), std::min(out.size(), got + 5)).c_str());
  LUMQ_LOG(kComp, diag::kTr2, "pim_to_utf8 len[%ld] 8len[%d]", static_cast<long>(len), n);
  out.resize(got);
  return out;
}

bool lumq_to_server_encoding_l(AgentHandle* h, const char* text, size_t len, std::string& out) {
  if (h != nullptr && config_flag(&h->config, "Pre37Server", "YES")) {
    LUMQ_LOG(kComp, diag::kTr1, "lumq_to_server_encoding_l for Pre37Server");
    Converter* cv = h->server_cs != nullptr ? h->server_cs : h->local_cs;
    LUMQ_LOG(kComp, diag::kTr1, h->server_cs != nullptr ? "converting to lumq server's encoding"
                                                        : "converting to lumq adapter's local encoding");
    out.assign(2 * len + 1, '\0');
    int n = pim_from_utf8(cv, text, static_cast<long>(len), out.data(), out.size());
    LUMQ_LOG(kComp, diag::kTr1, h->server_cs != nullptr ? "lumq server's encoding len %d"
                                                        : "lumq adapter's local encoding len %d", n);
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return true;
  }
  LUMQ_LOG(kComp, diag::kTr1, "lumq_prepend_utf8byte_tomsg_l 37Server");
  if (len > 0 && text[0] == '\x03') return false;
  LUMQ_LOG(kComp, diag::kTr1, " prepending magic utf8 byte");
  out.assign(1, '\x03');
  out.append(text, len);
  return true;
}

}  // namespace lumq
