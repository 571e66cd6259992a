#include "lumq_regex.h"

namespace lumq {

// Recursive descent over the pattern; every rejection returns false.
class RegexParser {
 public:
  RegexParser(const std::string& p, Regex& re) : p_(p), re_(re) {}

  bool parse() {
    re_.groups_.emplace_back();
    bool width;
    if (!parse_alt(0, width)) return false;
    if (pos_ != p_.size()) return false;  // a ')' without '('
    re_.program_size_ = size_ + 4;        // magic byte and END node
    return re_.program_size_ < Regex::kMaxProgram;
  }

 private:
  bool parse_alt(int group, bool& width) {
    width = true;
    for (;;) {
      Regex::Seq seq;
      bool w;
      if (!parse_branch(seq, w)) return false;
      if (!w) width = false;
      size_ += 3;  // BRANCH
      re_.groups_[group].branches.push_back(std::move(seq));
      if (pos_ < p_.size() && p_[pos_] == '|') {
        ++pos_;
        continue;
      }
      return true;
    }
  }

  bool parse_branch(Regex::Seq& seq, bool& width) {
    width = false;
    while (pos_ < p_.size() && p_[pos_] != '|' && p_[pos_] != ')') {
      Regex::Piece piece;
      bool w;
      if (!parse_atom(piece.atom, w)) return false;
      if (pos_ < p_.size() && (p_[pos_] == '*' || p_[pos_] == '+' || p_[pos_] == '?')) {
        char op = p_[pos_++];
        if (!w && op != '?') return false;  // operand could be empty
        piece.min = op == '+' ? 1 : 0;
        piece.max = op == '?' ? 1 : -1;
        if (op != '+') w = false;
        size_ += 6;
        if (pos_ < p_.size() && (p_[pos_] == '*' || p_[pos_] == '+' || p_[pos_] == '?')) return false;
      }
      if (w) width = true;
      seq.push_back(std::move(piece));
    }
    return true;
  }

  bool parse_atom(Regex::Atom& a, bool& width) {
    char c = p_[pos_++];
    width = true;
    size_ += 3;
    switch (c) {
      case '^': a.kind = Regex::Atom::kBol; width = false; return true;
      case '$': a.kind = Regex::Atom::kEol; width = false; return true;
      case '.': a.kind = Regex::Atom::kAny; return true;
      case '[': return parse_set(a);
      case '(': {
        if (re_.groups_.size() >= 10) return false;  // more than 9 groups
        int g = static_cast<int>(re_.groups_.size());
        re_.groups_.emplace_back();
        a.kind = Regex::Atom::kGroup;
        a.group = g;
        size_ += 6;  // OPEN and CLOSE
        if (!parse_alt(g, width)) return false;
        if (pos_ >= p_.size() || p_[pos_] != ')') return false;
        ++pos_;
        return true;
      }
      case '|':
      case ')':
      case '*':
      case '+':
      case '?': return false;  // follows nothing
      case '\\':
        if (pos_ >= p_.size()) return false;  // trailing backslash
        a.kind = Regex::Atom::kChar;
        a.ch = static_cast<unsigned char>(p_[pos_++]);
        size_ += 2;
        return true;
      default:
        a.kind = Regex::Atom::kChar;
        a.ch = static_cast<unsigned char>(c);
        size_ += 2;
        return true;
    }
  }

  bool parse_set(Regex::Atom& a) {
    a.kind = Regex::Atom::kSet;
    bool negate = false;
    if (pos_ < p_.size() && p_[pos_] == '^') {
      negate = true;
      ++pos_;
    }
    if (pos_ < p_.size() && (p_[pos_] == ']' || p_[pos_] == '-')) a.set.set(static_cast<unsigned char>(p_[pos_++]));
    while (pos_ < p_.size() && p_[pos_] != ']') {
      unsigned char c = static_cast<unsigned char>(p_[pos_++]);
      if (c == '-' && pos_ < p_.size() && p_[pos_] != ']') {
        unsigned char from = static_cast<unsigned char>(p_[pos_ - 2]);
        unsigned char to = static_cast<unsigned char>(p_[pos_++]);
        if (from > to) return false;  // backwards range
        for (unsigned v = from; v <= to; ++v) a.set.set(v);
      } else {
        a.set.set(c);
      }
    }
    if (pos_ >= p_.size()) return false;  // unmatched [
    ++pos_;
    if (negate) {
      a.set.flip();
      a.set.reset(0);
    }
    size_ += a.set.count() + 1;
    return true;
  }

  const std::string& p_;
  Regex& re_;
  size_t pos_ = 0;
  size_t size_ = 0;
};

// Backtracking with explicit continuations.
class RegexMatcher {
 public:
  RegexMatcher(const Regex& re, const char* text, size_t len)
      : re_(re), t_(reinterpret_cast<const unsigned char*>(text)), n_(len) {}

  bool at(size_t pos) { return alt(re_.groups_[0], pos, nullptr); }

 private:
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
      return p.min == 0 && run(next, pos);
    }
    if (a.kind == Regex::Atom::kGroup) {
      if (p.max < 0 || count < p.max) {
        Frame f{true, nullptr, 0, &p, count + 1, next};
        if (alt(re_.groups_[a.group], pos, &f)) return true;
      }
      return count >= p.min && run(next, pos);
    }
    size_t k = 0;
    while ((p.max < 0 || static_cast<int>(k) < p.max) && one(a, pos + k)) ++k;
    for (size_t i = k + 1; i-- > 0;)
      if (static_cast<int>(i) >= p.min && run(next, pos + i)) return true;
    return false;
  }

  const Regex& re_;
  const unsigned char* t_;
  size_t n_;
};

std::shared_ptr<const Regex> Regex::compile(const std::string& pattern) {
  auto re = std::make_shared<Regex>();
  RegexParser parser(pattern, *re);
  if (!parser.parse()) return nullptr;
  return re;
}

bool Regex::search(const char* text, size_t len) const {
  RegexMatcher m(*this, text, len);
  for (size_t pos = 0; pos <= len; ++pos)
    if (m.at(pos)) return true;
  return false;
}

}  // namespace lumq
