// The filters' regular expressions: the classic regexp(3) syntax (anchors,
// '.', bracket sets with ranges and negation, up to 9 groups, alternation,
// '*', '+', '?', and '\' for a literal), compiled once and searched for the
// leftmost match by backtracking.
#ifndef NRXCLIENT_LUMQ_REGEX_H
#define NRXCLIENT_LUMQ_REGEX_H

#include <bitset>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace lumq {

class Regex {
 public:
  // The compiled expression, or null when it is rejected.
  static std::shared_ptr<const Regex> compile(const std::string& pattern);
  // True when the expression matches somewhere in text.
  bool search(const char* text, size_t len) const;
  bool search(const std::string& text) const { return search(text.data(), text.size()); }
  // Size of the compiled form; expressions reaching kMaxProgram are rejected.
  size_t program_size() const { return program_size_; }
  static constexpr size_t kMaxProgram = 32767;

  struct Alt;
  struct Atom {
    enum Kind { kChar, kAny, kSet, kBol, kEol, kGroup } kind = kChar;
    unsigned char ch = 0;
    std::bitset<256> set;
    int group = -1;  // index into groups_
  };
  struct Piece {
    Atom atom;
    int min = 1;
    int max = 1;  // -1: no limit
  };
  using Seq = std::vector<Piece>;
  struct Alt {
    std::vector<Seq> branches;
  };

 private:
  friend class RegexParser;
  friend class RegexMatcher;
  std::vector<Alt> groups_;  // groups_[0] is the whole expression
  size_t program_size_ = 0;
};

}  // namespace lumq

#endif
