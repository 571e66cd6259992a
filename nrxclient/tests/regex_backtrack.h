// A reference matcher over the parse tree of a Regex: backtracking with
// explicit continuations (exponential on some patterns; keep texts short).
#pragma once

#include <cstddef>

#include "lumq_regex.h"

namespace nrxtest {

// Matches by recursion over the parse tree, handing the rest of the pattern along as a linked list
// of frames, so a choice counts only when everything after it matches too. Frames live on the
// stack of the calls that made them and are used only by deeper calls. The matcher keeps a
// reference to the regex and a pointer to the text, so both must outlive it.
class BacktrackMatcher {
 public:
  BacktrackMatcher(const lumq::Regex& re, const char* text, size_t len)
      : re_(re), t_(reinterpret_cast<const unsigned char*>(text)), n_(len) {}

  bool search() {
    // The end position is tried too, so an empty match is found even in an empty text.
    for (size_t pos = 0; pos <= n_; ++pos)
      if (alt(re_.groups()[0], pos, nullptr)) return true;
    return false;
  }

 private:
  using Regex = lumq::Regex;
  // With repeat set, piece and count are used; otherwise seq and idx are.
  struct Frame {
    bool repeat;
    const Regex::Seq* seq;
    size_t idx;
    const Regex::Piece* piece;
    int count;
    const Frame* next;
  };

  bool run(const Frame* k, size_t pos) {
    if (k == nullptr) return true;
    return k->repeat ? rep(*k->piece, k->count, pos, k->next) : seq(*k->seq, k->idx, pos, k->next);
  }
  bool alt(const Regex::Alt& a, size_t pos, const Frame* next) {
    for (const Regex::Seq& s : a.branches)
      if (seq(s, 0, pos, next)) return true;
    return false;
  }
  bool seq(const Regex::Seq& s, size_t idx, size_t pos, const Frame* next) {
    if (idx == s.size()) return run(next, pos);
    Frame f{false, &s, idx + 1, nullptr, 0, next};
    return rep(s[idx], 0, pos, &f);
  }
  bool one(const Regex::Atom& a, size_t pos) const {
    if (pos >= n_) return false;
    unsigned char c = t_[pos];
    switch (a.kind) {
      case Regex::Atom::kChar: return c == a.ch;
      case Regex::Atom::kAny: return true;
      case Regex::Atom::kSet: return a.set.test(c);
      default: return false;
    }
  }
  bool rep(const Regex::Piece& p, int count, size_t pos, const Frame* next) {
    const Regex::Atom& a = p.atom;
    if (a.kind == Regex::Atom::kBol || a.kind == Regex::Atom::kEol) {
      bool ok = a.kind == Regex::Atom::kBol ? pos == 0 : pos == n_;
      if (ok && run(next, pos)) return true;
      // An optional anchor may be skipped where it does not hold.
      return p.min == 0 && run(next, pos);
    }
    if (a.kind == Regex::Atom::kGroup) {
      if (p.max < 0 || count < p.max) {
        Frame f{true, nullptr, 0, &p, count + 1, next};
        if (alt(re_.groups()[a.group], pos, &f)) return true;
      }
      return count >= p.min && run(next, pos);
    }
    size_t k = 0;
    while ((p.max < 0 || static_cast<int>(k) < p.max) && one(a, pos + k)) ++k;
    // Greedy with give-back: for a* on "aaab" k is 3, and lengths 3, 2, 1, 0 are tried in turn.
    // Testing before the decrement lets the unsigned index reach 0 without wrapping.
    for (size_t i = k + 1; i-- > 0;)
      if (static_cast<int>(i) >= p.min && run(next, pos + i)) return true;
    return false;
  }

  const Regex& re_;
  const unsigned char* t_;
  size_t n_;
};

}  // namespace nrxtest
