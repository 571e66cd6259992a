// Test tool: converter files in the client's table format, made from the
// platform's iconv, and iconv conversions to compare against.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace nrxtest {

// Writes the converter file of an iconv code set as a table of the given type
// (1, 2, 3, 4, 8 or 10). Returns the characters (below U+10000) that iconv
// converts there and back unchanged; empty when the code set is unknown.
std::vector<uint32_t> make_converter_file(const std::string& iconv_name, int type, const std::string& path);

// iconv from one code set to another; false when iconv refuses the input.
bool iconv_convert(const std::string& from, const std::string& to, const std::string& in, std::string& out);

std::string utf8_of(uint32_t ch);

}  // namespace nrxtest
