// Selection expressions: a recursive-descent compiler into a small tree and
// its evaluator. See qz_cu_expr.h for the language.
#include "qz_cu_expr.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "qz_cu_api.h"

namespace {

// parseUnary tests it against a depth that each ( or ! raises by one: 200 nested parentheses
// compile and 201 do not.
constexpr int kMaxDepth = 200;  // nesting of ( and !, bounded so that the stack is

// Values compare only within one family, whatever their exact types. F_NONE marks a type that
// cannot be compared.
enum Family { F_NONE, F_NUM, F_TEXT, F_BIN, F_HANDLE };
enum Op { OP_EQ, OP_NE, OP_LT, OP_GT, OP_LE, OP_GE };

// A number as written or as read from a slot.
struct Num {
  // Tells which of i, u and d holds the number. UINT is used for hexadecimal literals, for decimal
  // ones above INT64_MAX and for QZ_UINT64 slots; a QZ_UINT32 slot is read as INT because it fits.
  enum Kind { INT, UINT, DBL } kind = INT;
  int64_t i = 0;
  uint64_t u = 0;
  double d = 0;
};

struct Operand {
  // Decides which fields count. A COLUMN has its slot index in id; a FIELD has the slot index in
  // parent and the element index in id. A NUMBER uses num, and a TEXT uses bytes, num or handle
  // depending on its family.
  enum Kind { COLUMN, FIELD, NUMBER, TEXT } kind = NUMBER;
  qz_data_type_t type = QZ_UNKNOWN;  // declared type of a column or field
  qz_data_type_t parentType = QZ_UNKNOWN;
  int32_t parent = -1, id = -1;
  Family family = F_NONE;  // of the value (a literal's after typing)
  Num num;
  std::string bytes;  // text, or a binary's bytes
  ct_resource_handle_t handle{};
};

struct Node {
  enum Kind { OR, AND, NOT, CMP } kind;
  explicit Node(Kind k) : kind(k) {}
  // Indexes into the node vector, not pointers, because the vector moves its nodes as it grows.
  // Children are added before their parent. NOT uses only a, and CMP uses neither but has op, l
  // and r.
  int a = -1, b = -1;  // children
  Op op = OP_EQ;
  Operand l, r;
};

Family familyOf(qz_data_type_t t) {
  // The bounds test must come first, as t indexes the table. An array type takes the family of its
  // base type, so an array column compares element by element.
  if (t < 0 || t >= QZ_DATA_TYPE_COUNT) return F_NONE;
  switch (cu_dtc_base_types_1[t]) {
    case QZ_INT32: case QZ_UINT32: case QZ_INT64: case QZ_UINT64: case QZ_FLOAT32: case QZ_FLOAT64:
      return F_NUM;
    case QZ_CHAR_PTR: return F_TEXT;
    case QZ_BINARY_PTR: return F_BIN;
    case QZ_RSRC_HANDLE_PTR: return F_HANDLE;
    default: return F_NONE;
  }
}

bool isNameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool isNameChar(char c) { return isNameStart(c) || (c >= '0' && c <= '9'); }
int hexValue(char c) {
  return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

// Reads a number at s[pos..end); advances pos. False when there is none or it overflows.
bool scanNumber(const char* s, size_t& pos, size_t end, Num& out) {
  // Works on a local position, so pos stays where it was when the number is refused.
  size_t p = pos;
  bool neg = false;
  if (p < end && (s[p] == '-' || s[p] == '+')) neg = s[p++] == '-';
  if (p >= end || s[p] < '0' || s[p] > '9') return false;
  if (s[p] == '0' && p + 1 < end && (s[p + 1] == 'x' || s[p + 1] == 'X')) {
    p += 2;
    size_t start = p;
    uint64_t v = 0;
    for (; p < end && hexValue(s[p]) >= 0; ++p) {
      // A set bit in the top four would be lost by the next shift: 0xFFFFFFFFFFFFFFFF passes, and
      // a further digit is refused.
      if (v >> 60) return false;
      v = v << 4 | uint64_t(hexValue(s[p]));
    }
    // Refuses a bare "0x" and a negative hexadecimal number.
    if (p == start || neg) return false;
    out.kind = Num::UINT;
    out.u = v;
  } else {
    size_t start = p;
    while (p < end && s[p] >= '0' && s[p] <= '9') ++p;
    bool isFloat = false;
    if (p < end && s[p] == '.') {
      isFloat = true;
      ++p;
      while (p < end && s[p] >= '0' && s[p] <= '9') ++p;
    }
    if (p < end && (s[p] == 'e' || s[p] == 'E')) {
      // The exponent is taken only if a digit follows. In "1e" the e is left unread, and the name
      // character test at the end then refuses the number.
      size_t q = p + 1;
      if (q < end && (s[q] == '-' || s[q] == '+')) ++q;
      if (q < end && s[q] >= '0' && s[q] <= '9') {
        isFloat = true;
        p = q;
        while (p < end && s[p] >= '0' && s[p] <= '9') ++p;
      }
    }
    if (isFloat) {
      // strtod needs a terminated text and must not read past the part scanned here.
      std::string t(s + pos, p - pos);
      out.kind = Num::DBL;
      out.d = strtod(t.c_str(), nullptr);
    } else {
      unsigned __int128 v = 0;
      for (size_t k = start; k < p; ++k) {
        v = v * 10 + unsigned(s[k] - '0');
        // Tested after every digit, so v never exceeds 64 bits before the next multiplication and
        // the 128-bit value cannot overflow.
        if (v > (unsigned __int128)UINT64_MAX) return false;
      }
      if (neg) {
        // A negative number may reach one further than a positive one: -9223372036854775808 is
        // accepted, and is negated in 128 bits because int64_t has no positive 2^63.
        if (v > (unsigned __int128)INT64_MAX + 1) return false;
        out.kind = Num::INT;
        out.i = int64_t(-(__int128)v);
      } else if (v > (unsigned __int128)INT64_MAX) {
        out.kind = Num::UINT;
        out.u = uint64_t(v);
      } else {
        out.kind = Num::INT;
        out.i = int64_t(v);
      }
    }
  }
  // A number must not run into a name, so "12ab" is refused rather than read as 12.
  if (p < end && isNameChar(s[p])) return false;
  pos = p;
  return true;
}

bool parseWholeNumber(const std::string& t, Num& out) {
  size_t pos = 0;
  // The whole text has to be the number: "12 " fails because of its last space.
  return scanNumber(t.data(), pos, t.size(), out) && pos == t.size();
}

bool parseBinary(const std::string& t, std::string& out) {
  // The prefix is two characters long, so an even total means whole pairs of digits. "0x" alone is
  // an empty binary and "0x0aFF" is the bytes 0a and ff.
  if (t.size() < 2 || t[0] != '0' || (t[1] != 'x' && t[1] != 'X') || t.size() % 2 != 0) return false;
  out.clear();
  for (size_t k = 2; k < t.size(); k += 2) {
    int h = hexValue(t[k]), l = hexValue(t[k + 1]);
    if (h < 0 || l < 0) return false;
    out.push_back(char(h << 4 | l));
  }
  return true;
}

// "0xCCCC 0xVVVV 0xWWWWWWWW 0xWWWWWWWW 0xWWWWWWWW 0xWWWWWWWW", single spaces.
bool parseHandle(const std::string& t, ct_resource_handle_t& h) {
  uint32_t w[6];
  size_t p = 0;
  for (int k = 0; k < 6; ++k) {
    if (k > 0) {
      if (p >= t.size() || t[p] != ' ') return false;
      ++p;
    }
    if (p + 2 > t.size() || t[p] != '0' || (t[p + 1] != 'x' && t[p + 1] != 'X')) return false;
    p += 2;
    size_t start = p;
    uint64_t v = 0;
    // Takes at most 8 digits, which fit 32 bits. A ninth is left over and then fails the test for
    // a space or for the end of the text.
    for (; p < t.size() && hexValue(t[p]) >= 0 && p - start < 8; ++p) v = v << 4 | uint64_t(hexValue(t[p]));
    if (p == start || (k < 2 && v > 0xFFFF)) return false;
    w[k] = uint32_t(v);
  }
  if (p != t.size()) return false;
  // The first two words are 16 bits each and share the header, class first: "0x0015 0x0002" gives
  // 0x00020015.
  h.ct_header = w[0] | w[1] << 16;
  for (int k = 0; k < 4; ++k) h.ct_rsrc_id.ct_id[k] = w[2 + k];
  return true;
}

int fail(int rc, const char* what, size_t pos) {
  // Records the thread's error and gives back rc, or -1 when memory for the error runs out. Either
  // way a non-zero rc stays non-zero, so callers can return the result directly.
  return cu_set_error_1(rc, nullptr, "qz_cu.cat", 1, 10, "The expression is not valid: %1$s at offset %2$d.\n",
                        what, int(pos));
}

// One method for each level of binding: || is weakest, then &&, then ! and parentheses, then a
// comparison. Each returns 0 or a code already recorded by fail, and sets its out index only on
// success. Names become ids and texts are copied here, so neither the source text nor the callback
// is needed once the tree is built.
class Compiler {
 public:
  Compiler(const char* s, cu_expr_name_cb_t cb, void* token, std::vector<Node>& nodes)
      : s_(s), end_(strlen(s)), cb_(cb), token_(token), nodes_(nodes) {}

  int run(int& root) {
    int rc = parseOr(root, 0);
    if (rc != 0) return rc;
    skip();
    // Without this test "a == 1 b" would compile as "a == 1".
    if (pos_ != end_) return fail(CU_EXPR_SYNTAX, "unexpected text", pos_);
    return 0;
  }

 private:
  void skip() {
    while (pos_ < end_ && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) ++pos_;
  }
  bool take(const char* t) {
    // The spaces stay skipped even when t does not match; only a match moves past t.
    skip();
    size_t n = strlen(t);
    if (end_ - pos_ >= n && memcmp(s_ + pos_, t, n) == 0) {
      pos_ += n;
      return true;
    }
    return false;
  }
  int add(Node n) {
    nodes_.push_back(std::move(n));
    return int(nodes_.size() - 1);
  }

  int parseOr(int& out, int depth) {
    int rc = parseAnd(out, depth);
    while (rc == 0 && take("||")) {
      int r;
      if ((rc = parseAnd(r, depth)) != 0) break;
      // The tree so far becomes the left child, so "a||b||c" groups as (a||b)||c, and eval visits
      // the terms in written order.
      Node n(Node::OR);
      n.a = out;
      n.b = r;
      out = add(std::move(n));
    }
    return rc;
  }
  int parseAnd(int& out, int depth) {
    int rc = parseUnary(out, depth);
    while (rc == 0 && take("&&")) {
      int r;
      if ((rc = parseUnary(r, depth)) != 0) break;
      Node n(Node::AND);
      n.a = out;
      n.b = r;
      out = add(std::move(n));
    }
    return rc;
  }
  int parseUnary(int& out, int depth) {
    if (depth > kMaxDepth) return fail(CU_EXPR_SYNTAX, "nesting too deep", pos_);
    skip();
    // The ! takes in the whole comparison after it: "!a == 1" means !(a == 1). A "!=" at this
    // place is not a negation and goes on to fail as a missing operand.
    if (pos_ < end_ && s_[pos_] == '!' && !(pos_ + 1 < end_ && s_[pos_ + 1] == '=')) {
      ++pos_;
      int c;
      int rc = parseUnary(c, depth + 1);
      if (rc != 0) return rc;
      Node n(Node::NOT);
      n.a = c;
      out = add(std::move(n));
      return 0;
    }
    // Parentheses group conditions, not operands: "(a) == 1" fails, because a comparison is
    // expected before the ")".
    if (take("(")) {
      int rc = parseOr(out, depth + 1);
      if (rc != 0) return rc;
      if (!take(")")) return fail(CU_EXPR_SYNTAX, "missing )", pos_);
      return 0;
    }
    return parseCompare(out);
  }
  int parseCompare(int& out) {
    Node n(Node::CMP);
    int rc = parseOperand(n.l);
    if (rc != 0) return rc;
    skip();
    // The first match wins, so the two-character operators must stand before "<" and ">";
    // otherwise "<=" would be read as "<" and leave "=" behind.
    static const struct { const char* t; Op op; } ops[] = {
        {"==", OP_EQ}, {"!=", OP_NE}, {"<=", OP_LE}, {">=", OP_GE}, {"<", OP_LT}, {">", OP_GT}};
    bool found = false;
    for (const auto& o : ops)
      if (take(o.t)) {
        n.op = o.op;
        found = true;
        break;
      }
    if (!found) return fail(CU_EXPR_SYNTAX, "comparison expected", pos_);
    if ((rc = parseOperand(n.r)) != 0) return rc;
    // Waits for both operands, since a quoted text takes its meaning from the other side.
    if ((rc = typeCompare(n)) != 0) return rc;
    out = add(std::move(n));
    return 0;
  }
  int parseOperand(Operand& o) {
    skip();
    if (pos_ >= end_) return fail(CU_EXPR_SYNTAX, "operand expected", pos_);
    char c = s_[pos_];
    if (c == '"' || c == '\'') {
      ++pos_;
      o.kind = Operand::TEXT;
      for (;;) {
        if (pos_ >= end_) return fail(CU_EXPR_SYNTAX, "unterminated text", pos_);
        char d = s_[pos_++];
        // Only the quote that opened the text closes it. A backslash keeps the next character as
        // it is, so \" is a quote and \n is the letter n.
        if (d == c) break;
        if (d == '\\') {
          if (pos_ >= end_) return fail(CU_EXPR_SYNTAX, "unterminated text", pos_);
          d = s_[pos_++];
        }
        o.bytes.push_back(d);
      }
      return 0;
    }
    if ((c >= '0' && c <= '9') || c == '-' || c == '+') {
      o.kind = Operand::NUMBER;
      o.family = F_NUM;
      if (!scanNumber(s_, pos_, end_, o.num)) return fail(CU_EXPR_SYNTAX, "bad number", pos_);
      return 0;
    }
    if (!isNameStart(c)) return fail(CU_EXPR_SYNTAX, "operand expected", pos_);
    size_t start = pos_;
    while (pos_ < end_ && isNameChar(s_[pos_])) ++pos_;
    cu_expr_name_t r{QZ_UNKNOWN, -1};
    // The callback gets the name as a pointer and a length, not terminated, with -1 for a column
    // or the column's id for a field. A non-zero result or a negative id means the name is
    // unknown.
    if (cb_ == nullptr || cb_(token_, s_ + start, pos_ - start, -1, &r) != 0 || r.id < 0)
      return fail(CU_EXPR_UNKNOWN_NAME, "unknown name", start);
    o.kind = Operand::COLUMN;
    o.type = r.type;
    o.id = r.id;
    // No spaces are allowed around the dot. A dot without a name after it is left unread and fails
    // as a missing comparison.
    if (pos_ + 1 < end_ && s_[pos_] == '.' && isNameStart(s_[pos_ + 1])) {
      if (r.type != QZ_SD_PTR && r.type != QZ_SD_PTR_ARRAY)
        return fail(CU_EXPR_TYPE_MISMATCH, "field of a column without fields", pos_);
      size_t fstart = ++pos_;
      while (pos_ < end_ && isNameChar(s_[pos_])) ++pos_;
      cu_expr_name_t f{QZ_UNKNOWN, -1};
      if (cb_(token_, s_ + fstart, pos_ - fstart, r.id, &f) != 0 || f.id < 0)
        return fail(CU_EXPR_UNKNOWN_NAME, "unknown field", fstart);
      o.kind = Operand::FIELD;
      o.parent = r.id;
      o.parentType = r.type;
      o.type = f.type;
      o.id = f.id;
    }
    o.family = familyOf(o.type);
    // Refused while compiling, so eval meets only operands of a known family.
    if (o.family == F_NONE) return fail(CU_EXPR_TYPE_MISMATCH, "a value that cannot be compared", start);
    return 0;
  }
  // Gives a quoted text the family of the other side.
  static bool typeText(Operand& t, Family f) {
    // Against a number column "12" becomes the number 12. A text that does not convert fails the
    // compilation, not each later run.
    t.family = f;
    switch (f) {
      case F_TEXT: return true;
      case F_NUM: return parseWholeNumber(t.bytes, t.num);
      case F_BIN: {
        std::string b;
        if (!parseBinary(t.bytes, b)) return false;
        t.bytes = b;
        return true;
      }
      case F_HANDLE: return parseHandle(t.bytes, t.handle);
      default: return false;
    }
  }
  int typeCompare(Node& n) {
    Operand &l = n.l, &r = n.r;
    bool ok = true;
    // Two quoted texts compare as text, so "10" < "9" holds, while 10 < "9" is numeric and does
    // not.
    if (l.kind == Operand::TEXT && r.kind == Operand::TEXT) l.family = r.family = F_TEXT;
    else if (l.kind == Operand::TEXT) ok = typeText(l, r.family);
    else if (r.kind == Operand::TEXT) ok = typeText(r, l.family);
    if (!ok) return fail(CU_EXPR_TYPE_MISMATCH, "a text that does not fit the value it is compared with", pos_);
    if (l.family != r.family) return fail(CU_EXPR_TYPE_MISMATCH, "values of different kinds", pos_);
    // cu_rsrcs_are_same_1 tells only same from different, so there is no order for the other
    // operators to use.
    if (l.family == F_HANDLE && n.op != OP_EQ && n.op != OP_NE)
      return fail(CU_EXPR_TYPE_MISMATCH, "handles only compare for equality", pos_);
    return 0;
  }

  const char* s_;
  size_t pos_ = 0, end_;
  cu_expr_name_cb_t cb_;
  void* token_;
  std::vector<Node>& nodes_;
};

// One value to compare, viewed by its family.
struct View {
  // Only the member for the operand's family is meaningful. data points into the row or the tree
  // and owns nothing, so a view must not outlive either.
  Num num;
  const char* data = "";
  size_t len = 0;
  ct_resource_handle_t handle{};
};

bool viewScalar(qz_data_type_t t, const qz_value_t& v, View& out) {
  // False means there is nothing to compare, as for a null handle. A null text or binary is viewed
  // as empty instead, so it equals "".
  switch (t) {
    case QZ_INT32: out.num.kind = Num::INT; out.num.i = v.val_int32; return true;
    case QZ_UINT32: out.num.kind = Num::INT; out.num.i = v.val_uint32; return true;
    case QZ_INT64: out.num.kind = Num::INT; out.num.i = v.val_int64; return true;
    case QZ_UINT64: out.num.kind = Num::UINT; out.num.u = v.val_uint64; return true;
    case QZ_FLOAT32: out.num.kind = Num::DBL; out.num.d = v.val_float32; return true;
    case QZ_FLOAT64: out.num.kind = Num::DBL; out.num.d = v.val_float64; return true;
    case QZ_CHAR_PTR:
      out.data = v.ptr_char != nullptr ? v.ptr_char : "";
      out.len = strlen(out.data);
      return true;
    case QZ_BINARY_PTR:
      out.data = v.ptr_binary != nullptr ? reinterpret_cast<const char*>(v.ptr_binary->data) : "";
      out.len = v.ptr_binary != nullptr ? v.ptr_binary->length : 0;
      return true;
    case QZ_RSRC_HANDLE_PTR:
      if (v.ptr_rsrc_handle == nullptr) return false;
      memcpy(&out.handle, v.ptr_rsrc_handle, sizeof out.handle);
      return true;
    default: return false;
  }
}

int cmpNum(const Num& a, const Num& b) {
  if (a.kind == Num::DBL || b.kind == Num::DBL) {
    long double x = a.kind == Num::DBL ? a.d : a.kind == Num::INT ? (long double)a.i : (long double)a.u;
    long double y = b.kind == Num::DBL ? b.d : b.kind == Num::INT ? (long double)b.i : (long double)b.u;
    return x < y ? -1 : x > y ? 1 : x == y ? 0 : 2;  // 2: unordered (NaN)
  }
  // 128 bits hold both signed and unsigned 64-bit values, so -1 is less than 18446744073709551615
  // instead of wrapping round to equal it.
  __int128 x = a.kind == Num::INT ? (__int128)a.i : (__int128)a.u;
  __int128 y = b.kind == Num::INT ? (__int128)b.i : (__int128)b.u;
  return x < y ? -1 : x > y ? 1 : 0;
}

bool test(Op op, int c) {
  // Must come before the switch, where 2 would pass as greater. A NaN therefore satisfies != and
  // no other operator.
  if (c == 2) return op == OP_NE;
  switch (op) {
    case OP_EQ: return c == 0;
    case OP_NE: return c != 0;
    case OP_LT: return c < 0;
    case OP_GT: return c > 0;
    case OP_LE: return c <= 0;
    case OP_GE: return c >= 0;
  }
  return false;
}

bool compareViews(Family f, Op op, const View& a, const View& b) {
  int c = 0;
  switch (f) {
    case F_NUM: c = cmpNum(a.num, b.num); break;
    case F_TEXT:
    case F_BIN: {
      size_t n = a.len < b.len ? a.len : b.len;
      int m = n != 0 ? memcmp(a.data, b.data, n) : 0;
      // Bytes decide first and length only breaks a tie, so "ab" is less than "abc" and "b" is
      // greater than "abc".
      c = m != 0 ? (m < 0 ? -1 : 1) : a.len < b.len ? -1 : a.len > b.len ? 1 : 0;
      break;
    }
    case F_HANDLE: c = cu_rsrcs_are_same_1(a.handle, b.handle) ? 0 : 1; break;
    default: return false;
  }
  return test(op, c);
}

// Collects the views of one operand in a row. rc non-zero on a bad slot.
int collect(const Operand& o, const qz_value_t* vals, uint32_t count, std::vector<View>& out) {
  out.clear();
  View v;
  if (o.kind == Operand::NUMBER) {
    v.num = o.num;
    out.push_back(v);
    return 0;
  }
  if (o.kind == Operand::TEXT) {
    // Copies every form of the literal; typeText filled the one that compareViews will read.
    v.num = o.num;
    v.data = o.bytes.data();
    v.len = o.bytes.size();
    v.handle = o.handle;
    out.push_back(v);
    return 0;
  }
  auto addValue = [&](qz_data_type_t t, const qz_value_t& val) -> int {
    if (t < 0 || t >= QZ_DATA_TYPE_COUNT) return CU_EXPR_BAD_VALUE;
    if (cu_dtc_table_1[t] & CU_DTC_ARRAY) {
      const qz_array_t* a = val.ptr_array;
      // A null array adds no views and is no error; the comparison is then false.
      if (a == nullptr) return 0;
      for (uint32_t k = 0; k < a->element_count; ++k) {
        View e;
        if (viewScalar(cu_dtc_base_types_1[t], a->elements[k], e)) out.push_back(e);
      }
      return 0;
    }
    View e;
    if (viewScalar(t, val, e)) out.push_back(e);
    return 0;
  };
  if (o.kind == Operand::COLUMN) {
    // The row is shorter than the column's index. This is an error, unlike a null value in a slot
    // that exists.
    if (uint32_t(o.id) >= count) return CU_EXPR_NO_VALUE;
    // The slot carries no type of its own, so the row must hold the column in the type the
    // callback named when the expression was compiled.
    return addValue(o.type, vals[o.id]);
  }
  if (uint32_t(o.parent) >= count) return CU_EXPR_NO_VALUE;
  auto addField = [&](const qz_structured_data_t* sd) -> int {
    // A missing structure, or one with too few elements, simply has no value for the field.
    if (sd == nullptr || uint32_t(o.id) >= sd->element_count) return 0;
    const qz_sd_element_t& e = sd->elements[o.id];
    // An element states its own type, which may differ from the compiled one within the family,
    // such as 32 against 64 bits. Another family is an error, as the other side was typed for the
    // compiled one.
    if (familyOf(qz_data_type_t(e.data_type)) != o.family) return CU_EXPR_BAD_VALUE;
    return addValue(qz_data_type_t(e.data_type), e.value);
  };
  const qz_value_t& pv = vals[o.parent];
  // Otherwise the column is an array of structures, and the field of each one adds its values to
  // the same list.
  if (o.parentType == QZ_SD_PTR) return addField(pv.ptr_sd);
  if (pv.ptr_array == nullptr) return 0;
  for (uint32_t k = 0; k < pv.ptr_array->element_count; ++k)
    if (int rc = addField(pv.ptr_array->elements[k].ptr_sd)) return rc;
  return 0;
}

}  // namespace

struct cu_expr {
  // Set to kMagic on creation and to 0 on release; cu_exec_expr_1 refuses any other value.
  uint32_t magic;
  std::vector<Node> nodes;
  int root;
};

namespace {

constexpr uint32_t kMagic = 0x45585052;  // "EXPR"

int eval(const cu_expr& e, int idx, const qz_value_t* vals, uint32_t count, bool& out) {
  const Node& n = e.nodes[size_t(idx)];
  int rc = 0;
  switch (n.kind) {
    case Node::OR:
    case Node::AND: {
      bool a = false;
      if ((rc = eval(e, n.a, vals, count, a)) != 0) return rc;
      // The left side settles a true OR or a false AND. The right side is then not read, so a slot
      // missing there causes no error.
      if (a == (n.kind == Node::OR)) {
        out = a;
        return 0;
      }
      return eval(e, n.b, vals, count, out);
    }
    case Node::NOT: {
      bool a = false;
      if ((rc = eval(e, n.a, vals, count, a)) != 0) return rc;
      // Negation covers the whole match: for a column holding 1 and 2, "x != 1" is true because of
      // the 2, while "!(x == 1)" is false.
      out = !a;
      return 0;
    }
    case Node::CMP: {
      std::vector<View> l, r;
      if ((rc = collect(n.l, vals, count, l)) != 0 || (rc = collect(n.r, vals, count, r)) != 0) return rc;
      out = false;
      // One matching pair is enough. If either side has no values the result is false for every
      // operator, != included.
      for (const View& a : l)
        for (const View& b : r)
          if (compareViews(n.l.family, n.op, a, b)) {
            out = true;
            return 0;
          }
      return 0;
    }
  }
  return CU_EXPR_BAD_EXPR;
}

}  // namespace

extern "C" {

int cu_comp_expr_1(const char* pText, int slotSize, cu_expr_name_cb_t cb, void* token, cu_expr_t** ppExpr) {
  if (ppExpr == nullptr) return fail(CU_EINVAL_ARG, "no place for the result", 0);
  *ppExpr = nullptr;
  // The caller passes its own size of a value slot; a different size means its rows are laid out
  // differently and could not be read.
  if (pText == nullptr || slotSize != int(sizeof(qz_value_t))) return fail(CU_EINVAL_ARG, "bad argument", 0);
  cu_expr* e = new (std::nothrow) cu_expr{kMagic, {}, -1};
  if (e == nullptr) return fail(CU_ENOMEM, "out of memory", 0);
  // The node vector and the texts may throw, and an exception must not leave a C function. Both
  // failure paths delete the tree, and *ppExpr stays null.
  try {
    int rc = Compiler(pText, cb, token, e->nodes).run(e->root);
    if (rc != 0) {
      delete e;
      return rc;
    }
  } catch (const std::bad_alloc&) {
    delete e;
    return fail(CU_ENOMEM, "out of memory", 0);
  }
  *ppExpr = e;
  return 0;
}

int cu_exec_expr_1(const cu_expr_t* pExpr, int slotSize, const qz_value_t* pValues, uint32_t count, int* pResult) {
  // A null row is accepted only with a count of 0, which suits an expression made of literals.
  if (pExpr == nullptr || pExpr->magic != kMagic || slotSize != int(sizeof(qz_value_t)) || pResult == nullptr ||
      (pValues == nullptr && count != 0))
    return fail(CU_EXPR_BAD_EXPR, "bad argument", 0);
  bool m = false;
  int rc;
  try {
    rc = eval(*pExpr, pExpr->root, pValues, count, m);
  } catch (const std::bad_alloc&) {
    return fail(CU_ENOMEM, "out of memory", 0);
  }
  // eval only returns codes, so the thread's error is recorded here. *pResult is left unchanged on
  // any failure.
  if (rc != 0) return fail(rc, "a value that the expression cannot read", 0);
  *pResult = m ? 1 : 0;
  return 0;
}

void cu_free_expr_1(cu_expr_t* pExpr, int) {
  if (pExpr == nullptr) return;
  pExpr->magic = 0;
  delete pExpr;
}

}  // extern "C"
