// The handle's code-set conversions: its local and server converters, the
// put path's conversion to UTF-8, and the preparation of an event for the
// server (lead byte, or the server's own code set).
#pragma once

#include <cstddef>
#include <string>

namespace lumq {

struct AgentHandle;

// Loads the handle's converters; the first handle makes UTF-8 the default.
void lumq_utf8_init(AgentHandle& h);
void lumq_utf8_free(AgentHandle& h);
// The text converted from the local code set to UTF-8.
std::string lumq_to_utf8_l(AgentHandle* h, const char* text, size_t len);
// True when the event is to travel with a new text (written to out); false
// when the caller's text travels as it is (it already starts with 0x03).
bool lumq_to_server_encoding_l(AgentHandle* h, const char* text, size_t len, std::string& out);

}  // namespace lumq
