// Values of the command text: numbers, quoted texts, constants of the global
// pool, user variables and stems; and the setters of user variables.
#include <ctype.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "util/qel_catalog.h"
#include "encoder/qel_encoder.h"
#include "encoder/qel_encpool.h"
#include "util/qel_memory.h"

namespace {

// A type word also carries flag bits such as QEL_ANY_REF, so a kind is compared only after this
// mask has been applied.
constexpr uint32_t kKindMask = 0xFFFF;
// qel_getVar sets this bit in the type of an entry found in the user pool, and qel_getAnyVar
// copies it into the index of the reference. qel_refString picks the pool by QEL_REF_USER in that
// index, so the two constants have to name the same bit.
constexpr uint32_t kUserFound = 0x80000000u;
constexpr uint32_t kMaxStem = 99;
constexpr uint32_t kPendingSlots = 20;

// The case of the prefix does not matter, and a null name gives false. Callers then look the name
// up from its fifth character on.
bool userName(const char* name) { return name != nullptr && strncasecmp(name, "usr.", 4) == 0; }

// The number of the n characters at t (no zero byte among them).
uint32_t parseNumber(const char* t, size_t n) {
  const char* const end = t + n;
  uint32_t v = 0;
  // Only the second character decides for hexadecimal: "0x1F" gives 31. A bare "0x" is too short,
  // so it goes to the decimal branch and gives 0.
  if (n > 2 && (t[1] == 'x' || t[1] == 'X')) {
    // Reading stops at the first character that is no hex digit. Longer numbers wrap at 32 bits,
    // so "0x123456789" leaves 0x23456789.
    for (const char* p = t + 2; p < end && isxdigit(static_cast<unsigned char>(*p)); ++p)
      v = v * 16 + static_cast<uint32_t>(isdigit(static_cast<unsigned char>(*p)) ? *p - '0' : (tolower(*p) - 'a' + 10));
    return v;
  }
  const char* p = t;
  bool negative = false;
  if (p < end && (*p == '-' || *p == '+')) negative = *p++ == '-';
  // Trailing characters end the number without a report: "12ab" gives 12, and a sign alone gives
  // 0. Too large a value wraps modulo 2^32.
  for (; p < end && isdigit(static_cast<unsigned char>(*p)); ++p) v = v * 10 + static_cast<uint32_t>(*p - '0');
  // Negating in unsigned arithmetic avoids signed overflow: "-5" becomes 0xFFFFFFFB, which callers
  // cast to int32_t to get -5 back.
  return negative ? 0u - v : v;
}
uint32_t parseNumber(const char* t) { return parseNumber(t, strlen(t)); }

// Lets messages and setters take a null token as an empty text.
const char* text(const qel_varstring* s) { return s != nullptr ? s->value : ""; }

// The message of abort_variable_operation's code.
const char* variableProblem(int code) {
  switch (code) {
    case -1: return qel::catfmt(5, 5001, "QEL_VAR: operation not valid\n");
    case -2: return qel::catfmt(5, 5002, "QEL_VAR: type mismatch\n");
    case -3: return qel::catfmt(5, 5003, "QEL_VAR: stem variable missing\n");
    case -4: return qel::catfmt(5, 5004, "QEL_VAR: array counter missing\n");
    case -5: return qel::catfmt(5, 5005, "QEL_VAR: variable not defined\n");
    case -6: return qel::catfmt(5, 5006, "QEL_VAR: no string\n");
    default: return qel::catfmt(5, 5007, "QEL_VAR: unknown problem\n");
  }
}

// A diagnostic about the value just read, named by the token's place.
template <typename... A>
void valueReport(InstructionHandle* ih, qel::EncLevel level, const char* origin, int set, int number,
                 const char* dflt, A... args) {
  qel::encReportAt(ih, level, origin, qel::tokenPlace(ih), set, number, dflt, args...);
}

}  // namespace

namespace qel {
// Despite its name this only prints the message and returns, so the caller must still give up and
// hand back its own failure value. With a handle the message starts with the token's place;
// without one it goes out bare.
void abortVariableOperation(InstructionHandle* ih, int code) {
  if (ih == nullptr) {
    abort_variable_operation(code);
    return;
  }
  fprintf(stderr, "%s%s", placeText(ih, tokenPlace(ih)).c_str(), variableProblem(code));
}

namespace {
// literal's body; length() gives the text's length when it is needed.
template <typename Length>
uint32_t literalOf(const qel_varstring* token, Length length, qel::Literal* out) {
  // A token that is not a reference reads as its own text (qel_refString).
  if (token == nullptr || (token->type & QEL_ANY_REF) != 0 || (token->type & kKindMask) != QEL_VS_STRING) return 0;
  const char* t = token->value;
  // The first character alone decides the kind: a digit or sign makes a number, a quote a text,
  // and anything else, an empty token included, is no literal.
  char c = t[0];
  if (isdigit(static_cast<unsigned char>(c)) || c == '-' || c == '+') {
    out->number = static_cast<int32_t>(parseNumber(t));
    return QEL_VS_NUMBER;
  }
  if (c == '\'') {
    // Only a quoted text needs its length, so numbers and words cost no strlen. For 'abc' with its
    // quotes n is 5, and the body is the 3 characters from t + 1; two quotes alone give an empty
    // text.
    size_t n = length(t);
    // The text points into the token and is not zero-terminated at its end, as the closing quote
    // follows. Readers must go by len, and must copy it before the token buffer is reused.
    out->text = n > 2 ? t + 1 : "";
    out->len = n > 2 ? n - 2 : 0;
    return QEL_VS_STRING;
  }
  return 0;
}
}  // namespace

int32_t numberOf(const char* p, size_t n) { return static_cast<int32_t>(parseNumber(p, n)); }

uint32_t literal(const qel_varstring* token, Literal* out) {
  return literalOf(token, [](const char* t) { return strlen(t); }, out);
}
// For callers that already know the token's length; n must count the quotes too, as strlen would.
uint32_t literal(const qel_varstring* token, size_t n, Literal* out) {
  return literalOf(token, [n](const char*) { return n; }, out);
}
}  // namespace qel

extern "C" {

void abort_variable_operation(int code) { fputs(variableProblem(code), stderr); }

uint32_t _qel_getVar(const char* name, VarRef* ref) { return _qel_my_getVar(name, ref); }

VarEntry* qel_getVar(InstructionHandle* ih, const char* name, VarRef* ref) {
  VarRef r{-1, -1};
  // The global pool is searched first, so a global name hides a user variable of the same full
  // name.
  VarEntry* e = qel_hash_searchv(var_htab, name, nullptr, 0, 0, _FIND, &r);
  if (e == nullptr && ih != nullptr && ih->uservar != 0 && ih->usrPool != nullptr && userName(name)) {
    // The user pool keeps its names without the prefix: "usr.count" is looked up as "count".
    e = qel_hash_searchv(ih->usrPool, name + 4, nullptr, 0, 0, _FIND, &r);
    // The mark is written into the entry itself and stays there, so code that reads the type of an
    // entry has to mask it.
    if (e != nullptr) e->type = static_cast<int32_t>(static_cast<uint32_t>(e->type) | kUserFound);
  }
  if (e == nullptr) r = VarRef{-1, -1};
  if (ref != nullptr) *ref = r;
  return e;
}

// Gives a borrowed pointer, into the value itself or into the pool entry it refers to, so it must
// not be freed and lasts no longer than its owner. *valid becomes -1 on success and 0 otherwise.
const char* qel_refString(InstructionHandle* ih, qel_anyvar* value, int* valid) {
  if (valid != nullptr) *valid = 0;
  if (value == nullptr) return nullptr;
  const char* out = nullptr;
  if ((value->type & QEL_ANY_REF) == 0) {
    if ((value->type & kKindMask) == QEL_VS_STRING) out = value->value;
  } else {
    VarRef r = value->Ref;
    bool user = (static_cast<uint32_t>(r.index) & QEL_REF_USER) != 0;
    // The pool flag is no part of the real index and must be cleared before the lookup.
    r.index = static_cast<int32_t>(static_cast<uint32_t>(r.index) & ~QEL_REF_USER);
    VarEntry* e = qel_hash_get(user ? (ih != nullptr ? ih->usrPool : nullptr) : var_htab, r);
    // A user entry must be of the string kind to read as text, while a global entry of any kind
    // gives its qualifier. An entry without a qualifier reads as empty, which still counts as
    // valid.
    if (e != nullptr && (!user || (static_cast<uint32_t>(e->type) & kKindMask) == QEL_VS_STRING))
      out = e->qual != nullptr ? e->qual->value : "";
  }
  if (out != nullptr && valid != nullptr) *valid = -1;
  return out;
}

// Turns a token into a new value that the caller frees with qel_deleteAnyVar. Literals are tried
// first, then the token's text as a variable name; null means that the token is empty or names
// nothing known, which lets callers go on to try it as a stem.
qel_anyvar* qel_getAnyVar(InstructionHandle* ih, qel_varstring* token) {
  if (token == nullptr || token->value[0] == '\0') return nullptr;
  qel::Literal lit;
  switch (qel::literal(token, &lit)) {
    case QEL_VS_NUMBER: return qel_createAnyVar(QEL_VS_NUMBER, 0, lit.number, nullptr, nullptr);
    case QEL_VS_STRING: {
      // The copy supplies the zero byte that the literal's body lacks; the size passed below
      // counts that byte.
      std::string inner(lit.text, lit.len);
      return qel_createAnyVar(QEL_VS_STRING, static_cast<int32_t>(inner.size() + 1), 0, inner.c_str(), nullptr);
    }
    default: break;
  }
  // A reference reads as its variable's text, which may itself be a literal.
  int valid = 0;
  const char* t = qel_refString(ih, token, &valid);
  if (t == nullptr) return nullptr;
  char c = t[0];
  if (isdigit(static_cast<unsigned char>(c)) || c == '-' || c == '+')
    return qel_createAnyVar(QEL_VS_NUMBER, 0, static_cast<int32_t>(parseNumber(t)), nullptr, nullptr);
  if (c == '\'') {
    size_t n = strlen(t);
    std::string inner = n > 2 ? std::string(t + 1, n - 2) : std::string();
    return qel_createAnyVar(QEL_VS_STRING, static_cast<int32_t>(inner.size() + 1), 0, inner.c_str(), nullptr);
  }
  // Trailing blanks would make the lookup miss, so they are cut from a copy and the token keeps
  // its text.
  std::string name = t;
  while (!name.empty() && name.back() == ' ') name.pop_back();
  VarRef r;
  VarEntry* e = qel_getVar(ih, name.c_str(), &r);
  if (e == nullptr) {
    qel::encReport(ih, qel::kEncFiner, "qel_getAnyVar", 5, 5206, "Invalid Variable '%s' ?\n", t);
    return nullptr;
  }
  uint32_t kind = static_cast<uint32_t>(e->type) & kKindMask;
  // A number is copied out of the entry here, so later changes to the variable do not reach this
  // value.
  if (kind == QEL_VS_NUMBER) {
    qel_anyvar* v = qel_createAnyVar(QEL_VS_NUMBER, 0, 0, nullptr, nullptr);
    v->u8val = static_cast<int64_t>(e->value);
    v->type = QEL_VS_NUMBER | QEL_ANY_FROM_VAR;
    return v;
  }
  // Any other kind becomes a reference: no text is copied, and qel_refString fetches it from the
  // pool when asked. The value therefore shows the variable's text at that later time.
  qel_anyvar* v = qel_createAnyVar(QEL_VS_STRING, 4, 0, nullptr, nullptr);
  v->type = kind | QEL_ANY_REF | QEL_ANY_FROM_VAR;
  r.index = static_cast<int32_t>(static_cast<uint32_t>(r.index) | (static_cast<uint32_t>(e->type) & kUserFound));
  v->Ref = r;
  return v;
}

int32_t qel_getArrayCounterVar(InstructionHandle* ih, qel_varstring* token) {
  if (qel_anyvar* v = qel_getAnyVar(ih, token)) {
    int32_t n = static_cast<int32_t>(v->u8val);
    // A literal text has no count, so it gives 0.
    if ((v->type & kKindMask) == QEL_VS_STRING && (v->type & QEL_ANY_REF) == 0) n = 0;
    qel_deleteAnyVar(v);
    qel::encReport(ih, qel::kEncFiner, "qel_getArrayCounterVar", 5, 5204, "Array Counter is %d\n", n);
    return n;
  }
  int valid = 0;
  const char* s = qel_refString(ih, token, &valid);
  if (s == nullptr) {
    valueReport(ih, qel::kEncSevere, "qel_getArrayCounterVar", 5, 5210, "Error in Variable %s\n", "");
    qel::abortVariableOperation(ih, -3);
    return -1;
  }
  std::string stem = s;  // the token buffer is reused below
  qel::encReport(ih, qel::kEncFiner, "qel_getArrayCounterVar", 5, 5201, "stem variable %s, len %x\n", stem.c_str(),
                 static_cast<unsigned>(stem.size()));
  if (ih->varheap == nullptr) ih->varheap = qel_create_dicti(kPendingSlots);
  std::string zero = stem + ".0";
  VarEntry* e = qel_getVar(ih, zero.c_str(), nullptr);
  if (e == nullptr) {
    valueReport(ih, qel::kEncSevere, "qel_getArrayCounterVar", 5, 5210, "Error in Variable %s\n", zero.c_str());
    qel::abortVariableOperation(ih, -4);
    return -1;
  }
  uint32_t n = e->value;
  qel::encReport(ih, qel::kEncFinest, "qel_getArrayCounterVar", 5, 5202, "Variable %s contains %d entries\n",
                 stem.c_str(), static_cast<int>(n));
  if (n > kMaxStem) {
    valueReport(ih, qel::kEncWarning, "qel_getArrayCounterVar", 0, 0,
                   "Variable with more than 99 entries are not supported %s\n", stem.c_str());
    n = kMaxStem;
  }
  // qel_NextToken takes pending entries from the end, so queuing downwards makes them come out
  // upwards. With a.0 = 3 the names go in as a.3, a.2, a.1 and are read as a.1, a.2, a.3. A count
  // of 0 queues nothing. The heap is assigned back because adding may return another one.
  for (uint32_t i = n; i >= 1; --i) ih->varheap = qel_add_entry(ih->varheap, (stem + "." + std::to_string(i)).c_str());
  qel::encReport(ih, qel::kEncFiner, "qel_getArrayCounterVar", 5, 5204, "Array Counter is %d\n", static_cast<int>(n));
  return static_cast<int32_t>(n);
}

// The variable a token names. A token that names none but an array counter
// was just set up from: the next token (of the kind given) names it; token
// then moves to it. Null, reported, when neither does.
static qel_anyvar* resolveVariable(InstructionHandle* ih, InputStream* is, qel_varstring*& token, int nextKind,
                                   const char* szRoutine, int nMsg, const char* szDefault) {
  qel_anyvar* v = qel_getAnyVar(ih, token);
  if (v != nullptr) return v;
  std::string t = text(token);
  // Reached only when the token has no value, so the stem path runs and a negative result is a
  // failure, not a negative literal.
  if (qel_getArrayCounterVar(ih, token) < 0) {
    valueReport(ih, qel::kEncSevere, szRoutine, 5, nMsg, szDefault, t.c_str());
    return nullptr;
  }
  // With elements queued this yields the first one and leaves the rest for later calls; with a
  // count of 0 the token comes from the input. A null result passes through qel_getAnyVar and
  // text() below.
  qel_varstring* next = qel_NextToken(is, ih, nextKind, 0);
  v = qel_getAnyVar(ih, next);
  if (v == nullptr) {
    valueReport(ih, qel::kEncSevere, szRoutine, 5, nMsg, szDefault, text(next));
    qel::abortVariableOperation(ih, -5);
    return nullptr;
  }
  // The caller's token moves too, so its later messages name the element and not the stem.
  token = next;
  return v;
}

qel_int qel_getIntVar(InstructionHandle* ih, InputStream* is, qel_varstring* token) {
  // The second member stays 0 until a number has been read, which lets callers tell a failure from
  // a real 0.
  qel_int out{0, 0};
  qel_anyvar* v = resolveVariable(ih, is, token, 1, "qel_getIntVar", 5213, "Integer variable %s invalid - abort encoding\n");
  if (v == nullptr) return out;
  if ((v->type & kKindMask) == QEL_VS_NUMBER) {
    out = qel_int{v->u8val, 1};
  } else {
    valueReport(ih, qel::kEncSevere, "qel_getIntVar", 5, 5200, "Invalid variable type %x, %s - abort encoding\n",
                   v->type, text(token));
    qel::abortVariableOperation(ih, -2);
  }
  qel_deleteAnyVar(v);
  return out;
}

qel_anyvar* qel_getStrVar(InstructionHandle* ih, InputStream* is, qel_varstring* token) {
  qel_anyvar* v = resolveVariable(ih, is, token, 3, "qel_getStrVar", 5214, "String variable %s invalid - abort encoding\n");
  if (v == nullptr) return nullptr;
  int valid = 0;
  // The kind alone is not enough: a reference must also still lead to an entry with text. On
  // success the value passes to the caller, who frees it.
  if ((v->type & kKindMask) == QEL_VS_STRING && qel_refString(ih, v, &valid) != nullptr) return v;
  // The report reads v->type, so it has to come before the delete.
  valueReport(ih, qel::kEncSevere, "qel_getStrVar", 5, 5200, "Invalid variable type %x, %s - abort encoding\n",
                 v->type, text(token));
  qel_deleteAnyVar(v);
  qel::abortVariableOperation(ih, -2);
  return nullptr;
}

char* qel_getString(InstructionHandle* ih, qel_anyvar* value) {
  int valid = 0;
  const char* t = qel_refString(ih, value, &valid);
  if (t == nullptr) {
    qel::abortVariableOperation(ih, -6);
    return nullptr;
  }
  // The copy belongs to the caller and outlives the value it was read from.
  return qel::strdupOrDie(t);
}

void qel_setVar(InstructionHandle* ih, const char* name, const char* value_text, uint32_t value, int32_t type) {
  // A name needs at least one character after its first four, which are dropped without being
  // compared; anything shorter is ignored silently.
  if (ih == nullptr || ih->usrPool == nullptr || name == nullptr || strlen(name) <= 4) return;
  // While the handle's uservar carries the protected bit, each variable set through it becomes
  // protected as well.
  int32_t t = type | (ih->uservar & QEL_USR_PROTECTED);
  VarEntry* e = qel_hash_searchv(ih->usrPool, name + 4, nullptr, 0, 0, _FIND, nullptr);
  // A protected entry gives way only to a protected setting; an ordinary one leaves the old value
  // in place and returns without a status.
  if (e != nullptr && (e->type & QEL_USR_PROTECTED) != 0 && (t & QEL_USR_PROTECTED) == 0) {
    if ((ih->uservar & QEL_USR_PROTECTED) == 0)
      qel::encReport(ih, qel::kEncFine, "qel_setVar", 5, 5215, "Could not modify variable '%s' - ignored\n", name);
    return;
  }
  qel_hash_searchv(ih->usrPool, name + 4, value_text, static_cast<int32_t>(value), t, _ENTER, nullptr);
}

void qel_getAndStoreParameter(InstructionHandle* ih, qel_varstring* token) {
  if (ih == nullptr || token == nullptr) return;
  const char* t = token->value;
  // A dot anywhere or a leading digit sends the token through qel_getAnyVar. A leading sign does
  // not, so "-5" is stored as text at the end of this function.
  if (strchr(t, '.') != nullptr || isdigit(static_cast<unsigned char>(t[0]))) {
    qel_anyvar* v = qel_getAnyVar(ih, token);
    if (v == nullptr) {
      valueReport(ih, qel::kEncSevere, "qel_getAnyVar", 5, 5205, "getAndStore - invalid variable %s\n", t);
      qel::abortVariableOperation(ih, -5);
      return;
    }
    if ((v->type & kKindMask) == QEL_VS_STRING) {
      int valid = 0;
      const char* s = qel_refString(ih, v, &valid);
      // The stack gets its own copy, because s may point into v, which is deleted below.
      qel_stack_store(ih, qel::strdupOrDie(s != nullptr ? s : ""), QEL_VS_STRING);
    } else {
      int32_t low = static_cast<int32_t>(static_cast<uint32_t>(v->u8val));
      // The number travels in the pointer itself, sign-extended from its low 32 bits. It is no
      // address, so whoever takes it off the stack must check the kind before using or freeing it.
      qel_stack_store(ih, reinterpret_cast<void*>(static_cast<intptr_t>(low)), QEL_VS_NUMBER);
    }
    qel_deleteAnyVar(v);
    return;
  }
  if (t[0] == '\'') {
    size_t n = strlen(t);
    std::string inner = n > 2 ? std::string(t + 1, n - 2) : std::string();
    qel_stack_store(ih, qel::strdupOrDie(inner.c_str()), QEL_VS_STRING);
    return;
  }
  // A plain word is stored as its own text, with no lookup.
  qel_stack_store(ih, qel::strdupOrDie(t), QEL_VS_STRING);
}

void qel_setIntVar(InstructionHandle* ih, const char* name, uint32_t value) {
  qel_setVar(ih, name, nullptr, value, QEL_VS_NUMBER);
}

// Returns 0 after handing the value to qel_setVar, 1 for a kind that is neither text nor number,
// and -1 without a value. A 0 does not prove a change, since qel_setVar may leave a protected
// variable alone. The value stays the caller's to free.
int qel_setAnyVar(InstructionHandle* ih, qel_anyvar* value, qel_varstring* name) {
  if (value == nullptr) {
    qel::encReportAt(ih, qel::kEncSevere, "qel_setAnyVar", 6, 6004, "Arithmetic evaluation error\n");
    return -1;
  }
  if ((value->type & kKindMask) == QEL_VS_STRING && (value->type & QEL_ANY_REF) == 0) value->u8val = 0;
  qel::encReport(ih, qel::kEncFinest, "qel_setAnyVar", 6, 6005, "anyvar type is %x(%x)\n", value->type, 0u);
  uint32_t kind = value->type & kKindMask;
  if (kind == QEL_VS_STRING) {
    int valid = 0;
    const char* t = qel_refString(ih, value, &valid);
    // A copy: the text may be the qualifier of the very entry being set.
    std::string copy = t != nullptr ? t : "";
    qel::encReport(ih, qel::kEncFinest, "qel_setAnyVar", 6, 6006, "SETVARIABLE: %s to %s\n", text(name), copy.c_str());
    qel_setVar(ih, text(name), copy.c_str(), 0, QEL_VS_STRING);
    return 0;
  }
  if (kind == QEL_VS_NUMBER) {
    // User variables hold 32 bits, so the upper half of a larger number is dropped.
    uint32_t low = static_cast<uint32_t>(value->u8val);
    qel::encReport(ih, qel::kEncFinest, "qel_setAnyVar", 6, 6007, "SETVARIABLE: %s to %x\n", text(name), low);
    qel_setVar(ih, text(name), nullptr, low, QEL_VS_NUMBER);
    return 0;
  }
  qel::encPrintAt(ih, stdout, qel::statementPlace(ih), 0, 0, "ARITHMETIC ERROR %s = ?\n", text(name));
  return 1;
}

}  // extern "C"
