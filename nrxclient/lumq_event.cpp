/*
 * Gives event text its closing marker and cuts a received payload into delimited events, with the
 * 0x01 byte as the boundary in both.
 */
#include "lumq_event.h"

#include <cstring>

#include "lumq_codeset.h"
#include "lumq_diag.h"

namespace lumq {
namespace {

const char kComp[] = "ed_agent_comm";
const char kMarker[] = ";END\n\x01";
constexpr size_t kMarkerLen = 6;

}  // namespace

bool event_is_normalized(const char* text, size_t len) {
  return len == 0 || (len >= kMarkerLen && std::memcmp(text + len - kMarkerLen, kMarker, kMarkerLen) == 0);
}

std::string lumq_normalize_msg(const char* text, size_t len) {
  if (event_is_normalized(text, len)) return std::string(text, len);
  std::string s(text, len);
  // Searching only the last six bytes leaves a ";END" inside the event's data alone, while an
  // incomplete marker is replaced: "a;END" is cut to "a" before the full marker is added.
  size_t from = len >= kMarkerLen ? len - kMarkerLen : 0;
  size_t at = s.find(";END", from);
  if (at != std::string::npos) {
    s.resize(at);
    s += kMarker;
  } else if (s.back() == ';') {
    // The text's own ';' serves as the first character of the marker.
    s += kMarker + 1;
  } else {
    s += kMarker;
  }
  return s;
}

std::string evmsg_evaluate_received(const char* data, size_t len) {
  std::string buf;
  LUMQ_LOG(kComp, diag::kTr1, "UTF8 interrogation");
  if (len > 0 && data[0] == kUtf8LeadByte) {
    LUMQ_LOG(kComp, diag::kTr1, "Removing ED_IPC_UTF8_DELIMITOR");
    buf.assign(data + 1, len - 1);
  } else if (len > 0) {
    LUMQ_LOG(kComp, diag::kTr1, "Converting to UTF8");
    // Room for three output bytes per input byte; a result of zero or less leaves buf empty, and
    // no event comes out.
    std::string out(3 * len + 2, '\0');
    int n = pim_to_utf8(default_converter(), data, static_cast<long>(len), out.data(), out.size());
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    buf = std::move(out);
  }
  // The events up to each 0x01; the scan ends at a NUL or the data's end.
  std::string kept;
  size_t start = 0;
  for (size_t i = 0; i < buf.size() && buf[i] != '\0'; ++i) {
    if (buf[i] != kEventDelimiter) continue;
    // Counts the delimiter too, so four characters and 0x01 just reach the minimum of 5. Bytes
    // after the last delimiter are dropped.
    size_t n = i + 1 - start;
    if (n < kMinReceivedEvent) {
      LUMQ_LOG(kComp, diag::kErr, "rcvd event msg %d len less than min lngth %d", static_cast<int>(n),
               static_cast<int>(kMinReceivedEvent));
      LUMQ_LOG(kComp, diag::kWng, "ignoring event");
    } else {
      kept.append(buf, start, n);
    }
    start = i + 1;
  }
  return kept;
}

}  // namespace lumq
