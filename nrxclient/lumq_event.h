// Event message text: the end marker ";END\n" with the delimiter byte 0x01
// that ends every event, the UTF-8 lead byte of a payload, and the splitting
// of a received payload into its events.
#pragma once

#include <cstddef>
#include <string>

namespace lumq {

constexpr char kEventDelimiter = '\x01';
constexpr char kUtf8LeadByte = '\x03';  // ED_IPC_UTF8_DELIMITOR
constexpr size_t kMinReceivedEvent = 5;

// True when text already ends in ";END\n" and 0x01 (or is empty).
bool event_is_normalized(const char* text, size_t len);
// The text ending in exactly one ";END\n" and 0x01.
std::string lumq_normalize_msg(const char* text, size_t len);

// Splits a received payload: strips the lead byte (or converts from the local
// code set), keeps the events of at least kMinReceivedEvent bytes, in order.
std::string evmsg_evaluate_received(const char* data, size_t len);

}  // namespace lumq
