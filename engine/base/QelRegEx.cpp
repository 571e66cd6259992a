#include "base/QelRegEx.h"

#include <string.h>

#include <algorithm>

namespace QelRegEx {

namespace {

// Counts saturate here, far above every budget, so no product overflows.
constexpr uint64_t kCeiling = uint64_t{1} << 32;

uint64_t add(uint64_t a, uint64_t b) { return std::min(a + b, kCeiling); }
uint64_t mul(uint64_t a, uint64_t b) { return b != 0 && a > kCeiling / b ? kCeiling : std::min(a * b, kCeiling); }

// The digits at p as a number (saturated); p moves past them.
uint64_t number(const char*& p, const char* end, bool& fAny) {
  uint64_t n = 0;
  fAny = false;
  for (; p < end && *p >= '0' && *p <= '9'; ++p) {
    n = add(mul(n, 10), static_cast<uint64_t>(*p - '0'));
    fAny = true;
  }
  return n;
}

// A repetition: the fewest copies of its operand it asks for, and the
// greatest (open when "{m,}", '*' or '+').
struct Bounds {
  uint64_t uMin;
  uint64_t uMax;
  bool fOpen;
};

// An interval "{m}", "{m,}", "{m,n}", "{,n}" or "{,}" at p (on its '{'):
// the position behind its '}', or null when the text there is no interval
// (which regcomp refuses).
const char* interval(const char* p, const char* end, Bounds& bounds) {
  ++p;
  bool fMin = false, fMax = false, fComma = false;
  const uint64_t m = number(p, end, fMin);
  uint64_t n = m;
  if (p < end && *p == ',') {
    fComma = true;
    ++p;
    n = number(p, end, fMax);
  }
  if (p >= end || *p != '}' || (!fMin && !fComma)) return nullptr;
  bounds = {m, n, fComma && !fMax};
  return p + 1;
}

// The position behind the bracket expression that opens at p. Inside it a
// ']' right after the opening '[' or "[^" is a member, "[:", "[=" and "[."
// run to their ":]", "=]" and ".]", and a backslash is an ordinary member.
// Unterminated, it runs to the end (and regcomp refuses it).
const char* bracketEnd(const char* p, const char* end) {
  const char* q = p + 1;
  if (q < end && *q == '^') ++q;
  if (q < end && *q == ']') ++q;
  while (q < end) {
    if (*q == ']') return q + 1;
    if (*q == '[' && q + 1 < end && (q[1] == ':' || q[1] == '=' || q[1] == '.')) {
      const char delim = q[1];
      const char* r = q + 2;
      while (r + 1 < end && !(r[0] == delim && r[1] == ']')) ++r;
      if (r + 1 >= end) return end;
      q = r + 2;
      continue;
    }
    ++q;
  }
  return end;
}

// Escapes that match the empty string at a word or buffer boundary.
bool assertionEscape(char c) { return c != '\0' && strchr("bB<>`'", c) != nullptr; }

// A run: a stretch of items that all match the empty string, with the
// zero-width assertions in it and its expanded size. The compiler's cost
// grows steeply with the assertions in one run and with their number times
// the run's size (each assertion has the closure of the run around it
// copied); its weight is that product.
struct Run {
  uint64_t uAssertions;
  uint64_t uSize;
};

Run join(const Run& a, const Run& b) { return {add(a.uAssertions, b.uAssertions), add(a.uSize, b.uSize)}; }
uint64_t weight(const Run& r) { return mul(r.uAssertions, r.uSize); }

// What a piece of the expression costs the compiler: its expanded size,
// the largest product of bounds around one atom in it, whether it matches
// the empty string (and whether only that), its zero-width assertions
// ('^', '$', "\b", ..., back-references, and groups that match only the
// empty string, which the compiler keeps as empty-matching nodes of their
// own), the runs that can lead or trail a run across its edges, and the
// most assertions and the greatest weight of one run inside it. A piece
// that matches the empty string can join a run whole, so it is all lead,
// all trail and one run.
struct Cost {
  uint64_t uSize;
  uint64_t uProduct;
  bool fEmpty;
  bool fOnlyEmpty;
  uint64_t uAssertions;
  Run lead;
  Run trail;
  uint64_t uMostAssertions;
  uint64_t uMostWeight;
};

constexpr Cost kNothing = {0, 1, true, true, 0, {0, 0}, {0, 0}, 0, 0};
constexpr Cost kCharacter = {1, 1, false, false, 0, {0, 0}, {0, 0}, 0, 0};
constexpr Cost kAssertion = {1, 1, true, true, 1, {1, 1}, {1, 1}, 1, 1};
// Two ways to match the empty string at one place (a loop or an option over
// an operand that matches it, or two branches that do) make the compiler's
// closures take exponential time along a run; each counts as an assertion.
constexpr Cost kAmbiguity = {0, 1, true, true, 1, {1, 0}, {1, 0}, 1, 0};

// Expanded size of a group beyond its contents, and of an alternation.
constexpr uint64_t kGroupNodes = 2;
constexpr uint64_t kAlternationNodes = 1;

// The piece's runs after a change, with one more run that lies inside it.
Cost settled(Cost c, const Run& inner) {
  if (c.fEmpty) c.lead = c.trail = {c.uAssertions, c.uSize};
  for (const Run& r : {inner, c.lead, c.trail}) {
    c.uMostAssertions = std::max(c.uMostAssertions, r.uAssertions);
    c.uMostWeight = std::max(c.uMostWeight, weight(r));
  }
  return c;
}

// a followed by b.
Cost concat(const Cost& a, const Cost& b) {
  Cost r;
  r.uSize = add(a.uSize, b.uSize);
  r.uProduct = std::max(a.uProduct, b.uProduct);
  r.fEmpty = a.fEmpty && b.fEmpty;
  r.fOnlyEmpty = a.fOnlyEmpty && b.fOnlyEmpty;
  r.uAssertions = add(a.uAssertions, b.uAssertions);
  r.lead = a.fEmpty ? join({a.uAssertions, a.uSize}, b.lead) : a.lead;
  r.trail = b.fEmpty ? join(a.trail, {b.uAssertions, b.uSize}) : b.trail;
  r.uMostAssertions = std::max(a.uMostAssertions, b.uMostAssertions);
  r.uMostWeight = std::max(a.uMostWeight, b.uMostWeight);
  return settled(r, join(a.trail, b.lead));
}

Run wider(const Run& a, const Run& b) { return {std::max(a.uAssertions, b.uAssertions), std::max(a.uSize, b.uSize)}; }

// a or b. A run reaches into one branch at a time; when a branch matches the
// empty string the alternation is settled as a whole, with every branch's
// assertions in its runs (the compiler's closures take in all of them).
Cost alternate(const Cost& a, const Cost& b) {
  Cost r;
  r.uSize = add(add(a.uSize, b.uSize), kAlternationNodes);
  r.uProduct = std::max(a.uProduct, b.uProduct);
  r.fEmpty = a.fEmpty || b.fEmpty;
  r.fOnlyEmpty = a.fOnlyEmpty && b.fOnlyEmpty;
  r.uAssertions = add(a.uAssertions, b.uAssertions);
  r.lead = wider(a.lead, b.lead);
  r.trail = wider(a.trail, b.trail);
  r.uMostAssertions = std::max(a.uMostAssertions, b.uMostAssertions);
  r.uMostWeight = std::max(a.uMostWeight, b.uMostWeight);
  r = settled(r, {0, 0});
  return a.fEmpty && b.fEmpty ? concat(r, kAmbiguity) : r;
}

// The compiler makes uMin copies of the operand and then, when the bound
// is open, a loop, else uMax - uMin nested optional copies. Over an operand
// that matches the empty string each loop or optional copy costs far more
// (its closure takes in all the copies behind it). A bound of 0 still
// compiles its operand first.
Cost repeat(const Cost& x, const Bounds& b) {
  const uint64_t optional = b.fOpen ? 1 : std::max(b.uMin, b.uMax) - b.uMin;
  const uint64_t each = x.fEmpty ? uNullableLoop : b.fOpen ? uOpenBound : 1;
  const uint64_t copies = std::max<uint64_t>(add(b.uMin, mul(optional, each)), 1);
  Cost r = x;
  r.uSize = mul(x.uSize, copies);
  r.uProduct = mul(x.uProduct, copies);
  r.uAssertions = mul(x.uAssertions, copies);
  r.fEmpty = x.fEmpty || b.uMin == 0;
  // Copies of an operand that does not match the empty string meet trail
  // to lead.
  r = settled(r, join(x.trail, x.lead));
  return x.fEmpty && (b.fOpen || optional != 0) ? concat(r, kAmbiguity) : r;
}

// One open group: the alternation of its finished branches (when there
// are any), its current branch, and that branch before its last operand
// together with the operand (the one a repetition applies to).
struct Frame {
  bool fBranches;
  Cost branches;
  Cost branch;
  Cost before;
  Cost last;
};

constexpr Frame kOpened = {false, kNothing, kNothing, kNothing, kNothing};

Cost whole(const Frame& f) { return f.fBranches ? alternate(f.branches, f.branch) : f.branch; }

// One pass over the text [p, end). A group the compiler drops (it keeps
// none that only wraps a sub-expression unless a back-reference may name
// it) costs its contents; with fKeepGroups each group also counts an
// assertion at either edge. fBackReference tells whether the text holds one.
Verdict scan(const char* p, const char* const end, bool fKeepGroups, bool& fBackReference) {
  fBackReference = false;
  Frame frames[uMaxDepth + 1];
  unsigned int depth = 0;
  frames[0] = kOpened;

  auto operand = [&](const Cost& x) {
    Frame& f = frames[depth];
    f.before = f.branch;
    f.last = x;
    f.branch = concat(f.before, x);
  };
  auto repeated = [&](const Bounds& b) {
    Frame& f = frames[depth];
    f.last = repeat(f.last, b);
    f.branch = concat(f.before, f.last);
  };

  while (p < end) {
    switch (*p) {
      case '(':
        if (depth == uMaxDepth) return vTooDeep;
        frames[++depth] = kOpened;
        ++p;
        break;
      case ')':
        if (depth == 0) {
          operand(kCharacter);  // an unmatched ')' is an ordinary character
        } else {
          Cost group = whole(frames[depth--]);
          group.uSize = add(group.uSize, kGroupNodes);
          if (fKeepGroups)
            group = concat(kAssertion, concat(group, kAssertion));
          else if (group.fOnlyEmpty)
            group = concat(group, kAssertion);  // kept as empty-matching nodes
          operand(group);
        }
        ++p;
        break;
      case '|': {
        Frame& f = frames[depth];
        f.branches = whole(f);
        f.fBranches = true;
        f.branch = f.before = f.last = kNothing;
        ++p;
        break;
      }
      case '*':
        repeated({0, 0, true});
        ++p;
        break;
      case '+':
        repeated({1, 0, true});
        ++p;
        break;
      case '?':
        // uOpenBound optional copies: a run of options makes the compiler's
        // closure sets grow with the square of its length.
        repeated({0, uOpenBound, false});
        ++p;
        break;
      case '{': {
        Bounds b{};
        const char* after = interval(p, end, b);
        if (after != nullptr) {
          repeated(b);
          p = after;
        } else {
          operand(kCharacter);
          ++p;
        }
        break;
      }
      case '\\':
        if (p + 1 < end && p[1] >= '1' && p[1] <= '9') {
          fBackReference = true;
          operand(kAssertion);  // may match the empty string
        } else {
          operand(p + 1 < end && assertionEscape(p[1]) ? kAssertion : kCharacter);
        }
        p += p + 1 < end ? 2 : 1;
        break;
      case '[':
        operand(kCharacter);
        p = bracketEnd(p, end);
        break;
      case '^':
      case '$':
        operand(kAssertion);
        ++p;
        break;
      default:
        operand(kCharacter);
        ++p;
        break;
    }
    const Frame& f = frames[depth];
    if (f.last.uProduct > uMaxRepetition) return vTooRepetitive;
    if (f.branch.uMostAssertions > uMaxAssertionRun || f.branch.uMostWeight > uMaxAssertionWeight)
      return vTooManyAssertions;
    uint64_t total = 0;
    for (unsigned int d = 0; d <= depth; ++d) total = add(total, whole(frames[d]).uSize);
    if (total > uMaxExpansion) return vTooLarge;
  }
  return vWithinBudget;
}

}  // namespace

Verdict check(const char* pattern) {
  if (pattern == nullptr) pattern = "";
  const size_t length = strnlen(pattern, uMaxLength + 1);
  if (length > uMaxLength) return vTooLong;
  bool fBackReference = false;
  const Verdict v = scan(pattern, pattern + length, false, fBackReference);
  if (v != vWithinBudget || !fBackReference) return v;
  return scan(pattern, pattern + length, true, fBackReference);
}

int compile(regex_t* preg, const char* pattern, int cflags) {
  if (check(pattern) != vWithinBudget) return REG_ESIZE;
  return regcomp(preg, pattern, cflags);
}

}  // namespace QelRegEx
