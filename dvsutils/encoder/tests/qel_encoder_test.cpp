#include "encoder/qel_encoder.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "encoder/qel_encpool.h"
#include "util/qel_memory.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

// A handle on a stream with a quiet trace handler, user variables on, and a
// text to read.
class Encoder : public testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(qel_init(), 0); }
  static void TearDownTestSuite() { qel_destroy(); }
  void SetUp() override {
    h = qel_createTraceHandler(nullptr, nullptr, 0, 0);
    cs = qel_new_instruction_stream(nullptr, h);
    ih = qel_createInstructionHandle(cs);
    ih->uservar = 1;
    ih->usrPool = qel_hash_create(100, 1);
  }
  void TearDown() override {
    qel_deleteStream(is);
    qel_deleteVarStringS(ih->token);
    qel_hash_destroy(ih->usrPool, 1);
    qel_deleteInstructionHandle(ih);
    qel_deleteCStream(cs);
    qel_deleteTraceHandler(h);
  }
  void text(const std::string& t) {
    qel_deleteStream(is);
    is = qel_allocateStreamFromBuffer(t.data(), static_cast<int32_t>(t.size()));
  }
  // Every token of the text in normal mode (code 3), up to the end.
  std::vector<std::string> tokens(const std::string& t) {
    text(t);
    std::vector<std::string> out;
    CaptureStdout();
    for (int i = 0; i < 50; ++i) {
      qel_varstring* tok = qel_NextToken(is, ih, 3, 0);
      if (tok == nullptr || tok->value[0] == '\0') break;
      out.push_back(tok->value);
    }
    GetCapturedStdout();
    return out;
  }
  std::string next(int code = 3) {
    qel_varstring* tok = qel_NextToken(is, ih, code, 0);
    return tok != nullptr ? tok->value : "(none)";
  }
  // Puts t into the token buffer, as the tokenizer would.
  void setToken(const char* t) {
    ih->token->value[0] = '\0';
    ih->token = qel_addString2VarString(nullptr, ih->token, t);
  }
  qel_anyvar* value(const char* t) {
    setToken(t);
    return qel_getAnyVar(ih, ih->token);
  }
  int64_t number(const char* t) {
    qel_anyvar* v = value(t);
    EXPECT_NE(v, nullptr) << t;
    if (v == nullptr) return 0;
    EXPECT_EQ(v->type & 0xFFFF, 1u) << t;
    int64_t n = v->u8val;
    qel_deleteAnyVar(v);
    return n;
  }
  std::string string(const char* t) {
    qel_anyvar* v = value(t);
    int valid = 0;
    const char* s = qel_refString(ih, v, &valid);
    std::string out = s != nullptr ? s : "(none)";
    qel_deleteAnyVar(v);
    return out;
  }

  qel_trace_handler* h = nullptr;
  CompleteStream* cs = nullptr;
  InstructionHandle* ih = nullptr;
  InputStream* is = nullptr;
};

TEST_F(Encoder, TokensCommentsAndQuotes) {
  struct Case {
    const char* text;
    std::vector<std::string> tokens;
  } cases[] = {
      {"Evaluate #comment word\nNext", {"Evaluate", "Next"}},
      {"Evaluate  # word", {"Evaluate", "#", "word"}},
      {"# one\n# two\nA", {"A"}},
      {"A\n# last line without newline", {"A"}},
      {"A /* block */ B /* unterminated", {"A", "B"}},
      {"/*x*/#c\nA", {"A"}},
      {"'a b' 'a'b", {"'a b'", "'a'", "b"}},
      {"'it\\'s' x", {"'it\\'s'", "x"}},
      {"a'b/c#d e", {"a'b/c#d", "e"}},
      {"   \t\n ", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(tokens(c.text), c.tokens) << c.text;
  CaptureStderr();
  EXPECT_EQ(tokens("A /x B"), (std::vector<std::string>{"A"}));
  EXPECT_EQ(GetCapturedStderr(), "line 1, column 3: Misplaced '/'\n");
}

// Diagnostics of a parameter and of the tokenizer name the last token read;
// a value reader called with no token read names none.
TEST_F(Encoder, DiagnosticsNameTheLastToken) {
  text("Evaluate\n  7");
  EXPECT_EQ(next(), "Evaluate");
  EXPECT_EQ(qel_encode_tvs_parms(is, ih, 0, "\x05"), 0);  // code 5 is read by no one
  EXPECT_STREQ(h->message, "line 2, column 3: Unknown parm 5\n");
  CaptureStderr();
  EXPECT_EQ(qel_NextToken(nullptr, ih, 3, 0), nullptr);
  ih->token->type |= QEL_ANY_REF;
  EXPECT_EQ(qel_NextToken(is, ih, 3, 0), nullptr);
  ih->token->type &= ~QEL_ANY_REF;
  EXPECT_EQ(GetCapturedStderr(), "line 2, column 3: input stream missing\nline 2, column 3: GOT A REFERENCE\n");
  ih->where = qel_enc_where{};
  setToken("'x'");
  CaptureStderr();
  EXPECT_EQ(qel_getIntVar(ih, is, ih->token).valid, 0);
  EXPECT_EQ(GetCapturedStderr(), "QEL_VAR: type mismatch\n");
  EXPECT_STREQ(h->message, "Invalid variable type 3, 'x' - abort encoding\n");
}

// The tokenizer takes words and quoted texts straight from the buffer, and
// goes byte by byte through the reader while an included text is attached:
// both give the same tokens at the same places. (A zero or 0xFF byte ends
// the text in the one case and only the included text in the other.)
TEST_F(Encoder, BufferAndIncludedTextReadAlike) {
  auto read = [&](const std::string& t, bool included) {
    if (included) {
      text("");
      is->extIs = qel_allocateStreamFromBuffer(t.data(), static_cast<int32_t>(t.size()));
    } else {
      text(t);
    }
    ih->where = qel_enc_where{};
    std::string out;
    CaptureStdout();
    for (int i = 0; i < 50; ++i) {
      qel_varstring* tok = qel_NextToken(is, ih, i % 7 == 6 ? 30 : 3, 0);
      if (tok == nullptr || tok->value[0] == '\0') break;
      out += std::string(tok->value) + "@" + std::to_string(ih->where.token.line) + ":" +
             std::to_string(ih->where.token.column) + " ";
    }
    out += "|" + GetCapturedStdout();
    return out;
  };
  const std::string long_word(5000, 'w');
  const std::string texts[] = {
      "AddByName 1 'resource_1'\nAddByName 2 'a' 'b'\nEND\n",
      "  A\tB\r\nC\v\fD\n\n\n  E",
      "'multi\nline quote' after\n next",
      "'it\\'s' '\\\\' 'a\\\\'b' x",
      "'unterminated to the end",
      "word'with'quotes 'q'tail",
      "caf\xc3\xa9 \xa0x\xa0 \x80\xfe",
      "# c\nA /* b\n c */ B #not\n#c2\nC",
      "x = 1 + 'a;b'\n + 2 ; y",
      long_word + " " + long_word.substr(0, 400) + "\n'" + long_word + "'",
  };
  for (const std::string& t : texts) EXPECT_EQ(read(t, false), read(t, true)) << t.substr(0, 60);
  // Words and quoted texts that end, or hold an escaped quote or a byte
  // beyond ASCII, on each side of 16- and 32-byte runs, some at the very end.
  for (size_t n : {1, 14, 15, 16, 17, 18, 30, 31, 32, 33, 47, 48}) {
    for (size_t at = 0; at <= n; at += n > 20 ? 7 : 1) {
      std::string word(n, 'w'), quoted(n, 'q'), odd(n, 'o');
      quoted.insert(at, "\\'");
      odd[at < n ? at : 0] = '\xa0';
      const std::string t = word + " '" + quoted + "' " + odd + "\n" + word + "\t'" + quoted + "'";
      EXPECT_EQ(read(t, false), read(t, true)) << n << " " << at;
      EXPECT_EQ(read(t + "x", false), read(t + "x", true)) << n << " " << at;
    }
  }
  // A zero or 0xFF byte ends a quoted text of the buffer wherever it lies.
  for (size_t at : {0, 5, 15, 16, 17, 31, 40}) {
    for (char stop : {'\0', '\xff'}) {
      std::string t = "'" + std::string(48, 'q') + "' next";
      t[1 + at] = stop;
      EXPECT_EQ(read(t, false).rfind(t.substr(0, 1 + at) + "@1:1 ", 0), 0u) << at;
    }
  }
}

// Places of tokens after white space and quoted texts of every length, with
// new-lines anywhere among them: the line and column the text shows.
TEST_F(Encoder, PlacesCountEveryLine) {
  std::string t;
  std::vector<std::pair<uint32_t, uint32_t>> want;
  uint32_t line = 1, column = 1;
  auto put = [&](const std::string& piece, bool token) {
    if (token) want.emplace_back(line, column);
    for (char ch : piece) {
      if (ch == '\n') ++line, column = 1;
      else ++column;
    }
    t += piece;
  };
  for (size_t n = 0; n < 70; ++n) {
    put("w" + std::to_string(n), true);
    put(std::string(n % 37 + 1, n % 3 == 0 ? '\n' : ' ') + (n % 5 == 0 ? "\n" : ""), false);
    std::string quoted = "'" + std::string(n, 'q') + "'";
    if (n > 2) quoted[n / 2] = '\n';
    put(quoted, true);
    put(n % 2 == 0 ? "\n" : " \t", false);
  }
  text(t);
  CaptureStdout();
  for (const auto& [l, c] : want) {
    ASSERT_NE(next(), "");
    EXPECT_EQ(ih->where.token.line, l);
    EXPECT_EQ(ih->where.token.column, c);
  }
  GetCapturedStdout();
}

TEST_F(Encoder, Superstrings) {
  text("x = 1 /* c */ + 'a;b'\n+ 2 ;rest;;");
  CaptureStdout();
  EXPECT_EQ(next(30), "x = 1  + 'a;b' + 2 ");
  EXPECT_EQ(next(30), "rest");
  EXPECT_EQ(next(30), ";");  // a leading ";" is the first character
  EXPECT_EQ(next(30), "");
  EXPECT_EQ(GetCapturedStdout(), "EOF\n");
}

TEST_F(Encoder, SharedTokenBuffersAreKept) {
  text("first second");
  std::string a = next();
  qel_varstring* held = ih->token;
  ++held->ref;  // a holder's share
  EXPECT_EQ(next(), "second");
  EXPECT_NE(ih->token, held);
  EXPECT_STREQ(held->value, "first");
  qel_deleteVarStringS(held);
  // A long token leaves a buffer trimmed back.
  text(std::string(1000, 'w') + " x");
  EXPECT_EQ(next().size(), 1000u);
  EXPECT_EQ(next(), "x");
  EXPECT_LE(ih->token->len, 1020u);
}

TEST_F(Encoder, Numbers) {
  struct Case {
    const char* text;
    int64_t value;
  } cases[] = {{"0x10", 16}, {"16", 16}, {"+16", 16}, {"-1", -1}, {"0xFFFFFFFF", -1}, {"4294967295", -1},
               {"12ab", 12}, {"0", 0}};
  for (const Case& c : cases) EXPECT_EQ(number(c.text), c.value) << c.text;
  EXPECT_EQ(string("'text'"), "text");
  EXPECT_EQ(string("''"), "");
  EXPECT_EQ(string("'a'"), "a");
  EXPECT_EQ(string("'"), "");
}

TEST_F(Encoder, ConstantsAndUserVariables) {
  EXPECT_EQ(number("rel.0bck"), 1);
  EXPECT_EQ(number("op.0Set"), 0x10800);
  EXPECT_EQ(string("msg.1001"), "VRLA1001I VORLA Logic Deck Loading");  // a text constant by reference
  qel_setIntVar(ih, "usr.count", 7);
  qel_setVar(ih, "USR.name", "hello", 0, 3);
  EXPECT_EQ(number("usr.count"), 7);
  EXPECT_EQ(number("Usr.count"), 7);
  EXPECT_EQ(string("usr.name"), "hello");
  qel_setVar(ih, "usr.", "x", 0, 3);  // the bare prefix sets nothing
  EXPECT_EQ(qel_hash_searchv(ih->usrPool, "", nullptr, 0, 0, _FIND, nullptr), nullptr);
  EXPECT_EQ(value("usr.missing"), nullptr);
  EXPECT_EQ(value("no.such"), nullptr);
}

TEST_F(Encoder, GetAndStoreParameterPushesOneEntry) {
  qel_setIntVar(ih, "usr.n", 0xFFFFFFFFu);
  qel_setVar(ih, "usr.s", "text of s", 0, 3);
  struct Case {
    const char* token;
    uint32_t type;
    intptr_t number;   // type 1
    const char* text;  // type 3
  } cases[] = {
      {"0x10", 1, 16, nullptr},        {"12ab", 1, 12, nullptr},
      {"rel.0bck", 1, 1, nullptr},     {"usr.n", 1, -1, nullptr},
      {"usr.s", 3, 0, "text of s"},    {"msg.1001", 3, 0, "VRLA1001I VORLA Logic Deck Loading"},
      {"'quoted'", 3, 0, "quoted"},    {"''", 3, 0, ""},
      {"plain", 3, 0, "plain"},        {"", 3, 0, ""},
      {"-5", 3, 0, "-5"},  // neither a name with "." nor a digit first
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.token);
    setToken(c.token);
    uint32_t before = ih->stack->used;
    qel_getAndStoreParameter(ih, ih->token);
    ASSERT_EQ(ih->stack->used, before + 1);
    EXPECT_EQ(qel_stack_gettopi(ih), c.type);
    if (c.type == 1)
      EXPECT_EQ(reinterpret_cast<intptr_t>(qel_stack_gettop(ih)), c.number);
    else
      EXPECT_STREQ(static_cast<const char*>(qel_stack_gettop(ih)), c.text);
  }
  // A name that gives no value pushes nothing and says so.
  setToken("no.such");
  uint32_t before = ih->stack->used;
  CaptureStdout();
  CaptureStderr();
  qel_getAndStoreParameter(ih, ih->token);
  std::string err = GetCapturedStderr();
  GetCapturedStdout();
  EXPECT_EQ(ih->stack->used, before);
  EXPECT_NE(err.find("QEL_VAR: variable not defined"), std::string::npos) << err;
  bool reported = false;
  for (uint32_t i = 0; i < h->log->used; ++i) {
    const auto* e = static_cast<const TraceEntry*>(h->log->entries[i].string);
    reported = reported || (e->type == QEL_TRACE_SEVERE && strcmp(e->methodName, "qel_getAnyVar") == 0 &&
                            e->msg != nullptr && strstr(e->msg, "getAndStore - invalid variable no.such") != nullptr);
  }
  EXPECT_TRUE(reported);
  qel_stack_free(ih, 0);  // the pushed texts are freed with the stack
}

TEST_F(Encoder, ProtectedAssignments) {
  ih->uservar |= QEL_USR_PROTECTED;
  qel_setIntVar(ih, "usr.a", 1);
  ih->uservar &= ~QEL_USR_PROTECTED;
  qel_trace_handler* fine = qel_createTraceHandler(nullptr, nullptr, QEL_TRACE_FINE | QEL_TRACE_WRITE_AT_ONCE, 0);
  cs->trace_handler = fine;
  CaptureStderr();
  qel_setIntVar(ih, "usr.a", 2);
  EXPECT_NE(GetCapturedStderr().find("Could not modify variable 'usr.a' - ignored"), std::string::npos);
  cs->trace_handler = h;
  qel_deleteTraceHandler(fine);
  EXPECT_EQ(number("usr.a"), 1);
  ih->uservar |= QEL_USR_PROTECTED;
  qel_setIntVar(ih, "usr.a", 3);
  ih->uservar &= ~QEL_USR_PROTECTED;
  EXPECT_EQ(number("usr.a"), 3);
  // A string variable set from itself keeps its text.
  qel_setVar(ih, "usr.s", "self", 0, 3);
  qel_anyvar* v = value("usr.s");
  qel_varstring* name = qel_createVarStringFromString("usr.s");
  EXPECT_EQ(qel_setAnyVar(ih, v, name), 0);
  qel_deleteVarStringS(name);
  qel_deleteAnyVar(v);
  EXPECT_EQ(string("usr.s"), "self");
}

TEST_F(Encoder, StemsStandForLists) {
  qel_setIntVar(ih, "usr.x.0", 2);
  qel_setIntVar(ih, "usr.x.1", 5);
  qel_setIntVar(ih, "usr.x.2", 6);
  // A count given as the stem reads 2, and its elements come next.
  text("");
  setToken("usr.x");
  EXPECT_EQ(qel_getArrayCounterVar(ih, ih->token), 2);
  CaptureStdout();
  qel_int a = qel_getIntVar(ih, is, qel_NextToken(is, ih, 1, 0));
  qel_int b = qel_getIntVar(ih, is, qel_NextToken(is, ih, 1, 0));
  GetCapturedStdout();
  EXPECT_EQ(a.valid, 1);
  EXPECT_EQ(a.value, 5);
  EXPECT_EQ(b.value, 6);
  // An integer given as the stem takes its first element; the second is next.
  setToken("usr.x");
  qel_int first = qel_getIntVar(ih, is, ih->token);
  EXPECT_EQ(first.value, 5);
  EXPECT_EQ(next(), "usr.x.2");
  // 150 elements are cut to 99.
  qel_setIntVar(ih, "usr.big.0", 150);
  setToken("usr.big");
  EXPECT_EQ(qel_getArrayCounterVar(ih, ih->token), 99);
  EXPECT_EQ(ih->varheap->used, 99u);
}

TEST_F(Encoder, WrongKindsAreRefused) {
  text("");
  setToken("'text'");
  CaptureStderr();
  qel_int i = qel_getIntVar(ih, is, ih->token);
  EXPECT_EQ(i.valid, 0);
  setToken("5");
  EXPECT_EQ(qel_getStrVar(ih, is, ih->token), nullptr);
  setToken("usr.none");
  CaptureStdout();
  EXPECT_EQ(qel_getIntVar(ih, is, ih->token).valid, 0);
  GetCapturedStdout();
  EXPECT_EQ(GetCapturedStderr(),
            "QEL_VAR: type mismatch\nQEL_VAR: type mismatch\nQEL_VAR: array counter missing\n");
}

TEST_F(Encoder, StacksAndIfStates) {
  qel_stack_store(ih, qel::strdupOrDie("Name"), 3);
  qel_stack_store(ih, reinterpret_cast<void*>(intptr_t{7}), 1);
  EXPECT_EQ(qel_stack_gettopi(ih), 1u);
  EXPECT_STREQ(static_cast<char*>(qel_stack_getpos(ih, 2)), "Name");
  ih->stack->_stack_pos = 1;  // keep entry 0
  qel_stack_free(ih, 0);
  EXPECT_EQ(ih->add_to_stack, 1);
  EXPECT_EQ(ih->stack->used, 1u);
  qel_stack_free(ih, 0);
  EXPECT_EQ(ih->add_to_stack, 0);
  EXPECT_EQ(ih->stack->used, 0u);

  EXPECT_EQ(qel_eval_ifstate(ih), 1);
  qel_if_ifstate(ih, 1);
  EXPECT_EQ(qel_eval_ifstate(ih), 1);
  qel_if_ifstate(ih, 0);
  EXPECT_EQ(qel_eval_ifstate(ih), 0);
  qel_else_ifstate(ih);
  EXPECT_EQ(ih->ifstate->entries[1].num, QEL_ELSE_OF_FALSE);
  EXPECT_EQ(qel_eval_ifstate(ih), 1);
  qel_end_ifstate(ih);
  qel_else_ifstate(ih);
  EXPECT_EQ(ih->ifstate->entries[0].num, QEL_ELSE_OF_TRUE);
  EXPECT_EQ(qel_eval_ifstate(ih), 0);
  qel_end_ifstate(ih);
  qel_end_ifstate(ih);  // nothing on an empty stack
  EXPECT_EQ(qel_eval_ifstate(ih), 1);
}

}  // namespace
