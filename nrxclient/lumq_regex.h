// The filters' regular expressions: the classic regexp(3) syntax (anchors,
// '.', bracket sets with ranges and negation, up to 9 groups, alternation,
// '*', '+', '?', and '\' for a literal), compiled once into an automaton
// that a search runs over all paths at once, in time linear in the text.
#pragma once

#include <bitset>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace lumq {

class Regex {
 public:
  Regex() = default;
  // The automaton points into the parse tree.
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;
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
  // The parse tree: groups()[0] is the whole expression.
  const std::vector<Alt>& groups() const { return groups_; }

  // One automaton instruction; x and y are instruction indexes.
  struct Inst {
    enum Op { kChar, kAny, kSet, kBol, kEol, kSplit, kJump, kMatch } op = kChar;
    int x = 0;  // kJump, kSplit: next; kSplit also y
    int y = 0;
    unsigned char ch = 0;
    const std::bitset<256>* set = nullptr;  // into groups_
  };

 private:
  friend class RegexParser;
  friend class RegexCompiler;
  friend class RegexMatcher;
  std::vector<Alt> groups_;  // groups_[0] is the whole expression
  std::vector<Inst> prog_;
  size_t program_size_ = 0;
};

}  // namespace lumq
