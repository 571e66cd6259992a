// Line and word reading of the text files of a configuration set (the map
// member and the set file): lines of at most 255 characters, leading white
// space dropped, comments recognised, words split at blanks, tabs and line
// ends. Private to the configuration sources.
#pragma once

#include <cctype>
#include <cstdio>
#include <string>

namespace QelConfigText {

// Characters of a line that fit one read.
constexpr int kMaxLineLength = 255;

inline bool isWhite(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
inline bool isWordSeparator(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

inline std::string stripLeading(const std::string& s) {
  size_t i = 0;
  while (i < s.size() && isWhite(s[i])) ++i;
  return s.substr(i);
}

inline std::string stripTrailing(const std::string& s) {
  size_t n = s.size();
  while (n > 0 && isWhite(s[n - 1])) --n;
  return s.substr(0, n);
}

inline std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return s;
}

// The n-th word (from 1), empty when the line has fewer.
inline std::string word(const std::string& line, int n) {
  size_t i = 0;
  for (int k = 1;; ++k) {
    while (i < line.size() && isWordSeparator(line[i])) ++i;
    if (i >= line.size()) return std::string();
    size_t j = i;
    while (j < line.size() && !isWordSeparator(line[j])) ++j;
    if (k == n) return line.substr(i, j - i);
    i = j;
  }
}

// A line without leading white space that is empty or begins with "*".
inline bool isComment(const std::string& line) { return line.empty() || line[0] == '*'; }

// The line without its new-line (and carriage return).
inline std::string withoutTerminator(const std::string& line) {
  size_t n = line.size();
  while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) --n;
  return line.substr(0, n);
}

// Reads a text stream line by line.
class LineReader {
 public:
  explicit LineReader(FILE* pFile) : iv_pFile(pFile) {}

  // The next line without its leading white space; false at the end or on
  // a read error. fTooLong: the line had more characters than one read
  // takes; line then holds the first of them and the rest is skipped.
  // Every byte counts, a zero byte too.
  bool next(std::string& line, bool& fTooLong) {
    std::string raw;
    fTooLong = false;
    int c = fgetc(iv_pFile);
    if (c == EOF) return false;
    for (; c != EOF; c = fgetc(iv_pFile)) {
      raw.push_back(static_cast<char>(c));
      if (c == '\n') break;
      if (raw.size() == static_cast<size_t>(kMaxLineLength)) {
        // Full: only its line end may follow.
        int d = fgetc(iv_pFile);
        if (d != '\n' && d != EOF) {
          fTooLong = true;
          while (d != '\n' && d != EOF) d = fgetc(iv_pFile);
        }
        break;
      }
    }
    line = stripLeading(raw);
    return true;
  }

 private:
  FILE* iv_pFile;
};

}  // namespace QelConfigText
