// Hex text of bytes, for tests that show or spell binary data.
//
// toHex writes two lowercase digits a byte, in the bytes' order. fromHex
// reads pairs of digits of either case; a last single digit is ignored, and
// a character that is not a hex digit throws std::invalid_argument.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qel::testsupport {

std::string toHex(const void* data, size_t size);
inline std::string toHex(std::string_view bytes) { return toHex(bytes.data(), bytes.size()); }
inline std::string toHex(const std::vector<unsigned char>& bytes) { return toHex(bytes.data(), bytes.size()); }

std::vector<unsigned char> fromHex(std::string_view text);

}  // namespace qel::testsupport
