// Comparator expressions: lexer, parser and the generators its rules run.
#include "encoder/qel_enc_compare.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "encoder/qel_encpool.h"
#include "util/qel_memory.h"

namespace {

using qel::kParseFine;
using qel::kParseFiner;
using qel::kParseFinest;
using qel::kParseSevere;
using qel::kParseWarning;

// The parser's state stack may grow to this many entries.
constexpr size_t kMaxStates = 10000;
// Debug bit that prints comparator arrays.
constexpr int32_t kDebugArrays = 0x4000;

// Operator codes the grammar gives its comp_operator tokens.
constexpr int32_t kOpElement = 0, kOpNotElement = QEL_COMP_NEGATED, kOpLess = 1, kOpLessEquals = 2,
                  kOpEquals = 3, kOpGreaterEquals = 4, kOpGreater = 5, kOpPlus = 0x10000, kOpMinus = 0x10100,
                  kOpTimes = 0x10200, kOpDivide = 0x10300, kOpMax = 0x10400, kOpMin = 0x10500,
                  kOpUnion = 0x10600, kOpIntersect = 0x10700, kOpSet = 0x10800, kOpClose = -1;

// Bytes of 128 and above are never blank here and never reach the ctype calls. Callers test for a
// negative end value first. Control characters count as blanks as well.
bool isSpace(int c) { return c < 128 && (isspace(c) || iscntrl(c)); }
bool isAlnum(int c) { return c < 128 && isalnum(c); }
bool startsWord(int c) { return c == '.' || c == '/' || c == '%' || c == ':' || c == '_' || isAlnum(c); }
// The two word sets differ on purpose-built rules: '%' may only begin a word, '@' may only follow.
// As '-' and '+' are in neither set, "a-b" splits into three tokens.
bool continuesWord(int c) { return c == '.' || c == '/' || c == ':' || c == '_' || c == '@' || isAlnum(c); }

// The global constant table, or an all-zero one before start-up (every
// operator then counts as unknown).
const qel_global_table& glob() {
  static const qel_global_table none{};
  return qel_glob != nullptr ? *qel_glob : none;
}

// Serves both as a test of the debug bit and as the way to the handler, so callers need only
// compare the result with null.
qel_trace_handler* debugHandler(qel_parse_control* pc, int32_t bit) {
  qel_trace_handler* h = qel::parseHandler(pc);
  return h != nullptr && (h->debug & bit) != 0 ? h : nullptr;
}

void freeBlock(void* p) { qel_free(p); }

// The array a kind-14 operand names, or null.
qel_comparitor_array* lvalArray(const qel_parse_control* pc, const stack_lval& v) {
  // The index is checked against the slots in use, and the slot's own type must agree with the
  // operand's. An invalid operand, such as one left by a failed leaf, therefore gives null instead
  // of a wrong cast.
  if (v.type != QEL_LVAL_COMPARRAY || pc == nullptr || pc->allocator == nullptr || v.val < 0 ||
      static_cast<uint64_t>(v.val) >= pc->allocator->used || pc->allocator->entries[v.val].type != QEL_LVAL_COMPARRAY)
    return nullptr;
  return static_cast<qel_comparitor_array*>(pc->allocator->entries[v.val].string);
}

stack_lval storeArray(qel_parse_control* pc, qel_comparitor_array* a) {
  // The slot owns the array and its texts through qel_deletecomp. Code that moves the texts or
  // hands out the array has to change the slot's release operation first.
  return qel::storeLval(pc, QEL_LVAL_COMPARRAY, qel_deletecomp, a);
}

constexpr stack_lval kInvalid{QEL_LVAL_INVALID, 0};

// The value of a constant or variable name; invalid without a handle.
qel_int resolve(qel_parse_control* pc, const char* origin, qel_varstring* name) {
  qel::parseReport(pc, kParseFinest, origin, 7007, "GetVar %s\n", name->value);
  // Without a handle a constant name has no value, so a leaf or set that uses one fails, while
  // integers still work.
  if (pc->ih == nullptr) return qel_int{0, 0};
  return qel_getIntVar(pc->ih, nullptr, name);
}

void printArray(qel_parse_control* pc, const qel_comparitor_array* a) {
  if (qel_trace_handler* h = debugHandler(pc, kDebugArrays)) qel_printQelComparitorArray(h, a);
}

// Brackets the array of the operand's slot with an opening entry of op and a
// closing entry, in its block grown in place.
void parenthesize(qel_parse_control* pc, const stack_lval& v, int32_t op) {
  // The result is used without a null test, so the operand must already be known to name an array.
  qel_comparitor_array* a = lvalArray(pc, v);
  if (a->len > UINT32_MAX - 2) memory_problem(QEL_MP_NO_MEMORY);
  a = qel::growArray(pc, a, a->len + 2);
  // Growing may move the block, so the slot is updated before anything else can look the array up
  // or free it.
  pc->allocator->entries[v.val].string = a;
  // Source and target overlap, hence memmove. With 3 entries they move to places 1 to 3, the
  // opening entry goes to 0 and the closing one to 4, and the length becomes 5.
  if (a->len != 0) memmove(a->content + 1, a->content, a->len * sizeof(qel_comparitor));
  a->content[0] = qel_comparitor{op, nullptr, nullptr, 0};
  a->content[a->len + 1] = qel_comparitor{QEL_CMP_CLOSE, nullptr, nullptr, 0};
  a->len += 2;
}

// Prepares one side of a merge: a fresh leaf takes the connective, a
// sequence of items that does not begin with it is bracketed. False for
// an array whose brackets do not balance.
bool prepareSide(qel_parse_control* pc, const stack_lval& v, int32_t op, uint32_t codeMask, const char* step,
                 int stepNumber) {
  qel_comparitor_array* a = lvalArray(pc, v);
  int32_t n = qel_nestingLevelQelComparitorArray(a, 0);
  const qel_global_table& g = glob();
  if (n == 0) {
    int32_t& rel = a->content[0].relation;
    // Only a leaf that was never merged takes the connective; clearing the mark keeps later merges
    // from changing it. Operator codes have their bits left alone because they are taken whole. A
    // list (-1) matches neither connective, so the leaf keeps the bit it was made with.
    if ((rel & QEL_COMP_FRESH) != 0) {
      if ((static_cast<uint32_t>(rel) & codeMask) < g.op_Numeric) {
        if (op == static_cast<int32_t>(g.op_Or)) rel &= ~1;
        else if (op == static_cast<int32_t>(g.op_And)) rel |= 1;
      }
      rel &= ~QEL_COMP_FRESH;
    }
    return true;
  }
  if (n == 1) {
    // For "a & b | c" the left side starts with an "and" entry and op is 0, so a and b are
    // bracketed by an entry of relation 0 before c is added. For "a & b & c" the bits agree and
    // the array stays flat.
    if ((a->content[0].relation & 1) != op) {
      qel::parseReport(pc, kParseFinest, "qel_comparitor_merge", stepNumber, step);
      parenthesize(pc, v, op);
    }
    return true;
  }
  const char* o = "qel_comparitor_merge";
  qel::parseReport(pc, kParseSevere, o, 7010, "Incorrect nesting of comparitor array (length %d)\n",
                   a != nullptr ? static_cast<int>(a->len) : 0);
  qel::parseReport(pc, kParseSevere, o, 7012, "Exit from comparitor_merge\n");
  printArray(pc, a);
  return false;
}

// Carries the result code of qel_comp_parse from any depth of the parser's methods to run(), which
// catches it.
struct ParseFailure {
  int code;
};

// The grammar, parsed with an explicit stack so that deep nesting costs no
// native stack. Actions run in the order an LR parser reduces the rules:
// '&' and '|' on one level, left-associative; ',' below them, grouping to
// the right; a set's members folded from the right.
class Parser {
 public:
  explicit Parser(qel_parse_control* pc) : pc_(pc) {}

  // Each round takes the opening brackets, then one comparison, then lets afterOperand() deal with
  // what follows. That call returns false when a connective or comma asks for another operand and
  // true once the whole text is accepted.
  int run() {
    try {
      advance();
      if (tok_ == 0) return 0;  // empty input: no result
      for (;;) {
        while (tok_ == '(' || tok_ == QEL_COMP_NOT_PAREN) {
          shift(tok_ == '(' ? kParen : kNotParen, kInvalid);
          advance();
        }
        if (tok_ != QEL_COMP_LOGICDECK_VAR) fail(1);
        int64_t at = tokPos_;
        // A failed leaf is no syntax error: it goes on the stack as an invalid operand, makes the
        // merges it takes part in fail, and ends as code 0 with no array. The call also reads one
        // token ahead, which is why the start was saved before it.
        stack_lval e = comparitor();
        qel_printleft(e, pc_);
        qel_parse_debug(0, pc_);
        shift(kExpr, e, at);
        if (afterOperand()) return 0;
      }
    } catch (const ParseFailure& f) {
      // Reductions set the position back to earlier symbols, so it is returned to the token at
      // which the parser stopped.
      pc_->position = tokPos_;
      qel_comp_error(f.code == 2 ? "parser stack overflow" : "parse error");
      return f.code;
    }
  }

 private:
  enum Kind { kExpr, kParen, kNotParen, kAnd, kOr, kList };
  struct Item {
    Kind kind;
    stack_lval v;
    int64_t at;  // where the symbol's text starts
  };

  // Nothing is released on the way out. Operands held by the stack or by local variables keep
  // their allocator slots and go when the parse control is deleted.
  [[noreturn]] static void fail(int code) { throw ParseFailure{code}; }

  void advance() {
    tok_ = qel_comp_lex(&lval_, pc_);
    // Kept apart from the control's position, which reductions overwrite. The operand value is
    // overwritten too, so an operand must be copied before the next call.
    tokPos_ = pc_->position;
    if (qel_comp_debug != 0) fprintf(stderr, "Next token is %d\n", tok_);
  }

  // One more symbol on the state stack, counting extra symbols held elsewhere.
  void grow(size_t extra) {
    // The 1 counts the initial state, so 9999 symbols fit and one more ends the parse with code 2.
    if (1 + stack_.size() + extra > kMaxStates) fail(2);
  }
  void shift(Kind k, stack_lval v, int64_t at = -1) {
    grow(1);
    // Without an explicit start the current token's is used, so brackets and connectives have to
    // be shifted before the next advance().
    stack_.push_back(Item{k, v, at < 0 ? tokPos_ : at});
  }

  static bool binary(Kind k) { return k == kAnd || k == kOr || k == kList; }

  // Merges pending operations at the top of the stack; lists only when
  // withLists is set (a ',' never reduces a ',' before it).
  void reduce(bool withLists) {
    // Works on the pattern operand, connective, operand at the top. In "a , b & c , d" the second
    // comma merges b & c but leaves the first comma waiting; at the end (b & c) is joined with d,
    // and only then a with that result.
    while (stack_.size() >= 3 && binary(stack_[stack_.size() - 2].kind) &&
           (withLists || stack_[stack_.size() - 2].kind != kList)) {
      Item right = stack_.back();
      stack_.pop_back();
      Item op = stack_.back();
      stack_.pop_back();
      // The reference is taken after both pops, and nothing is pushed before the result is stored,
      // so it stays valid.
      Item& left = stack_.back();
      int32_t connective = op.kind == kAnd ? 1 : op.kind == kOr ? 0 : -1;
      trace(connective == 0 ? 6 : connective == 1 ? 5 : 4);
      qel_printleft(left.v, pc_);
      qel_printleft(right.v, pc_);
      // The lookahead has moved the position past the right operand; the merge runs with it set at
      // the connective.
      pc_->position = op.at;
      left.v = qel_comparitor_merge(&left.v, &right.v, connective, pc_);
      qel_parse_debug(connective == 0 ? 2 : 1, pc_);
    }
  }

  // Reads the operators and closing brackets after an operand; true once the
  // whole expression is reduced and accepted.
  bool afterOperand() {
    for (;;) {
      switch (tok_) {
        case '&':
        case '|':
          // Reducing before the shift makes '&' and '|' group from the left: in "a | b & c" the
          // first two are merged before '&' goes on the stack.
          reduce(false);
          shift(tok_ == '&' ? kAnd : kOr, kInvalid);
          advance();
          return false;
        case ',':
          reduce(false);
          shift(kList, kInvalid);
          advance();
          return false;
        case ')': {
          reduce(true);
          // After the full reduction an opening bracket must lie directly below the operand;
          // anything else means this ')' has no partner.
          if (stack_.size() < 2 || (stack_[stack_.size() - 2].kind != kParen && stack_[stack_.size() - 2].kind != kNotParen))
            fail(1);
          Item inner = stack_.back();
          stack_.pop_back();
          Item open = stack_.back();
          stack_.pop_back();
          stack_lval v = inner.v;
          qel_printleft(v, pc_);
          if (open.kind == kParen) {
            trace(7);
            qel_parse_debug(3, pc_);
          } else {
            trace(8);
            pc_->position = open.at;
            v = qel_generateNot(&v, pc_);
            qel_printleft(v, pc_);
            qel_parse_debug(4, pc_);
          }
          // Two symbols were popped and one goes back, so no limit check is needed. The group
          // takes the start of its opening bracket. The loop then looks at the next token, which
          // may be another ')'.
          stack_.push_back(Item{kExpr, v, open.at});
          advance();
          break;
        }
        case 0:
          reduce(true);
          // More than one symbol left means that an opening bracket was never closed.
          if (stack_.size() != 1) fail(1);
          trace(2);
          qel_printleft(stack_[0].v, pc_);
          qel_gencomp(&stack_[0].v, pc_);
          return true;
        default:
          fail(1);
      }
    }
  }

  // The operator value of a comp_operator token, or false for another token.
  static bool operatorCode(int tok, int32_t* code) {
    // Codes 0 to 5 index the base table in qel_generate, so the order of the two must stay in
    // step.
    switch (tok) {
      case 'E': *code = kOpElement; return true;
      case QEL_COMP_NOT_E: *code = kOpNotElement; return true;
      case '<': *code = kOpLess; return true;
      case QEL_COMP_LE: *code = kOpLessEquals; return true;
      case '=': *code = kOpEquals; return true;
      case QEL_COMP_GE: *code = kOpGreaterEquals; return true;
      case '>': *code = kOpGreater; return true;
      case QEL_COMP_UNION: *code = kOpUnion; return true;
      case QEL_COMP_INTERSECT: *code = kOpIntersect; return true;
      case QEL_COMP_SET: *code = kOpSet; return true;
      case QEL_COMP_MAX: *code = kOpMax; return true;
      case QEL_COMP_MIN: *code = kOpMin; return true;
      case '+': *code = kOpPlus; return true;
      case '-': *code = kOpMinus; return true;
      case '*': *code = kOpTimes; return true;
      case '/': *code = kOpDivide; return true;
      case QEL_COMP_CLOSE: *code = kOpClose; return true;
      default: return false;
    }
  }

  // LOGICDECK_VAR comp_operator (LOGICDECK_VAR | CONSTANT | '(' set ')').
  stack_lval comparitor() {
    int64_t at = tokPos_;
    stack_lval left = lval_;
    advance();
    int32_t code = 0;
    if (!operatorCode(tok_, &code)) fail(1);
    // Counts the variable and the operator, which are held in local variables and not on the
    // stack, towards the same limit.
    grow(2);
    advance();
    stack_lval right;
    bool fixed = true;
    if (tok_ == QEL_COMP_LOGICDECK_VAR) {
      right = lval_;
      fixed = false;
    } else if (tok_ == QEL_COMP_CONSTANT) {
      right = lval_;
      trace(28);
    } else if (tok_ == '(') {
      right = set();
    } else {
      fail(1);
    }
    trace(fixed ? 9 : 10);
    qel_printleft(left, pc_);
    qel_printleft(right, pc_);
    pc_->position = at;
    // A constant and a set both count as a fixed comparand. The bit tells qel_generate to store a
    // number instead of a second variable name.
    int32_t sw = fixed ? static_cast<int32_t>(static_cast<uint32_t>(code) | QEL_COMP_FIXED) : code;
    stack_lval leaf = qel_generate(&left, &right, sw, pc_);
    qel_parse_debug(fixed ? 5 : 6, pc_);
    // For a set the current token is still its ')', since set() stops there. This one step
    // therefore leaves the lookahead in the same state for all three kinds of right operand.
    advance();
    return leaf;
  }

  // '(' CONSTANT (',' CONSTANT)* ')', the members folded right to left.
  stack_lval set() {
    std::vector<Item> members;
    for (;;) {
      // Three symbols for the variable, the operator and '(', and two for each member already read
      // with its comma: 7 when the third member is due.
      grow(3 + 2 * members.size());
      advance();
      if (tok_ != QEL_COMP_CONSTANT) fail(1);
      members.push_back(Item{kExpr, lval_, tokPos_});
      advance();
      if (tok_ != ',') break;
    }
    if (tok_ != ')') fail(1);
    stack_lval v = members.back().v;
    trace(30);
    // Starts at the last member but one. For (1, 2, 4) it forms 2 with 4 as 6, then 1 with 6 as 7.
    // With a single member the loop does not run and the member's own value is returned, be it a
    // number or a name still to be resolved.
    for (size_t i = members.size() - 1; i-- > 0;) {
      trace(31);
      pc_->position = members[i].at;
      v = qel_generateSet(&members[i].v, &v, pc_);
    }
    trace(29);
    qel_parse_debug(9, pc_);
    return v;
  }

  static void trace(int rule) {
    if (qel_comp_debug != 0) fprintf(stderr, "Reducing stack by rule %d\n", rule);
  }

  qel_parse_control* pc_;
  std::vector<Item> stack_;  // symbols above the initial state
  int tok_ = 0;
  int64_t tokPos_ = 0;  // where the current token starts
  stack_lval lval_{};
};

}  // namespace

extern "C" {

int qel_comp_lex(stack_lval* lvalp, void* control) {
  auto* pc = static_cast<qel_parse_control*>(control);
  qel_varstring* t = pc->hvs;
  for (;;) {
    int c;
    do {
      c = qel::nextChar(pc);
    } while (c >= 0 && isSpace(c));
    // Reading a character has moved the offset one past it, so the token starts one back; at the
    // end nothing was read.
    pc->position = c >= 0 ? t->u8val - 1 : t->u8val;
    if (c < 0) return 0;
    switch (c) {
      case '!':
        do {
          c = qel::nextChar(pc);
        } while (c >= 0 && isSpace(c));
        // Blanks may stand between '!' and what it negates. Any other follower gives 0, the same
        // code as the end of the text.
        return c == 'E' ? QEL_COMP_NOT_E : c == '(' ? QEL_COMP_NOT_PAREN : 0;
      case '<':
      case '>': {
        int n;
        do {
          n = qel::nextChar(pc);
        } while (n >= 0 && isSpace(n));
        if (n == '=') return c == '<' ? QEL_COMP_LE : QEL_COMP_GE;
        // The character belongs to the next token. Blanks skipped on the way are not put back, so
        // "< =" reads as "<=".
        if (n >= 0) qel::backChar(pc);
        return c;
      }
      case '=':
      case '+':
      case '-':
        // A minus is a token of its own and never the sign of a number, so a negative literal is
        // not accepted as a comparand.
        return c;
      default:
        break;
    }
    if (!startsWord(c)) return c > 0 && iscntrl(c) ? 0 : c;
    std::string w(1, static_cast<char>(c));
    if (c == '/') {
      int n = qel::nextChar(pc);
      if (n == '*') {
        // A comment runs to the next '*'; unless a '/' follows it, the
        // expression ends there.
        do {
          n = qel::nextChar(pc);
        } while (n >= 0 && n != '*');
        if (n < 0 || qel::nextChar(pc) != '/') return 0;
        // Starts over with the next token, which also sets the position anew.
        continue;
      }
      if (n >= 0) w += static_cast<char>(n);
    }
    for (;;) {
      int n = qel::nextChar(pc);
      if (n < 0) break;
      if (!continuesWord(n)) {
        qel::backChar(pc);
        break;
      }
      w += static_cast<char>(n);
    }
    static const struct {
      const char* word;
      int token;
    } kKeywords[] = {{"E", 'E'},           {"Union", QEL_COMP_UNION}, {"Intersect", QEL_COMP_INTERSECT},
                     {"Set", QEL_COMP_SET}, {"Max", QEL_COMP_MAX},     {"Min", QEL_COMP_MIN},
                     {"CLOSE", QEL_COMP_CLOSE}};
    // Whole words are compared, case included: "Max" is an operator while "max" and "Maximum" are
    // names.
    for (const auto& k : kKeywords)
      if (w == k.word) {
        *lvalp = kInvalid;
        return k.token;
      }
    qel_varstring* s = qel_createVarStringFromString(w.c_str());
    s->type = QEL_VS_STRING;
    // A dot decides before the number test, so "1.5" is the name of a constant and not a number.
    // Its value is looked up only when a leaf or set is built.
    if (w.find('.') != std::string::npos) {
      qel::storeString(pc, s, lvalp);
      return QEL_COMP_CONSTANT;
    }
    s = qel_makeIntVarString(nullptr, s);
    if (s->type == QEL_VS_NUMBER) {
      *lvalp = stack_lval{QEL_LVAL_INT, s->u8val};
      // The number travels in the operand itself and takes no slot, so the string can go at once.
      qel_deleteVarStringS(s);
      return QEL_COMP_CONSTANT;
    }
    if (w == "EMPTY") s->value[0] = '\0';
    qel::storeString(pc, s, lvalp);
    return QEL_COMP_LOGICDECK_VAR;
  }
}

qel_comparitor_array* qel_createcomp(int32_t op, const char* left, const char* right, int32_t rval) {
  qel_comparitor_array* a = qel_createQelComparitorArray(1);
  a->content[0] = qel_comparitor{op, left != nullptr ? qel::strdupOrDie(left) : nullptr,
                                 right != nullptr ? qel::strdupOrDie(right) : nullptr, rval};
  return a;
}

void qel_deletecomp(void* array) { qel_deleteQelComparitorArray(static_cast<qel_comparitor_array*>(array)); }

// Checks the left name, then the operator, then the right side, and only then builds the leaf.
// Each way out releases both operands, so the caller must not use them afterwards.
stack_lval qel_generate(stack_lval* left, stack_lval* right, int32_t sw, qel_parse_control* pc) {
  const char* o = "qel_generate";
  auto failed = [&] {
    qel::releaseLval(pc, left);
    qel::releaseLval(pc, right);
    return kInvalid;
  };
  auto mismatch = [&](const char* side, int32_t kind, const char* exit) {
    qel::parseReport(pc, kParseWarning, o, 7001, "Type mismatch in comparitor expression\n");
    qel::parseReport(pc, kParseWarning, o, side == nullptr ? 7002 : 7005,
                     side == nullptr ? "Expected String (3) on left side, got %x\n"
                                     : "Expected String or Integer on right side, got %x\n",
                     static_cast<unsigned>(kind));
    qel::parseReport(pc, kParseWarning, o, 7003, exit, static_cast<unsigned>(sw));
    return failed();
  };
  qel_varstring* name = qel::lvalString(pc, *left);
  if (name == nullptr) {
    if (left->type == QEL_LVAL_INT) return failed();
    return mismatch(nullptr, left->type, " Exit from generate expression (%x)\n");
  }
  const qel_global_table& g = glob();
  // Drops the negated and fixed bits, which are tested on sw itself further down.
  uint32_t op = static_cast<uint32_t>(sw) & QEL_COMP_OP_MASK;
  // Comparison codes run from 0 to 5; the operators from op_Numeric up.
  if (op > g.op_LAST || (op >= 6 && op < g.op_Numeric)) {
    qel::parseReport(pc, kParseWarning, o, 7004, "Unknown operator %x in comparitor expression\n",
                     static_cast<unsigned>(sw));
    qel::parseReport(pc, kParseWarning, o, 7003, " Exit from generate expression (%x)\n", static_cast<unsigned>(sw));
    return failed();
  }
  uint32_t relation;
  if (op >= g.op_Numeric) {
    // An operator keeps its code whole, with no connective or negation bits added.
    relation = QEL_COMP_FRESH + op;
  } else {
    const uint32_t base[] = {g.op_Base_Element, g.op_Base_LessThan,     g.op_Base_LessEquals,
                             g.op_Base_Equals,  g.op_Base_GreaterEquals, g.op_Base_GreaterThan};
    // Starts as "and" (1), plus 2 when negated, plus the base code: "x !E (1, 2)" gives the fresh
    // mark + 3 + op_Base_Element. Adding works only while the base codes leave those two bits
    // clear. The first merge settles the connective.
    relation = QEL_COMP_FRESH + 1 + ((sw & QEL_COMP_NEGATED) != 0 ? 2 : 0) + base[op];
  }
  qel_comparitor_array* leaf;
  if ((sw & QEL_COMP_FIXED) != 0) {
    int32_t value;
    if (right->type == QEL_LVAL_INT) {
      // Just the low 32 bits are kept: 4294967297 is stored as 1 and 4294967295 as -1.
      value = static_cast<int32_t>(static_cast<uint32_t>(right->val));
    } else if (qel_varstring* constant = qel::lvalString(pc, *right)) {
      qel_int r = resolve(pc, o, constant);
      if (r.valid == 0) return failed();
      value = static_cast<int32_t>(static_cast<uint64_t>(r.value));
    } else {
      return mismatch("right", right->type, "Exit from generate expression (%x)\n");
    }
    leaf = qel_createcomp(static_cast<int32_t>(relation), name->value, nullptr, value);
  } else {
    qel_varstring* other = qel::lvalString(pc, *right);
    if (other == nullptr) return mismatch("right", right->type, "Exit from generate expression (%x)\n");
    leaf = qel_createcomp(static_cast<int32_t>(relation), name->value, other->value, 0);
  }
  // Used here for its releases alone, with the result dropped. The leaf holds its own copies of
  // the names, so the operands can go.
  failed();
  return storeArray(pc, leaf);
}

stack_lval qel_generateSet(stack_lval* left, stack_lval* right, qel_parse_control* pc) {
  const char* o = "qel_generateSet";
  bool valid = true;
  int64_t bits = 0;
  // Each member: an integer as it is, a constant name resolved.
  for (stack_lval* side : {left, right}) {
    bool isLeft = side == left;
    if (side->type != QEL_LVAL_INT && side->type != QEL_LVAL_STRING) {
      qel::parseReport(pc, kParseWarning, o, 7001, "Type mismatch in comparitor expression\n");
      qel::parseReport(pc, kParseWarning, o, isLeft ? 7008 : 7005,
                       isLeft ? "Expected String or Integer on left side, got %x\n"
                              : "Expected String or Integer on right side, got %x\n",
                       static_cast<unsigned>(side->type));
      qel::parseReport(pc, kParseWarning, o, 7009,
                       isLeft ? " Exit from generateSet expression\n" : "Exit from generateSet expression\n");
      qel::releaseLval(pc, left);
      qel::releaseLval(pc, right);
      return kInvalid;
    }
  }
  for (stack_lval* side : {left, right}) {
    if (qel_varstring* name = qel::lvalString(pc, *side)) {
      qel_int r = resolve(pc, o, name);
      qel::releaseLval(pc, side);
      if (r.valid == 0) valid = false;
      // Members are joined bit by bit, so order and duplicates do not matter: (1, 2, 2) gives 3.
      // After a failed lookup the loop still goes on, so that the other side is released too, and
      // the result is marked invalid.
      bits |= r.value;
    } else if (side->type == QEL_LVAL_INT) {
      bits |= side->val;
    } else {
      valid = false;  // a string operand without its text
      qel::releaseLval(pc, side);
    }
  }
  return stack_lval{valid ? QEL_LVAL_INT : QEL_LVAL_INVALID, bits};
}

stack_lval qel_generateNot(stack_lval* left, qel_parse_control* pc) {
  qel_comparitor_array* a = lvalArray(pc, *left);
  // An operand without an array, as after a failed leaf, is released and handed back with no
  // report of its own.
  if (a == nullptr) {
    qel::releaseLval(pc, left);
    return *left;
  }
  const qel_global_table& g = glob();
  switch (qel_nestingLevelQelComparitorArray(a, 0)) {
    case 0:
      // Toggling makes a second negation of the same leaf cancel the first. The fresh mark stays,
      // so the leaf can still take a connective.
      a->content[0].relation ^= static_cast<int32_t>(g.op_Not);
      break;
    case 1:
      // A sequence is negated as a whole by a new bracket around it; its entries stay unchanged.
      parenthesize(pc, *left, static_cast<int32_t>(g.op_Not | g.op_And));
      break;
    default:
      qel::parseReport(pc, kParseWarning, "qel_generateNot", 7010, "Incorrect nesting of comparitor array (length %d)\n",
                       static_cast<int>(a->len));
      qel::parseReport(pc, kParseSevere, "qel_generateNot", 7011, "Exit from generateNot expression\n");
      printArray(pc, a);
      qel::releaseLval(pc, left);
  }
  return *left;
}

stack_lval qel_comparitor_merge(stack_lval* left, stack_lval* right, int32_t op, qel_parse_control* pc) {
  const char* o = "qel_comparitor_merge";
  auto failed = [&] {
    qel::releaseLval(pc, left);
    qel::releaseLval(pc, right);
    return kInvalid;
  };
  // One bad side is enough to fail and release both, so a single failed leaf leaves the whole
  // condition without a result.
  if (lvalArray(pc, *left) == nullptr || lvalArray(pc, *right) == nullptr) {
    qel::parseReport(pc, kParseSevere, o, 7012, "Exit from comparitor_merge\n");
    return failed();
  }
  qel::parseReport(pc, kParseFinest, o, 7013, "Merge Expressions\n");
  if (debugHandler(pc, kDebugArrays) != nullptr) {
    printArray(pc, lvalArray(pc, *left));
    fputs("\n", stdout);
    printArray(pc, lvalArray(pc, *right));
    fputs("\n", stdout);
  }
  if (!prepareSide(pc, *left, op, 0x1FFFF, "Parenthesize left side\n", 7014) ||
      !prepareSide(pc, *right, op, QEL_COMP_OP_MASK, "Parenthesize right side\n", 7015))
    return failed();
  // The right entries follow the left ones in the left array's block, grown
  // in place, so that a long chain of merges costs linear time.
  qel_comparitor_array* r = lvalArray(pc, *right);
  qel_comparitor_array* l = lvalArray(pc, *left);
  if (r->len > UINT32_MAX - l->len) memory_problem(QEL_MP_NO_MEMORY);
  uint32_t n = l->len + r->len;
  l = qel::growArray(pc, l, n);
  pc->allocator->entries[left->val].string = l;
  if (r->len != 0) memcpy(l->content + l->len, r->content, r->len * sizeof(qel_comparitor));
  l->len = n;
  // The texts now belong to the left array: the right block goes alone.
  pc->allocator->entries[right->val]._free_entry = freeBlock;
  qel::releaseLval(pc, right);
  stack_lval result = *left;
  qel::parseReport(pc, kParseFiner, o, 7016, "Expressions merged\n");
  return result;
}

void qel_gencomp(stack_lval* left, qel_parse_control* pc) {
  qel_comparitor_array* a = lvalArray(pc, *left);
  // With no array the control's hca is not touched, so a parse can be accepted and still yield
  // nothing.
  if (a == nullptr) {
    qel::releaseLval(pc, left);
    return;
  }
  for (uint32_t i = 0; i < a->len; ++i) {
    int32_t& rel = a->content[i].relation;
    // Negative entries become exactly -1, the closing value. A condition of one leaf was never
    // merged, so this is where it loses its fresh mark.
    rel = rel < 0 ? -1 : rel & ~QEL_COMP_FRESH;
  }
  // The slot still owns the array at this point; qel_handle_comparitors takes it over later.
  pc->hca = a;
}

int qel_comp_parse(void* control) { return Parser(static_cast<qel_parse_control*>(control)).run(); }

qel_comparitor_array* qel_handle_comparitors(InstructionHandle* ih, qel_varstring* superstring) {
  if (superstring == nullptr || qel_glob == nullptr) return nullptr;
  const char* o = "qel_handle_comparitors";
  // The lexer moves the read offset through the text, so it works on a copy and the caller's
  // string keeps its own offset.
  qel_varstring* text = qel_cloneVarString(superstring);
  text->u8val = 0;
  qel_parse_control* pc = qel_createParseControl(ih, 0);
  pc->hvs = text;
  qel::measureText(pc);
  qel::parseReport(pc, kParseFine, o, 7032, "---> PARSE %s\n", text->value);
  int r = qel_comp_parse(pc);
  if (r != 0) qel::parseReport(pc, kParseSevere, o, 7033, "Comparitor structure invalid '%s'\n", text->value);
  qel_deleteVarStringS(text);
  // The text is already freed, so the control must not keep a pointer to it when it is deleted.
  pc->hvs = nullptr;
  // A failed parse hands out nothing, even an array finished before the
  // parser stopped; the control's allocator frees it with the rest.
  qel_comparitor_array* result = r == 0 ? pc->hca : nullptr;
  if (result != nullptr) {
    // The control holds the array's address but not its slot number, so the slot is searched for.
    // Clearing its release operation keeps the array alive when the control is deleted, and the
    // caller becomes the owner.
    for (uint32_t i = 0; i < pc->allocator->used; ++i)
      if (pc->allocator->entries[i].string == result) pc->allocator->entries[i]._free_entry = nullptr;
  }
  qel_deleteParseControl(pc);
  return result;
}

}  // extern "C"
