#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "files.h"
#include "decoder/qel_dec.h"
#include "encoder/qel_encoder.h"
#include "encoder/qel_encpool.h"
#include "util/qel_memory.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;
namespace fs = std::filesystem;

// Every level on, no encoder debug bits.
constexpr int32_t kAllLevels = 0x1FF000;

class Super : public testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(qel_init(), 0); }
  static void TearDownTestSuite() { qel_destroy(); }
  void SetUp() override { fresh(); }
  void TearDown() override {
    qel_deleteCStream(cs);
    qel_deleteTraceHandler(h);
  }
  void fresh() {
    if (cs != nullptr) qel_deleteCStream(cs);
    qel_deleteTraceHandler(h);
    h = qel_createTraceHandler(nullptr, nullptr, kAllLevels, 0);
    cs = qel_new_instruction_stream(nullptr, h);
  }
  // Encodes text as the command file `file` (the Java bridge's one blank by
  // default); standard output and error go to out and err.
  int encode(const std::string& text, const char* file = " ", int uservar = 1) {
    InputStream* is = qel_allocateStreamFromBuffer(text.data(), static_cast<int32_t>(text.size()));
    CaptureStdout();
    CaptureStderr();
    int r = qel_encodeBuffer(cs, is, uservar, file);
    err = GetCapturedStderr();
    out = GetCapturedStdout();
    qel_deleteStream(is);
    return r;
  }
  // The trace records so far, "method: message" a line.
  std::string log() const {
    std::string s;
    for (uint32_t i = 0; h->log != nullptr && i < h->log->used; ++i) {
      const auto* e = static_cast<const TraceEntry*>(h->log->entries[i].string);
      s += std::string(e->methodName) + ": " + (e->msg != nullptr ? e->msg : "") + "\n";
    }
    return s;
  }
  // The decoder's dump of the closed vector.
  std::string dump() {
    CompleteStream* d = qel_preprocessStream(cs->os->start, static_cast<int32_t>(qel::written(cs->os)), nullptr);
    EXPECT_NE(d, nullptr);
    if (d == nullptr) return "";
    CaptureStdout();
    qel_walk_throughI(d, nullptr);
    qel_deleteCStream(d);
    return GetCapturedStdout();
  }
  // The instruction names of the dump, blank-separated.
  std::string names() {
    std::string d = dump(), s;
    size_t b = 0;
    for (size_t p; (p = d.find('\n', b)) != std::string::npos; b = p + 1) {
      std::string line = d.substr(b, p - b);
      size_t paren = line.find('(');
      if (paren != std::string::npos && paren > 0 && isalpha(static_cast<unsigned char>(line[0])))
        s += line.substr(0, paren) + " ";
    }
    return s;
  }

  qel_trace_handler* h = nullptr;
  CompleteStream* cs = nullptr;
  std::string out, err;
};

// The names without SetVariable: the variables templates need constants
// that the built-in table may lack, and then write no SetVariable.
std::string withoutSetVariable(std::string names) {
  for (size_t p; (p = names.find("SetVariable ")) != std::string::npos;) names.erase(p, 12);
  return names;
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = 0; (p = text.find(what, p)) != std::string::npos; p += what.size()) ++n;
  return n;
}

TEST_F(Super, ConditionalBlocks) {
  struct Case {
    const char* text;
    const char* names;
  } cases[] = {
      {"IfTest 1; Evaluate Else SelectAsAgent EndIf ClearResourceSelection", "Evaluate ClearResourceSelection "},
      {"IfTest 0; Evaluate Else SelectAsAgent EndIf", "SelectAsAgent "},
      {"IfTest 2 - 2; Evaluate EndIf", ""},
      {"IfTest 0;\n IfTest 1;\n Evaluate\n Else\n ClearResourceSelection\n EndIf\nElse\n SelectAsAgent\nEndIf",
       "SelectAsAgent "},
      {"IfTest 1; IfTest 0; Evaluate Else ClearResourceSelection EndIf SelectAsAgent EndIf",
       "ClearResourceSelection SelectAsAgent "},
      {"IfTest usr.undefined; Evaluate EndIf SelectAsAgent", "SelectAsAgent "},
      // An assignment in a skipped block leaves the variable as it was.
      {"usr.a = 1; IfTest 0; usr.a = 2; EndIf IfTest usr.a - 1; Evaluate Else SelectAsAgent EndIf", "SelectAsAgent "},
      // Superinstructions in a skipped block write nothing; their parameters are read.
      {"IfTest 0; AddTrigger 't' 'c' 'a' 'b' CreateNodeResource 'n' EndIf Evaluate", "Evaluate "},
      {"IfTest 0; IncludeFile '/etc/passwd' EndIf Evaluate", "Evaluate "},
      {"ResetVariables usr.a = 5; ResetVariables IfTest usr.a; Evaluate EndIf SelectAsAgent", "SelectAsAgent "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    fresh();
    ASSERT_EQ(encode(c.text), 1) << out << err << log();
    EXPECT_EQ(names(), c.names);
  }
}

// Unbalanced blocks and failures: each diagnostic names its line and column.
TEST_F(Super, DiagnosticsNameTheirPlace) {
  struct Case {
    const char* text;
    int result;
    const char* diagnostic;
  } cases[] = {
      {"Evaluate\n  Else\n", 1, "qel_handle_superinstruction: Else: line 2, column 3: Else without IfTest\n"},
      {"Evaluate\nEndIf", 1, "qel_handle_superinstruction: EndIf: line 2, column 1: EndIf without IfTest\n"},
      {"Evaluate\n\t IfTest 0;\nSelectAsAgent\n", 1, "IfTest: line 2, column 3: IfTest without EndIf\n"},
      {"IfTest 1;\n IfTest 1;\n EndIf", 1, "IfTest: line 1, column 1: IfTest without EndIf\n"},
      {"IfTest 'text'; Evaluate EndIf", 1, "IfTest: line 1, column 1: IfTest without Integer expression\n"},
      {"IfTest {1, 2}; Evaluate EndIf", 1, "IfTest: line 1, column 1: IfTest with Matrix expression\n"},
      {"Evaluate\n  NoSuchThing", 0, "qel_encodeBuffer: line 2, column 3: Invalid Instruction NoSuchThing\n"},
      {"Evaluate\n\n   AddTrigger 't'\n 'c' '' 42", 0, "qel_encodeBuffer: line 3, column 4: Invalid Instruction 42\n"},
      {"Evaluate /* a\n comment */ IncludeFile '/etc/passwd'", 0,
       "line 2, column 13: IncludeFile /etc/passwd refused - outside the command file's directory\n"},
      {"IncludeFile 'nope.tvs' Evaluate", 1, "line 1, column 1: IncludeFile nope.tvs missing - NOT INCLUDED\n"},
      // Expressions on later lines: the statement's place, then the offset
      // in the expression.
      {"Evaluate\n\n  usr.x = 1 +\n   ;", 1,
       "qel_handle_arith: line 3, column 3: Arithmetic expression invalid '1 +    ' (expression offset 7)\n"},
      {"Evaluate\n  usr.y = 'a'\n  + 2; Evaluate", 1,
       "qel_arithexpr_merge: line 2, column 3: Operands are of different type, left 3, right 1 (expression offset 6)\n"},
      {"Evaluate\nEvaluate\n AddCorrelation 'r' 'c' 't' 1 3 's' '' 'h' '' '' X = 1 & Y ! = 5;", 0,
       "qel_handle_comparitors: line 3, column 2: Comparitor structure invalid 'X = 1 & Y ! = 5' (expression offset 10)\n"},
      {"Evaluate\n\n  Branch 0 'nowhere' 0 0\nEvaluate", 0,
       "qel_close_instruction_stream: line 3, column 3: Cannot find label nowhere\n"},
      {"AddGlobalProcedure 'gp' 1\n Evaluate\n Branch 0 'away' 0 0\nEND Evaluate", 0,
       "qel_close_instruction_stream: line 3, column 2: Cannot find label away\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    fresh();
    EXPECT_EQ(encode(c.text), c.result) << out << err;
    EXPECT_NE(log().find(c.diagnostic), std::string::npos) << log();
  }
  // Unknown superinstructions report on standard error.
  fresh();
  EXPECT_EQ(encode("Evaluate\n ExtFootprint 'a' 'bee'"), 0);
  EXPECT_NE(err.find("line 2, column 2: Unknown Meta-Instruction ExtFootprint with 2 parms\n"), std::string::npos) << err;
  EXPECT_NE(err.find("line 2, column 2: Last superstring parm is bee\n"), std::string::npos) << err;
}

// Every warning and severe diagnostic of a run names the place it is about:
// a value or parameter the place of its token, a statement its first word.
// Where names the channel: the trace log, standard error or output.
TEST_F(Super, EveryDiagnosticNamesItsPlace) {
  enum Where { kLog, kErr, kOut };
  struct Case {
    const char* text;
    int uservar;
    Where where;
    const char* diagnostic;
  } cases[] = {
      {"Evaluate\n  QueryMoreData usr.none", 1, kLog,
       "qel_getArrayCounterVar: line 2, column 17: Error in Variable usr.none.0\n"},
      {"Evaluate\n  QueryMoreData usr.none", 1, kErr, "line 2, column 17: QEL_VAR: array counter missing\n"},
      {"Evaluate\n  QueryMoreData usr.none", 1, kLog,
       "qel_getIntVar: line 2, column 17: Integer variable usr.none invalid - abort encoding\n"},
      {"Evaluate\n QueryMoreData 'x'", 1, kLog,
       "qel_getIntVar: line 2, column 16: Invalid variable type 3, 'x' - abort encoding\n"},
      {"Evaluate\n QueryMoreData 'x'", 1, kErr, "line 2, column 16: QEL_VAR: type mismatch\n"},
      {"SelectAgent\n\t5", 1, kLog, "qel_getStrVar: line 2, column 2: Invalid variable type 1, 5 - abort encoding\n"},
      // A stem's element comes from the pending tokens: the stem's place.
      {"usr.s.0 = 1;\nQueryMoreData  usr.s", 1, kLog,
       "qel_getIntVar: line 2, column 16: Integer variable usr.s.1 invalid - abort encoding\n"},
      {"usr.s.0 = 1;\nQueryMoreData  usr.s", 1, kErr, "line 2, column 16: QEL_VAR: variable not defined\n"},
      {"usr.b.0 = 150;\n  AddByName usr.b", 1, kLog,
       "qel_getArrayCounterVar: line 2, column 13: Variable with more than 99 entries are not supported usr.b\n"},
      {"usr.b.0 = 150;\n  AddByName usr.b", 1, kLog,
       "qel_getStrVar: line 2, column 13: String variable usr.b.1 invalid - abort encoding\n"},
      {"AddByName\n 1000 'a'", 1, kErr, "line 2, column 2: QEL_VAR: operation not valid\n"},
      {"Evaluate\n  SelectAgent /x", 1, kErr, "line 2, column 15: Misplaced '/'\n"},
      {"Evaluate\n usr.a = 1;", 0, kLog,
       "qel_encodeInstruction: line 2, column 2: User variables not supported -- abort\n"},
      {"Evaluate usr.a 1;", 1, kLog, "qel_encodeInstruction: line 1, column 10: Missing equal sign\n"},
      {"Evaluate\n   Bogus", 1, kLog, "qel_encodeInstruction: line 2, column 4: invalid instruction is Bogus (0)"},
      {"Evaluate\n   Bogus", 1, kLog, "qel_encodeBuffer: line 2, column 4: Invalid Instruction Bogus\n"},
      // The inner procedure's END closes it; the outer one's END names its own place.
      {"AddGlobalProcedure 'p1' 1\nAddGlobalProcedure 'p2' 2\nEvaluate\nEND\n  END END", 1, kOut,
       "line 5, column 3: No global procedure defined yet\n"},
      {"AddGlobalProcedure\n  7 1 END", 1, kLog,
       "qel_getStrVar: line 2, column 3: Invalid variable type 1, 7 - abort encoding\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    fresh();
    EXPECT_EQ(encode(c.text, " ", c.uservar), 0);
    const std::string& got = c.where == kLog ? log() : c.where == kErr ? err : out;
    EXPECT_NE(got.find(c.diagnostic), std::string::npos) << got;
  }
}

class Includes : public Super {
 protected:
  void SetUp() override {
    Super::SetUp();
    char tmpl[] = "/tmp/qel_super_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    fs::create_directories(dir / "sub");
  }
  void TearDown() override {
    fs::remove_all(dir);
    Super::TearDown();
  }
  void write(const std::string& name, const std::string& text) { qel::testsupport::writeFile(dir / name, text); }
  // Encodes text as the command file main.tvs of the directory.
  int encodeMain(const std::string& text) {
    main = (dir / "main.tvs").string();
    write("main.tvs", text);
    return encode(text, main.c_str());
  }

  fs::path dir;
  std::string main;
};

TEST_F(Includes, ReadRelativeToTheCommandFile) {
  write("sub/a.tvs", "ClearResourceSelection\n");
  ASSERT_EQ(encodeMain("Evaluate IncludeFile 'sub/a.tvs' SelectAsAgent"), 1) << out << err << log();
  EXPECT_EQ(names(), "Evaluate ClearResourceSelection SelectAsAgent ");
  // An include inside an included file replaces the rest of that file.
  fresh();
  write("a.tvs", "ClearResourceSelection IncludeFile 'b.tvs' AddByName 1 'dropped'");
  write("b.tvs", "SelectAsAgent\n");
  ASSERT_EQ(encodeMain("IncludeFile 'a.tvs' Evaluate"), 1) << out << err << log();
  EXPECT_EQ(names(), "ClearResourceSelection SelectAsAgent Evaluate ");
  EXPECT_EQ(dump().find("dropped"), std::string::npos);
  // Several includes from the text itself, and conditional blocks around them.
  fresh();
  ASSERT_EQ(encodeMain("IncludeFile 'b.tvs' IfTest 0; IncludeFile 'sub/a.tvs' EndIf IncludeFile 'b.tvs'"), 1);
  EXPECT_EQ(names(), "SelectAsAgent SelectAsAgent ");
}

TEST_F(Includes, DiagnosticsInAnIncludedFileNameIt) {
  write("a.tvs", "Evaluate\n  EndIf\n");
  ASSERT_EQ(encodeMain("IncludeFile 'a.tvs'\nElse"), 1) << out << err;
  std::string a = (dir / "a.tvs").string();
  EXPECT_NE(log().find(a + ", line 2, column 3: EndIf without IfTest\n"), std::string::npos) << log();
  EXPECT_NE(log().find(": line 2, column 1: Else without IfTest\n"), std::string::npos) << log();
  // Values and the tokenizer's own messages name the included file too.
  fresh();
  write("b.tvs", "Evaluate\n QueryMoreData 'x'\n");
  ASSERT_EQ(encodeMain("IncludeFile 'b.tvs'"), 0) << out << err;
  std::string b = (dir / "b.tvs").string();
  EXPECT_NE(log().find(b + ", line 2, column 16: Invalid variable type 3, 'x' - abort encoding\n"), std::string::npos)
      << log();
  EXPECT_NE(err.find(b + ", line 2, column 16: QEL_VAR: type mismatch\n"), std::string::npos) << err;
  fresh();
  write("c.tvs", "\n\n  SelectAgent /x\n");
  ASSERT_EQ(encodeMain("Evaluate IncludeFile 'c.tvs'"), 0) << out << err;
  EXPECT_NE(err.find((dir / "c.tvs").string() + ", line 3, column 15: Misplaced '/'\n"), std::string::npos) << err;
}

// A template's messages name the superinstruction's statement, never a
// place in the template's own text (without user variables its assignments
// and the values they would set fail).
TEST_F(Super, TemplatesNameTheStatement) {
  ASSERT_EQ(encode("Evaluate\n\n    CreateNodeResource 'n1'", " ", 0), 1) << out << err;
  EXPECT_NE(log().find("qel_encodeInstruction: line 3, column 5: User variables not supported -- abort\n"),
            std::string::npos)
      << log();
  EXPECT_NE(log().find("qel_getArrayCounterVar: line 3, column 5: Error in Variable usr.0vars.0\n"), std::string::npos)
      << log();
  std::string all = log() + err + out;
  EXPECT_EQ(all.find("line 1, column"), std::string::npos) << all;
}

TEST_F(Includes, LoopsAreBounded) {
  write("loop.tvs", "Evaluate IncludeFile 'loop.tvs'");
  EXPECT_EQ(encodeMain("IncludeFile 'loop.tvs' SelectAsAgent"), 0);
  EXPECT_NE(log().find("more than 16 includes in a row - NOT INCLUDED"), std::string::npos) << log();
  // A loop through two files whose include ends the file, so that the
  // included text is used up before each include.
  fresh();
  write("p.tvs", "IncludeFile usr.q");
  write("q.tvs", "IncludeFile usr.p");
  EXPECT_EQ(encodeMain("usr.p = 'p.tvs'; usr.q = 'q.tvs'; IncludeFile usr.p"), 0) << out << err;
  EXPECT_NE(log().find("includes in a row"), std::string::npos) << log();
}

TEST_F(Includes, PathsOutsideTheTreeAreRefused) {
  write("sub/a.tvs", "Evaluate");
  for (const char* path : {"/etc/passwd", "../main.tvs", "sub/../../x", "..", "sub/.."}) {
    SCOPED_TRACE(path);
    fresh();
    EXPECT_EQ(encodeMain(std::string("IncludeFile '") + path + "' Evaluate"), 0);
    EXPECT_NE(log().find("refused - outside the command file's directory"), std::string::npos) << log();
    // The bridge's text (no command file) is held to the same rule.
    fresh();
    EXPECT_EQ(encode(std::string("IncludeFile '") + path + "' Evaluate"), 0);
  }
  fresh();
  ASSERT_EQ(encodeMain("IncludeFile 'sub/./a.tvs' IncludeFile 'sub..x' IncludeFile 'sub'"), 1);  // not escapes
  EXPECT_EQ(names(), "Evaluate ");
}

TEST_F(Super, ResourcesAndGroups) {
  struct Case {
    const char* text;
    const char* names;
    std::vector<const char*> texts;
  } cases[] = {
      {"CreateClusterResource", "CreateResource ", {"Cluster"}},
      {"CreateNodeResource 'n1'", "CreateResource LinkToTrigger AddRelationship ", {"n1", "VorlaBase", "InCluster"}},
      {"CreateFixedResource 'r1' 'node1' 0",
       "CreateResource LinkToTrigger LinkToTrigger AddRelationship ClearResourceSelection AddByName SelectAsAgent "
       "ClearResourceSelection AddByName LinkToAgent ",
       {"r1", "RunsOn", "node1", "VORLA_Agent/AGT", "VorlaObserver", "ClusterManager"}},
      {"CreateFixedResource 'r1' 'node1' 7",
       "CreateResource LinkToTrigger LinkToTrigger AddRelationship ClearResourceSelection AddByName SelectAsAgent "
       "ClearResourceSelection AddByName LinkToAgent LinkToAgent ",
       {"CMObserver"}},
      {"CreateAggregateResource 'ag' 'm1' 'm2';",
       "CreateResource LinkToTrigger AddRelationship AddRelationship AddRelationship AddRelationship ",
       {"Selectable", "Selects/1", "Selects/2", "m2"}},
      {"CreateVorlaGroup 'g' 'a' 'b';", "CreateGroup LinkToTrigger AddRelationship AddRelationship AddRelationship ",
       {"Vorla", "bind/HasMember"}},
      {"CreateVORLAGroup 'g' 1 'a' '' 'b';",
       "CreateGroup LinkToTrigger AddRelationship AddRelationship AddRelationship ", {"HasMember"}},
      {"CreateCollectionGroup 'g' 'a';", "CreateGroup LinkToTrigger AddRelationship AddRelationship ", {"HasMember"}},
      {"CreateChoiceGroup 'g' 'a' 'b' 'c';",
       "CreateGroup LinkToTrigger AddRelationship AddRelationship AddRelationship AddRelationship ",
       {"group/preferred/member", "HasAlternative"}},
      {"CreateMoveGroup 'g' 'grp/sysA' 'plain';",
       "CreateGroup LinkToTrigger AddRelationship SetGroupPolicy AddRelationship AddRelationship AddRelationship "
       "AddRelationship ClearResourceSelection AddByName SetGroupMemberPolicy ClearResourceSelection AddByName "
       "SetGroupMemberPolicy ClearResourceSelection ",
       {"Move", "AVTGT=1", "SATTGT=1", "PREF=1", "PREFADJ=0", "SYSTEMS=sysA", "Selects/2"}},
      {"CreateEquivalency 'eq' 3 'm1';", "CreateResource LinkToTrigger AddRelationship AddRelationship ",
       {"policy/selection", "---", "Selects/1"}},
      {"SetPreferredMember 'g' 'new' 'old'",
       "AddByName AddByRelationship ClearResourceSelection AddByName RemoveRelationship RemoveRelationship "
       "AddRelationship AddRelationship CopyVariable AddByName SetWarningSuppression Evaluate AddByName CopyVariable ClearResourceSelection "
       "AddByName AddByName ",
       {"status/binding", "Check - No default state", "old_pub/group/preferred/member", "New preferred member",
        "resource/initial/order", "Set preferred member"}},
      {"AddTrigger 't' 'c' '' ''", "CreateTrigger ", {"t", "c"}},
      {"AddTrigger 't' 'c' '' 'act'", "CreateTrigger AssignTriggerAction ", {"act"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    fresh();
    ASSERT_EQ(encode(std::string(c.text) + " END"), 1) << out << err << log();
    EXPECT_EQ(withoutSetVariable(names()), c.names);
    std::string d = dump();
    for (const char* t : c.texts) EXPECT_NE(d.find(t), std::string::npos) << t << "\n" << d;
  }
  // The choice group's first member is the preferred one, set after it joins.
  fresh();
  ASSERT_EQ(encode("CreateChoiceGroup 'g' 'a' 'b';"), 1);
  std::string d = dump();
  EXPECT_LT(d.find("'HasMember'"), d.find("group/preferred/member=(1,a)"));
  EXPECT_EQ(d.find("'bind/HasMember'"), std::string::npos);
  // With the flag 0 the new form binds its members.
  fresh();
  ASSERT_EQ(encode("CreateVORLAGroup 'g' 0 'a';"), 1);
  EXPECT_NE(dump().find("'bind/HasMember'"), std::string::npos);
}

TEST_F(Super, TemplatesWithoutUserVariablesAreSkipped) {
  ASSERT_EQ(encode("CreateNodeResource 'n1' Evaluate", " ", 0), 1) << out << err;
  EXPECT_EQ(names(), "CreateResource LinkToTrigger AddRelationship Evaluate ");
  EXPECT_NE(log().find("User variables not supported -- abort\n"), std::string::npos);
}

TEST_F(Super, RequestPropagations) {
  struct Case {
    const char* text;
    size_t propagations;
  } cases[] = {
      {"DefPropDependsOn 'a' 'x/Status'", 5}, {"DefPropDependsOn 'a' 'x/lock'", 1},
      {"DefPropDependsOn 'a' 'x/other'", 0},  {"DefPropDependsOn '' 'x/Status'", 0},
      {"DefPropStartsAfter 'a' 'Status'", 2}, {"DefPropStopsAfter 'a' 'Status/lock'", 2},
      {"DefPropSelects 'a' 'Status'", 0},     {"DefPropSelects 'a' 'lock'", 1},
      {"DefPropHasMember 'a' 'lock'", 1},     {"DefPropRunsOn 'a' 'lock'", 1},
      {"DefPropInCluster 'a' 'lock'", 1},     {"DefPropInCluster 'a' 'Lock'", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    fresh();
    ASSERT_EQ(encode(c.text), 1) << out << err;
    EXPECT_EQ(count(names(), "AddRequestPropagation "), c.propagations);
  }
  // The lock propagation of a forward relationship and of a backward one.
  fresh();
  ASSERT_EQ(encode("DefPropSelects 'a' 'lock' DefPropRunsOn 'a' 'lock'"), 1);
  std::string d = dump();
  EXPECT_EQ(count(d, "<Str: 'a'>"), 2u) << d;
}

TEST_F(Super, ComparatorsThatDoNotParseStopTheEncoding) {
  EXPECT_EQ(encode("AddCorrelation 'r' 'c' 'x' 1 2 '' '' '' '' '' ((;"), 0);
  EXPECT_NE(log().find("Comparitors missing\n"), std::string::npos) << log();
  EXPECT_NE(log().find("line 1, column 1: AddCorrelation Error in (("), std::string::npos) << log();
  EXPECT_EQ(cs->instnr, 1);  // CreateCorrelation stays written
  fresh();
  EXPECT_EQ(encode("NewRelationshipCondition 'r' 'n' 1 'x' 2 3 0 ((;"), 0);
  EXPECT_NE(log().find("NewRelationshipCondition Error in (("), std::string::npos) << log();
  fresh();
  EXPECT_EQ(encode("AddBindConRelCorr 'r' 'n' 1 0 ((;"), 0);
  EXPECT_EQ(cs->instnr, 0);
  fresh();
  EXPECT_EQ(encode("AddBindConRelCorr '' 'n' 1 0 ((; Evaluate"), 1);  // no resource: nothing to parse
  EXPECT_EQ(names(), "Evaluate ");
}

// The event sub-vector: header, query, then per row its fixed cells and,
// with groups, their count and cells.
TEST_F(Super, BuildEventWritesRowsAndGroups) {
  // Fixed columns 1 (a text) and 2 (a number), variable column 4 (a number).
  ASSERT_EQ(encode("BuildEvent 'cl' 7 0 2 2 1 'q' 2 '' 1 4 'cellA' 5 2 6 8 'cellB' 9 0 END"), 1) << out << err;
  EXPECT_NE(out.find("GENERATE EVENT CALLED\n"), std::string::npos);
  const char* b = cs->os->start;
  uint32_t n = qel::written(cs->os);
  auto word = [&](uint32_t off) {
    uint32_t w;
    memcpy(&w, b + off, 4);
    return w;
  };
  uint32_t at = 0;
  for (uint32_t off = 88; off + 8 <= n; off += 4)
    if (word(off + 4) == 0x00050001u) at = off;
  ASSERT_NE(at, 0u);
  uint32_t len = word(at);
  ASSERT_LE(at + len, n);
  EXPECT_NE(out.find("Length " + [&] {
    char t[16];
    snprintf(t, sizeof t, "%x", len);
    return std::string(t);
  }()), std::string::npos);
  // The last words: 'cellA', 5, groups 2, 6, 8, then 'cellB', 9 and its
  // count 0: readers take a count from every row of a table with variable
  // columns.
  uint32_t end = at + len;
  EXPECT_EQ(word(end - 4), 0u);
  EXPECT_EQ(word(end - 8), 9u);
  EXPECT_NE(word(end - 12), 0u);  // a dictionary reference
  EXPECT_EQ(word(end - 16), 8u);
  EXPECT_EQ(word(end - 20), 6u);
  EXPECT_EQ(word(end - 24), 2u);
  EXPECT_EQ(word(end - 28), 5u);
  EXPECT_NE(word(end - 32), word(end - 12));  // two different texts
}

// A row count the rest of the text cannot hold fails at once (each row takes
// at least its group count), however large; so does a row's group count.
TEST_F(Super, BuildEventRefusesMoreRowsThanTheTextHolds) {
  EXPECT_EQ(encode("BuildEvent 'cl' 7 0 2147483647 0 0 0"), 0) << out << err;
  fresh();
  EXPECT_EQ(encode("BuildEvent 'cl' 7 0 -1 0 0 0"), 0) << out << err;
  fresh();
  EXPECT_EQ(encode("BuildEvent 'cl' 7 0 3 0 0 0 0 0 END"), 1) << out << err;
  fresh();
  // A row's group count, likewise, even when its groups have no cells.
  EXPECT_EQ(encode("BuildEvent 'cl' 7 0 1 0 0 2147483647"), 0) << out << err;
}

TEST_F(Super, DatesTimesAndSwitches) {
  ASSERT_EQ(encode("GetDate 'usr.d' GetTime 'usr.t' GetDateNum 'usr.n' AddByName 3 usr.d usr.t usr.n"), 1) << out << err;
  std::string d = dump();
  size_t p = d.find("StringArray: 3");
  ASSERT_NE(p, std::string::npos) << d;
  EXPECT_NE(d.find(':', p + 15), std::string::npos);  // the time of day
  // Without user variables nothing is stored, and nothing fails.
  fresh();
  EXPECT_EQ(encode("GetDate 'usr.d' Evaluate", " ", 0), 1);
  // The debug word.
  fresh();
  ASSERT_EQ(encode("DebugOn"), 1);
  EXPECT_EQ(h->debug, -1);
  fresh();
  ASSERT_EQ(encode("DebugOn DebugOff"), 1);
  EXPECT_EQ(h->debug, 0);
  fresh();
  ASSERT_EQ(encode("ToggleDebug"), 1);
  EXPECT_EQ(h->debug, ~kAllLevels);
  fresh();
  ASSERT_EQ(encode("DumpInputStream EvalArith 1 + 2; DumpVariables Evaluate"), 1);
  EXPECT_NE(out.find("DumpInputStream with len 37\nDumpInputStream EvalArith"), std::string::npos) << out;
  EXPECT_NE(out.find("Dump user defined Variables\n"), std::string::npos);
  EXPECT_EQ(names(), "Evaluate ");
}

// Compositions run on the parameter stack of their statement.
class Compositions : public Super {
 protected:
  void SetUp() override {
    Super::SetUp();
    ih = qel_prepareEncoding(cs, 1, " ");
    qel_stack_store(ih, strdup("EmptyTriggers"), 3);
    qel_stack_store(ih, strdup("res"), 3);
  }
  void TearDown() override {
    qel_hash_destroy(ih->usrPool, 1);
    qel_deleteVarStringS(ih->token);
    qel_deleteInstructionHandle(ih);
    Super::TearDown();
  }
  int run(const char* comp) {
    CaptureStdout();
    int r = qel_handle_superinstruction(ih, 0x9002, comp, nullptr);
    out = GetCapturedStdout();
    return r;
  }
  InstructionHandle* ih = nullptr;
};

TEST_F(Compositions, Items) {
  EXPECT_EQ(run(""), -1);
  EXPECT_EQ(out, "Comp is \nORDER: \n");
  EXPECT_EQ(run("EMPTYSTRINGARRAY"), 0);  // no final ";"
  ASSERT_EQ(ih->stack->used, 3u);
  EXPECT_EQ(ih->stack->entries[2].type, 4u);
  EXPECT_EQ(run("EMPTYSTRINGARRAY;"), -1);
  EXPECT_EQ(ih->stack->used, 4u);
  // With k0 0 the data of entries 0 (the name), k1, ... are the parameters.
  EXPECT_EQ(run("CreateResource 0;AddRelationship 0 1;AddRelationship 1 0;"), -1) << out;
  EXPECT_EQ(cs->instnr, 2);
  EXPECT_NE(out.find("ORDER: AddRelationship 0 1\n"), std::string::npos);
  EXPECT_EQ(run("PRESERVE 2;"), -1);
  EXPECT_EQ(ih->stack->_stack_pos, 2u);
  ih->stack->_stack_pos = 0;
  ih->add_to_stack = 2;  // the kept run does not keep again
  EXPECT_EQ(run("PRESERVE 2;"), -1);
  EXPECT_EQ(ih->stack->_stack_pos, 0u);
  ih->add_to_stack = 0;
}

TEST_F(Compositions, ItemsThatDoNotFitFail) {
  for (const char* comp : {"SetGroupPolicy 0;",      // entry 0 is a text, not a text array
                           "AddRelationship 0 9;",   // no entry 9
                           "NoSuchInstruction 0;",   // unknown
                           "Label 0;", "IfTest 0;",  // not written by compositions
                           "HANDLECOMPARITORS1;"}) {
    SCOPED_TRACE(comp);
    EXPECT_EQ(run(comp), 0);
  }
  EXPECT_EQ(cs->instnr, 0);
  // Called outside a run: no place was read, and none is named.
  EXPECT_NE(log().find("qel_handle_superinstruction: Composition item 'SetGroupPolicy 0' does not fit"),
            std::string::npos)
      << log();
}

TEST_F(Super, QuickEncode) {
  InstructionHandle* ih = qel_prepareEncoding(cs, 0, " ");
  InputStream* is = qel_createStream(0);
  EXPECT_EQ(qel_quick_encode(ih, is, nullptr), 0);
  EXPECT_EQ(qel_quick_encode(ih, is, "AddByName 1 'x' Evaluate"), 0);
  EXPECT_EQ(qel_quick_encode(ih, is, "end"), 1);
  EXPECT_EQ(cs->instnr, 1);
  qel_free(is);
  qel_deleteVarStringS(ih->token);
  qel_deleteInstructionHandle(ih);
}

}  // namespace
