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

// Compiles the parse tree into an automaton: one instruction per atom,
// splits and jumps for alternation and repetition.
class RegexCompiler {
 public:
  explicit RegexCompiler(const Regex& re) : re_(re) {}

  std::vector<Regex::Inst> run() {
    alt(re_.groups_[0]);
    emit({Regex::Inst::kMatch});
    return std::move(prog_);
  }

 private:
  int emit(Regex::Inst in) {
    prog_.push_back(in);
    return static_cast<int>(prog_.size()) - 1;
  }
  int here() const { return static_cast<int>(prog_.size()); }

  void alt(const Regex::Alt& a) {
    std::vector<int> jumps;
    for (size_t i = 0; i < a.branches.size(); ++i) {
      int split = -1;
      if (i + 1 < a.branches.size()) split = emit({Regex::Inst::kSplit});
      for (const Regex::Piece& p : a.branches[i]) piece(p);
      if (split >= 0) {
        jumps.push_back(emit({Regex::Inst::kJump}));
        prog_[split].x = split + 1;
        prog_[split].y = here();
      }
    }
    for (int j : jumps) prog_[j].x = here();
  }

  void atom(const Regex::Atom& a) {
    Regex::Inst in;
    switch (a.kind) {
      case Regex::Atom::kChar: in.op = Regex::Inst::kChar; in.ch = a.ch; break;
      case Regex::Atom::kAny: in.op = Regex::Inst::kAny; break;
      case Regex::Atom::kSet: in.op = Regex::Inst::kSet; in.set = &a.set; break;
      case Regex::Atom::kBol: in.op = Regex::Inst::kBol; break;
      case Regex::Atom::kEol: in.op = Regex::Inst::kEol; break;
      case Regex::Atom::kGroup: alt(re_.groups_[a.group]); return;
    }
    emit(in);
  }

  void piece(const Regex::Piece& p) {
    if (p.min == 1 && p.max == 1) {
      atom(p.atom);
    } else if (p.max == 1) {  // ?
      int split = emit({Regex::Inst::kSplit});
      atom(p.atom);
      prog_[split].x = split + 1;
      prog_[split].y = here();
    } else if (p.min == 0) {  // *
      int split = emit({Regex::Inst::kSplit});
      atom(p.atom);
      emit({Regex::Inst::kJump, split});
      prog_[split].x = split + 1;
      prog_[split].y = here();
    } else {  // +
      int top = here();
      atom(p.atom);
      emit({Regex::Inst::kSplit, top, here() + 1});
    }
  }

  const Regex& re_;
  std::vector<Regex::Inst> prog_;
};

namespace {

// A set of instruction indexes with constant-time clear (sparse set).
class StateSet {
 public:
  explicit StateSet(size_t n) : dense_(n), sparse_(n) {}
  bool insert(int pc) {
    size_t i = sparse_[pc];
    if (i < size_ && dense_[i] == pc) return false;
    sparse_[pc] = size_;
    dense_[size_++] = pc;
    return true;
  }
  void clear() { size_ = 0; }
  size_t size() const { return size_; }
  int operator[](size_t i) const { return dense_[i]; }

 private:
  std::vector<int> dense_;
  std::vector<size_t> sparse_;
  size_t size_ = 0;
};

}  // namespace

// Runs all paths of the automaton side by side, one step per character of
// the text, starting a new path at every position: time O(text × program).
class RegexMatcher {
 public:
  RegexMatcher(const Regex& re, const char* text, size_t len)
      : prog_(re.prog_), t_(reinterpret_cast<const unsigned char*>(text)), n_(len) {}

  bool search() {
    StateSet cur(prog_.size()), next(prog_.size());
    std::vector<int> stack;
    for (size_t pos = 0;; ++pos) {
      // A match may begin at every position.
      if (add(cur, 0, pos, stack)) return true;
      if (pos == n_) return false;
      unsigned char c = t_[pos];
      next.clear();
      for (size_t i = 0; i < cur.size(); ++i) {
        const Regex::Inst& in = prog_[cur[i]];
        bool ok = in.op == Regex::Inst::kAny || (in.op == Regex::Inst::kChar && in.ch == c) ||
                  (in.op == Regex::Inst::kSet && in.set->test(c));
        if (ok && add(next, cur[i] + 1, pos + 1, stack)) return true;
      }
      std::swap(cur, next);
    }
  }

 private:
  // Adds pc and what it reaches without reading at pos; true on a match.
  bool add(StateSet& set, int pc, size_t pos, std::vector<int>& stack) {
    stack.assign(1, pc);
    while (!stack.empty()) {
      int at = stack.back();
      stack.pop_back();
      if (!set.insert(at)) continue;
      const Regex::Inst& in = prog_[at];
      switch (in.op) {
        case Regex::Inst::kMatch: return true;
        case Regex::Inst::kJump: stack.push_back(in.x); break;
        case Regex::Inst::kSplit:
          stack.push_back(in.y);
          stack.push_back(in.x);
          break;
        case Regex::Inst::kBol:
          if (pos == 0) stack.push_back(at + 1);
          break;
        case Regex::Inst::kEol:
          if (pos == n_) stack.push_back(at + 1);
          break;
        default: break;  // reads a character: waits for the step
      }
    }
    return false;
  }

  const std::vector<Regex::Inst>& prog_;
  const unsigned char* t_;
  size_t n_;
};

std::shared_ptr<const Regex> Regex::compile(const std::string& pattern) {
  auto re = std::make_shared<Regex>();
  RegexParser parser(pattern, *re);
  if (!parser.parse()) return nullptr;
  re->prog_ = RegexCompiler(*re).run();
  return re;
}

bool Regex::search(const char* text, size_t len) const { return RegexMatcher(*this, text, len).search(); }

}  // namespace lumq
