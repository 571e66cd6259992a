/*
 * Evaluates a text of arithmetic expressions and nested brace lists into a Matrix: a heap of typed
 * elements and an allocator holding their strings. qel_handle_arith sets up the control, Parser
 * pulls tokens from qel_arith_lex, folds each expression at once through qel_arithexpr_merge and
 * appends the result to the heap, and the bracket functions add the list markers. All of them
 * share the control's text, read offset, nesting depth, heap and allocator. The lexer changes the
 * nesting as it reads a brace, so the order of reading tokens and appending elements matters.
 */
#include "encoder/qel_arith.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <climits>
#include <string>

#include "util/qel_memory.h"
#include "encoder/qel_text_reader.h"

namespace {

constexpr uint32_t kHeapSlots = 10;
// The generated parser's state stack may grow to this many entries.
constexpr int kMaxStates = 10000;

using qel::kParseFinest;
using qel::kParseSevere;
using qel::kParseWarning;

// Control characters count as space. Bytes from 128 up are neither space nor part of a word, so
// they reach the parser as tokens that no rule takes.
bool isSpace(int c) { return c < 128 && (isspace(c) || iscntrl(c)); }
bool isWordChar(int c) { return c == '.' || c == '_' || (c < 128 && isalnum(c)); }

qel_varstring* newString() {
  qel_varstring* s = qel_createVarString(4);
  s->type = QEL_VS_STRING;
  return s;
}

// The number a word of digits gives: a signed 32-bit value saturated at its
// bounds, read up to the first character that is not a digit of the base.
int64_t wordNumber(const std::string& w) {
  int base = w.size() > 1 && w[0] == '0' && (w[1] == 'x' || w[1] == 'X') ? 16 : 10;
  const char* p = w.c_str() + (base == 16 ? 2 : 0);
  int64_t v = 0;
  for (; *p != '\0'; ++p) {
    int d;
    if (*p >= '0' && *p <= '9')
      d = *p - '0';
    else if (base == 16 && isxdigit(static_cast<unsigned char>(*p)))
      d = tolower(static_cast<unsigned char>(*p)) - 'a' + 10;
    else
      break;
    v = v * base + d;
    // Checking after each digit also keeps the 64-bit value from overflowing on long input. For
    // example, 0x1F gives 31, 12.5 gives 12 and 9999999999 gives INT32_MAX.
    if (v > INT32_MAX) return INT32_MAX;
  }
  return v;
}

// The element that the heap's entry i points to.
qel_heap_element* element(Dictionary* heap, uint32_t i) { return static_cast<qel_heap_element*>(heap->entries[i].string); }

// Adds an element at the end of the heap, whose dictionary entries carry element pointers in their
// string field. The heap is created with the first element, so it stays null for a text without
// values. Adding may replace the dictionary, so callers must read pc->heap again afterwards.
void appendElement(qel_parse_control* pc, int32_t adm, uint32_t first, int64_t val) {
  auto* e = static_cast<qel_heap_element*>(qel::mallocOrDie(sizeof(qel_heap_element)));
  *e = qel_heap_element{};
  e->type = first;
  e->adm = adm;
  e->val = val;
  if (pc->heap == nullptr) pc->heap = qel_create_dicti(kHeapSlots);
  pc->heap = qel_add_refentry(pc->heap, e);
}

void debugPrint(qel_parse_control* pc) {
  qel_trace_handler* h = qel::parseHandler(pc);
  if (h != nullptr && h->debug != 0) {
    Matrix m{pc->heap, pc->allocator};
    qel_printMatrix(&m, h);
  }
}

struct ParseFailure {
  int code;
};

// A recursive-descent form of the LALR(1) grammar that runs each action at
// the moment the generated parser reduces its rule: a list item's value is
// added after the token following it has been read, a brace list is closed
// right after its '}' has been read.
class Parser {
 public:
  explicit Parser(qel_parse_control* pc) : pc_(pc) {}

  // Gives 0 on success, 1 for a syntax error and 2 when the nesting is too deep. An empty text
  // succeeds with nothing appended. Failures are thrown from any depth and caught here, so they do
  // not leave the parser.
  int run() {
    try {
      advance();
      if (tok_ != 0) {
        list();
        if (tok_ != 0) fail(1);
      }
      return 0;
    } catch (const ParseFailure& f) {
      pc_->position = tokPos_;  // where the parse stopped
      qel_arith_error(f.code == 2 ? "parser stack overflow" : "parse error");
      return f.code;
    }
  }

 private:
  [[noreturn]] static void fail(int code) { throw ParseFailure{code}; }

  void advance() {
    tok_ = qel_arith_lex(&lval_, pc_);
    tokPos_ = pc_->position;
  }

  // Counts the entries a generated parser would hold, which also bounds the recursion here: 9999
  // open parentheses reach the limit of 10000, and one more fails. Lists and operator chains give
  // their entries back after each step, so their length is not limited.
  void push(int n) {
    states_ += n;
    if (states_ > kMaxStates) fail(2);
  }

  void list() {
    item();
    while (tok_ == ',') {
      push(2);
      advance();
      item();
      qel_parse_debug(20, pc_);
      states_ -= 2;
    }
  }

  void item() {
    if (tok_ == '{') {
      push(1);
      advance();
      if (tok_ == '}') {
        qel_bracketHeapEmpty(pc_);
        qel_parse_debug(22, pc_);
      } else {
        list();
        if (tok_ != '}') fail(1);
        qel_bracketHeap(pc_);
        qel_parse_debug(21, pc_);
      }
      states_ -= 1;
      // The list must be bracketed before this read. In "{{1}}" the next token is the outer '}',
      // which would lower the nesting from 1 to 0 and put the inner markers at the wrong depth.
      advance();
      return;
    }
    // The token after the value has been read when expr returns. If it is '}', the nesting is
    // already one lower than the value's own depth, which qel_bracketHeap puts right for the last
    // value.
    stack_lval v = expr(1);
    qel_addToHeap(v, pc_);
    qel_parse_debug(19, pc_);
  }

  // A higher number binds tighter, and '&' stands above '+', unlike in C: 4 + 1 & 1 is 4 + (1 & 1)
  // = 5. Tokens that are no operator give 0, which ends an expression.
  static int precedence(int t) {
    switch (t) {
      case '=': case '<': case '>': return 1;
      case '|': return 2;
      case '+': case '-': return 3;
      case '&': return 4;
      case '*': case '/': return 5;
      default: return 0;
    }
  }

  static int mergeStep(int op) {
    switch (op) {
      case '*': return 11;
      case '/': return 12;
      case '+': return 13;
      case '-': return 14;
      case '&': return 15;
      case '|': return 16;
      default: return -1;  // comparisons have no step text
    }
  }

  // Precedence climbing: the right operand takes only operators that bind tighter than the current
  // one. So 2 + 3 * 4 gives 14, and 10 - 3 - 2 groups from the left and gives 5.
  stack_lval expr(int minPrec) {
    stack_lval left = primary();
    for (int p; (p = precedence(tok_)) >= minPrec && p > 0;) {
      int op = tok_;
      int64_t opPos = tokPos_;
      push(2);
      advance();
      stack_lval right = expr(p + 1);
      states_ -= 2;
      qel_printleft(left, pc_);
      qel_printleft(right, pc_);
      // Reading the right operand moved the position on, so it is set back to the operator for the
      // messages of the merge.
      pc_->position = opPos;
      left = qel_arithexpr_merge(left, right, op, pc_);
      qel_parse_debug(mergeStep(op), pc_);
    }
    return left;
  }

  // Takes a constant or a parenthesised expression. There is no rule for a sign, so a leading '-'
  // is a parse error.
  stack_lval primary() {
    if (tok_ == QEL_ARITH_CONSTANT) {
      stack_lval v = lval_;
      qel_printleft(v, pc_);
      qel_parse_debug(10, pc_);
      advance();
      return v;
    }
    if (tok_ != '(') fail(1);
    push(1);
    advance();
    stack_lval v = expr(1);
    if (tok_ != ')') fail(1);
    states_ -= 1;
    qel_printleft(v, pc_);
    qel_parse_debug(17, pc_);
    advance();
    return v;
  }

  qel_parse_control* pc_;
  int tok_ = 0;
  int64_t tokPos_ = 0;  // where the current token starts
  stack_lval lval_{};
  int states_ = 1;
};

}  // namespace

extern "C" {

// Reads the next token, with the text's u8val serving as the read offset. The position is set to
// the token's first character, which nextChar has already stepped over, or to the end of the text.
int qel_arith_lex(stack_lval* lvalp, void* control) {
  auto* pc = static_cast<qel_parse_control*>(control);
  qel_varstring* t = pc->hvs;
  int c;
  do {
    c = qel::nextChar(pc);
  } while (c >= 0 && isSpace(c));
  pc->position = c >= 0 ? t->u8val - 1 : t->u8val;
  if (c < 0) return 0;
  if (c == '\'') {
    qel_varstring* s = newString();
    int64_t at = t->u8val;
    const char* rest = t->value + at;
    int64_t left = pc->length >= 0 ? pc->length - at : static_cast<int64_t>(strlen(rest));
    int32_t close = qel_extract_string(rest, static_cast<int32_t>(left), &s);
    if (close >= 0) {
      // The result counts from the character after the opening quote, so one more steps over the
      // closing quote. For 'ab'+1 the offset becomes 1 + 2 + 1 = 4, at the plus sign.
      t->u8val = at + close + 1;
    } else {
      s->value[0] = '\0';  // no closing quote: an empty string, lexing goes on after the quote
    }
    s->type = QEL_VS_STRING;
    qel::storeString(pc, s, lvalp);
    return QEL_ARITH_CONSTANT;
  }
  if (isWordChar(c)) {
    std::string w(1, static_cast<char>(c));
    for (;;) {
      int n = qel::nextChar(pc);
      if (n < 0) break;
      if (!isWordChar(n)) {
        // The character that ended the word belongs to the next token.
        qel::backChar(pc);
        break;
      }
      w += static_cast<char>(n);
    }
    if (isdigit(static_cast<unsigned char>(w[0]))) {
      lvalp->type = QEL_LVAL_INT;
      lvalp->val = wordNumber(w);
      return QEL_ARITH_CONSTANT;
    }
    qel_varstring* s = qel_addString2VarString(nullptr, newString(), w.c_str());
    s->type = QEL_VS_STRING;
    qel::storeString(pc, s, lvalp);
    // Only a dotted word names a variable. Any other word gives 0, the same code as the end of the
    // text, so the parser stops there.
    if (w.find('.') == std::string::npos) return 0;
    *lvalp = qel_getvar(*lvalp, pc);
    return lvalp->type != QEL_LVAL_INVALID ? QEL_ARITH_CONSTANT : 0;
  }
  switch (c) {
    case '{': ++pc->nesting; return c;
    case '}': --pc->nesting; return c;
    default: return c;
  }
}

// Replaces a variable's name with its value. A number gives up the name's slot, while a string's
// text is written into that same slot, so the index in left stays valid. An undefined variable
// becomes 0 if the control accepts that; otherwise the name is released and the lexer tests the
// type for QEL_LVAL_INVALID.
stack_lval qel_getvar(stack_lval left, qel_parse_control* pc) {
  qel_varstring* name = qel::lvalString(pc, left);
  if (name == nullptr) {
    qel::releaseLval(pc, &left);
    return left;
  }
  const char* o = "qel_getvar";
  qel::parseReport(pc, kParseFinest, o, 7007, "GetVar %s\n", name->value);
  InstructionHandle* ih = pc->ih;
  qel_anyvar* v = qel_getAnyVar(ih, name);
  if (v == nullptr) {
    qel::parseReport(pc, kParseWarning, o, 7036, "Undefined variable %s\n", name->value);
    qel::releaseLval(pc, &left);
    if (pc->accept_undefd_vars != 0) left = stack_lval{QEL_LVAL_INT, 0};
    return left;
  }
  uint32_t kind = v->type & QEL_VS_KIND_MASK;
  if (kind == QEL_VS_NUMBER) {
    qel::releaseLval(pc, &left);
    left = stack_lval{QEL_LVAL_INT, v->u8val};
  } else if (kind == QEL_VS_STRING) {
    int valid = 0;
    const char* text = qel_refString(ih, v, &valid);
    // Copied before the name's buffer is emptied and refilled. The slot is then set again, since
    // appending may return another string.
    std::string copy = text != nullptr ? text : "";
    name->value[0] = '\0';
    pc->allocator->entries[left.val].string = qel_addString2VarString(nullptr, name, copy.c_str());
  } else {
    qel::releaseLval(pc, &left);
    qel::parseReport(pc, kParseWarning, o, 7037, "Undefined variable %x\n", v->type);
  }
  qel_deleteAnyVar(v);
  return left;
}

// Consumes both operands: the result either reuses left or both are released. A wrong type or
// operator is only reported, so the parse goes on with what is returned and can still succeed.
stack_lval qel_arithexpr_merge(stack_lval left, stack_lval right, int op, qel_parse_control* pc) {
  const char* o = "qel_arithexpr_merge";
  if (left.type == QEL_LVAL_INT && right.type == QEL_LVAL_INT) {
    // Wrapping arithmetic on the 64-bit values.
    auto a = static_cast<uint64_t>(left.val), b = static_cast<uint64_t>(right.val);
    switch (op) {
      case '+': left.val = static_cast<int64_t>(a + b); break;
      case '-': left.val = static_cast<int64_t>(a - b); break;
      case '*': left.val = static_cast<int64_t>(a * b); break;
      case '/':
        // Division by zero gives 0; INT64_MIN / -1 wraps to INT64_MIN.
        if (right.val == 0)
          left.val = 0;
        else if (right.val == -1)
          left.val = static_cast<int64_t>(0 - a);
        else
          left.val = left.val / right.val;
        break;
      case '&': left.val = left.val & right.val; break;
      case '|': left.val = left.val | right.val; break;
      case '=': left.val = left.val == right.val ? 1 : 0; break;
      case '<': left.val = left.val < right.val ? 1 : 0; break;
      case '>': left.val = left.val > right.val ? 1 : 0; break;
      default:
        qel::parseReport(pc, kParseSevere, o, 7038, "Unknown arith operator %x\n", static_cast<unsigned>(op));
        left = stack_lval{QEL_LVAL_INVALID, 0};
    }
    return left;
  }
  if (left.type == QEL_LVAL_STRING && right.type == QEL_LVAL_STRING) {
    qel_varstring* l = qel::lvalString(pc, left);
    qel_varstring* r = qel::lvalString(pc, right);
    if (l != nullptr && r != nullptr && op == '+') {
      std::string add = r->value;
      pc->allocator->entries[left.val].string = qel_addString2VarString(nullptr, l, add.c_str());
      qel::releaseLval(pc, &right);
      return left;
    }
    if (l != nullptr && r != nullptr && op == '=') {
      int cmp = qel_cmpVarVarString(l, r);
      qel::releaseLval(pc, &left);
      qel::releaseLval(pc, &right);
      return stack_lval{QEL_LVAL_INT, cmp};
    }
    qel::parseReport(pc, kParseSevere, o, 7040, "Invalid string operator %x\n", static_cast<unsigned>(op));
  } else if (left.type == right.type) {
    qel::parseReport(pc, kParseSevere, o, 7042, "Invalid operands, left type %x, right type %x\n",
                     static_cast<unsigned>(left.type), static_cast<unsigned>(right.type));
  } else {
    qel::parseReport(pc, kParseSevere, o, 7041, "Operands are of different type, left %x, right %x\n",
                     static_cast<unsigned>(left.type), static_cast<unsigned>(right.type));
  }
  qel::releaseLval(pc, &left);
  qel::releaseLval(pc, &right);
  return left;
}

stack_lval qel_addToHeap(stack_lval left, qel_parse_control* pc) {
  qel::parseReport(pc, kParseFinest, "qel_addToHeap", 7044, "Add to Heap\n");
  appendElement(pc, 0, static_cast<uint32_t>(left.type), left.val);
  // The element just added is the last one. It gets the current depth so that qel_bracketHeap can
  // tell its list from the lists around it.
  qel_ele_set_nesting(element(pc->heap, pc->heap->used - 1), pc->nesting);
  debugPrint(pc);
  return left;
}

void qel_bracketHeapEmpty(qel_parse_control* pc) {
  qel::parseReport(pc, kParseFinest, "qel_bracketHeapEmpty", 7048, "Bracket Heap Empty\n");
  appendElement(pc, QEL_HEAP_EMPTY_GROUP, pc->nesting, 0);
  debugPrint(pc);
}

// Closes the list whose '}' was just read: walks back over the heap to find its first element and
// count its direct members, then puts a marker with that count in front and a closing marker
// behind. For "{1,2}" the heap 1, 2 becomes open(2), 1, 2, close.
void qel_bracketHeap(qel_parse_control* pc) {
  const char* o = "qel_bracketHeap";
  qel::parseReport(pc, kParseFinest, o, 7047, "Bracket Heap\n");
  Dictionary* heap = pc->heap;
  uint32_t used = heap != nullptr ? heap->used : 0;
  uint32_t level = 0;
  if (used > 0) {
    qel_heap_element* last = element(heap, used - 1);
    // The last value was added after '}' had lowered the nesting, so it is lifted back to the
    // depth of its list. A closing marker was added before that read and is already right.
    if (last->adm != QEL_HEAP_CLOSE) qel_ele_inc_nesting(last);
    level = qel_ele_get_nesting(last);
  }
  qel::parseReport(pc, kParseFinest, o, 7049, "Bracket Heap Nesting %d\n", static_cast<int>(level));
  int32_t count = 0;
  bool closing = false;
  uint32_t start = 0;  // first element of the list
  for (uint32_t i = used; i-- > 0;) {
    qel_heap_element* e = element(heap, i);
    if (e->adm == QEL_HEAP_CLOSE) {
      closing = true;
      continue;
    }
    uint32_t n = qel_ele_get_nesting(e);
    if (n < level) {
      start = i + 1;
      break;
    }
    if (e->adm == QEL_HEAP_EMPTY_GROUP) {
      // A nested list counts once, at its opening marker or as an empty group; its closing marker
      // and deeper values add nothing.
      if (n == level) ++count;
    } else if (e->adm > 0) {
      if (n == level) ++count;
      closing = false;
    } else if (n > level) {
      closing = false;
    } else if (!closing) {
      ++count;
    } else {
      // The list starts after the closing element that follows this value.
      start = i + 1;
      while (start < used && element(heap, start)->adm != QEL_HEAP_CLOSE) ++start;
      ++start;
      break;
    }
  }
  // The search for a closing marker can run one past the end.
  if (start > used) start = used;
  appendElement(pc, count, pc->nesting, 0);
  appendElement(pc, QEL_HEAP_CLOSE, pc->nesting, 0);
  heap = pc->heap;
  // The opening marker was appended second to last. Moving the entries between start and there up
  // by one frees its place at the front of the list.
  uint32_t open = heap->used - 2;
  DictEntry opening = heap->entries[open];
  for (uint32_t i = open; i > start; --i) qel_copy_entry(heap, i, i - 1);
  qel_copy_entryI(heap, start, opening);
  debugPrint(pc);
}

int qel_arith_parse(void* control) { return Parser(static_cast<qel_parse_control*>(control)).run(); }

Matrix qel_handle_arith(InstructionHandle* ih, qel_varstring** text, int accept_undefd_vars) {
  if (text == nullptr || *text == nullptr) return Matrix{nullptr, nullptr};
  qel_parse_control* pc = qel_createParseControl(ih, accept_undefd_vars);
  qel_varstring* t = *text;
  t->u8val = 0;
  // The clone is what the lexer reads and is released after the parse. The text has to be in place
  // before it is measured.
  pc->hvs = qel_cloneVarString(t);
  qel::measureText(pc);
  int r = qel_arith_parse(pc);
  if (r != 0)
    qel::parseReport(pc, kParseSevere, "qel_handle_arith", 7035, "Arithmetic expression invalid '%s'\n", t->value);
  qel_deleteVarStringS(pc->hvs);
  pc->hvs = nullptr;
  if (r != 0) {
    qel_freeMatrix(pc->heap, pc->allocator);
    // The strings are already freed, so the control must not release them again.
    pc->allocator = nullptr;
    qel_deleteParseControl(pc);
    return Matrix{nullptr, nullptr};
  }
  // The text is emptied only on success; after a failure the caller still has it.
  if (t->type == QEL_VS_NUMBER || t->type == QEL_VS_STRING) t->value[0] = '\0';
  Matrix m{pc->heap, pc->allocator};
  qel_printMatrix(&m, qel::parseHandler(pc));
  // The returned matrix now owns the strings, so they are taken from the control before it is
  // deleted.
  pc->allocator = nullptr;
  qel_deleteParseControl(pc);
  return m;
}

// Writes a value back into the control's text. A number goes into u8val, which is also the read
// offset, so the text must not be read on from there.
void qel_genarith(stack_lval left, qel_parse_control* pc) {
  qel_varstring* t = pc->hvs;
  if (t == nullptr) return;
  t->value[0] = '\0';
  pc->length = -1;  // the text changes
  if (left.type == QEL_LVAL_INT) {
    t->type = QEL_VS_NUMBER;
    t->u8val = left.val;
  } else if (qel_varstring* s = qel::lvalString(pc, left)) {
    pc->hvs = qel_addString2VarString(nullptr, t, s->value);
    pc->hvs->type = QEL_VS_STRING;
  }
}

stack_lval qel_generateMinus(stack_lval left, qel_parse_control* pc) {
  if (left.type == QEL_LVAL_INT) {
    // Negating as unsigned makes INT64_MIN wrap to itself instead of overflowing.
    left.val = static_cast<int64_t>(0 - static_cast<uint64_t>(left.val));
    return left;
  }
  qel::parseReport(pc, kParseSevere, "qel_generateMinus", 7043, "Invalid '-' operator in string expression\n");
  qel::releaseLval(pc, &left);
  return left;
}

// Looks up the variable named by left and releases the name in either case; a value that is no
// string gives a zeroed result.
qel_int qel_getintvar(stack_lval left, qel_parse_control* pc) {
  qel_int r{};
  if (qel_varstring* name = qel::lvalString(pc, left)) {
    qel::parseReport(pc, kParseFinest, "qel_getintvar", 7007, "GetVar %s\n", name->value);
    r = qel_getIntVar(pc->ih, nullptr, name);
  }
  qel::releaseLval(pc, &left);
  return r;
}

void qel_printHeap(qel_parse_control* pc) {
  if (pc == nullptr || pc->heap == nullptr) return;
  Matrix m{pc->heap, pc->allocator};
  qel_printMatrix(&m, qel::parseHandler(pc));
}

}  // extern "C"
