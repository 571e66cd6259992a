#include "wyxwinauth.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string utf8(const wchar_t* s) {
  if (s == nullptr) return "(null)";
  std::string out;
  for (; *s != L'\0'; ++s) {
    auto c = static_cast<uint32_t>(*s);
    // A 16-bit wchar_t (Windows) holds UTF-16: a surrogate pair is one character.
    if (sizeof(wchar_t) == 2 && c >= 0xD800 && c < 0xDC00 && s[1] >= 0xDC00 && s[1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<uint32_t>(s[1]) - 0xDC00);
      ++s;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

}  // namespace

extern "C" int wyxLogonUserW(const wchar_t* user, const wchar_t* domain, const wchar_t* password) {
  if (const char* rec = std::getenv("WYXWINAUTH_RECORD")) {
    if (FILE* f = std::fopen(rec, "a")) {
      std::string line = utf8(user) + "\t" + utf8(domain) + "\t" + utf8(password) + "\n";
      std::fwrite(line.data(), 1, line.size(), f);
      std::fclose(f);
    }
  }
  const char* result = std::getenv("WYXWINAUTH_RESULT");
  return result != nullptr ? static_cast<int>(std::strtol(result, nullptr, 0)) : 0;
}
