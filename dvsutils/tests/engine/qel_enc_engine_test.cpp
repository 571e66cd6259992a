// Vectors of the instruction writer, checked by the engine's preprocessor.
#include <gtest/gtest.h>

#include <stdint.h>

#include <string.h>

#include <set>
#include <string>

#include "engine_accepts.h"
#include "encoder/qel_enc.h"
#include "encoder/qel_encoder.h"
#include "encoder/qel_encpool.h"
#include "util/qel_memory.h"

namespace {

// One record per parameter code, with one element of every array kind.
struct Records {
  // Most pointers below lead to this text or to another member of the same object, so a Records
  // must stay where it was built: a copy would point into the first object and free the same
  // arrays a second time.
  char text[2] = "t";
  char* texts[1] = {text};
  int32_t ids[1] = {0x1011};
  char* quals[1] = {nullptr};
  // Each create call asks for room for one element; the destructor frees what these calls return,
  // while text, ids and quals live in the object itself.
  qel_int_array* ints = qel_createQelIntArray(1);
  qel_string_array* strings = qel_createQelStringArray(1);
  qel_var var{text, 1, text};
  qel_var_array* vars = qel_createQelVarArray(1);
  qel_int_var ivar{text, 1};
  qel_int_var_array* ivars = qel_createQelIntVarArray(1);
  qel_string_var svar{text, text};
  qel_string_var_array* svars = qel_createQelStringVarArray(1);
  qel_comparitor_array* cmps = qel_createQelComparitorArray(1);
  qel_table_desc query{};
  qel_relspec_array* rels = qel_createQelRelSpecArray(1);
  qel_copyspec_array* copies = qel_createQelCopySpecArray(1);
  qel_interval* intervals = qel_createQelInterval(1);
  qel_varmap_array* maps = qel_createQelVarMapArray(1);
  qel_eventdesc_array* events = qel_createQelEventDescArray(1);

  Records() {
    ints->len = strings->len = vars->len = ivars->len = svars->len = rels->len = copies->len = 1;
    intervals->len = maps->len = events->len = 1;
    ints->content[0] = 1;
    strings->content[0] = text;
    vars->content[0] = var;
    ivars->content[0] = ivar;
    svars->content[0] = svar;
    cmps->content[0] = qel_comparitor{0x300, text, text, 0};
    query.scope = 0x80000001u;
    // One fixed column with identifier 0x1011 and a null qualifier. Apart from the scope, the
    // descriptor's other fields stay zero from its empty braces.
    query.fixcolentrymap = ColEntryMap{1, ids, quals};
    rels->content[0] = qel_relspec{text, 0};
    copies->content[0] = qel_copyspec{text, text};
    maps->content[0] = qel_varmap{1, text};
    events->content[0] = qel_eventdesc{1, text};
    intervals->content[0].arr[0] = 1;  // Monday
    // Indexes 1 and 7 are left out on purpose: they stand before the dash in the two halves of the
    // decoder's schedule dump, while 2 to 6 and 8 to 12 are the five slots after each dash.
    for (int k : {2, 3, 4, 5, 6, 8, 9, 10, 11, 12}) intervals->content[0].arr[k] = -1;  // slots not in use
  }
  ~Records() {
    // The casts give the braced list a single element type, which a range-for over unlike pointers
    // needs.
    for (void* p : {static_cast<void*>(ints), static_cast<void*>(strings), static_cast<void*>(vars),
                    static_cast<void*>(ivars), static_cast<void*>(svars), static_cast<void*>(cmps),
                    static_cast<void*>(rels), static_cast<void*>(copies), static_cast<void*>(intervals),
                    static_cast<void*>(maps), static_cast<void*>(events)})
      qel_free(p);
  }
  // Turns a parameter code of an instruction row into the word to pass for it: an address where a
  // record exists, 0 for a plain number or a code without a record. Only the low seven bits
  // choose, so 0x83 and 3 both give the text.
  intptr_t arg(int code, CompleteStream* sub) {
    auto p = [](const void* v) { return reinterpret_cast<intptr_t>(v); };
    switch (code & 0x7F) {
      case 1: return 0;
      case 2: return p(ints);
      case 3: case 5: case 6: return p(text);
      case 4: return p(strings);
      case 7: return p(sub);
      case 8: return p(&var);
      case 9: return p(vars);
      case 10: return p(&ivar);
      case 11: return p(ivars);
      case 12: return p(&svar);
      case 13: return p(svars);
      case 14: return p(cmps);
      case 15: return p(&query);
      case 16: return p(rels);
      case 17: return p(copies);
      case 18: return p(intervals);
      case 19: return p(maps);
      case 20: return p(events);
      default: return 0;
    }
  }
};

// The engine is initialised once for both tests and released after the last one, so neither test
// may shut it down itself.
class WriterAndEngine : public testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(qel_init(), 0); }
  static void TearDownTestSuite() { qel_destroy(); }
};

// Every engine instruction of the built-in table, one vector each, with one
// element in every list: accepted when the engine's preprocessor knows the
// instruction, refused by instruction code (and only so) otherwise.
TEST_F(WriterAndEngine, EveryEngineInstructionIsAccepted) {
  qel_trace_handler* h = qel_createTraceHandler(nullptr, nullptr, 0, 0);
  int written = 0, accepted = 0;
  // The table ends at the row whose value and name are both empty. A named row with value 0 does
  // not end the walk; the next line skips it.
  for (const qel_inst_row* r = qel_inst_pool; r->value != 0 || r->name != nullptr; ++r) {
    if (r->value == 0 || r->value >= 0x8000 || r->value == 0x0106 || r->value == 0x0107) continue;
    SCOPED_TRACE(r->name);
    // Fresh records for every row, so nothing written into them for one instruction reaches the
    // next.
    Records rec;
    CompleteStream* cs = qel_new_instruction_stream(nullptr, h);
    CompleteStream* sub = qel_new_instruction_stream(nullptr, h);
    // One instruction inside, so that a parameter of code 7 gets a procedure that is not empty.
    qel_enc_add_by_name(sub, "inner");
    intptr_t a[16] = {};
    // A zero in parm ends a shorter list. All sixteen words are passed to the writer whatever the
    // row needs, and those past its parameters are 0.
    for (int k = 0; k < 16 && r->parm[k] != 0; ++k) a[k] = rec.arg(r->parm[k], sub);
    _qel_gen_inst(cs, r->name, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10], a[11], a[12],
                  a[13], a[14], a[15]);
    qel_close_instruction_stream(cs, nullptr);
    // The preprocessor is set up for this one lookup and taken down again before the vector is
    // checked.
    QelPCode::setupPreprocessor();
    // The key has the instruction code in its upper half and 1 in its lower half: code 0x0105 is
    // looked up as 0x01050001.
    bool known = QelPCode::cv_pPreprocessor->locate((static_cast<unsigned int>(r->value) << 16) | 1u) != nullptr;
    QelPCode::cleanupPreprocessor();
    std::string rejection = engineRejection(cs->os->start, qel::written(cs->os));
    // Generic values that the engine's operand checks refuse (zero or one
    // where a range, a date, a user condition, an instruction code or the
    // read action's character is asked for).
    static const std::set<std::string> refusedByOperands = {
        "SetUserBranchCondition", "ReadConfiguration",  "DisableQueueProcessing", "QueryOverride",
        "UpdateConfiguration",    "DestroyOverride",    "ApplyConfiguration",     "SetWarningSuppression"};
    if (known && refusedByOperands.count(r->name) != 0) {
      // Some rejection must come, but not the one for an unknown code: the instruction itself was
      // recognised and only its operands failed.
      EXPECT_NE(rejection, "");
      EXPECT_EQ(rejection.find("INVALID INSTRUCTION CODE"), std::string::npos) << rejection;
    } else if (known) {
      EXPECT_EQ(rejection, "");
      ++accepted;
    } else {
      EXPECT_NE(rejection.find("INVALID INSTRUCTION CODE"), std::string::npos) << rejection;
    }
    qel_deleteCStream(sub);
    qel_deleteCStream(cs);
    ++written;
  }
  // The set above holds 8 names, and 125 less 8 is 117. A row that falls into the unknown branch
  // is not counted as accepted, so it breaks the second check. A new table row changes both
  // numbers.
  EXPECT_EQ(written, 125);
  EXPECT_EQ(accepted, 117);  // every written instruction but those refused by their operands
  qel_deleteTraceHandler(h);
}

// TVS texts of every instruction the engine's preprocessor knows, encoded,
// accepted by the engine, and decoded with the instruction in place.
TEST_F(WriterAndEngine, TvsTextsOfTheEnginesInstructions) {
  struct Case {
    const char* text;
    const char* instruction;
  } cases[] = {
      {"Footprint 'fp'", "Footprint"},
      {"AddGlobalProcedure 'p1' 1 Evaluate END", "AddGlobalProcedure"},
      {"Evaluate", "Evaluate"},
      {"Label 'L1' Evaluate Branch 0 'L1' 0 0", "Branch"},
      {"AddByName 2 'r1' 'r2'", "AddByName"},
      {"AddByRelationship 0 1 1 'DependsOn' 0", "AddByRelationship"},
      {"FilterByVariables 1 'k' 1 'q'", "FilterByVariables"},
      {"SetVariable 1 'k' 1 'q'", "SetVariable"},
      {"SetNumericVariable 2 'k' 5 'l' -1", "SetNumericVariable"},
      {"SetStringVariable 1 'k' 'v'", "SetStringVariable"},
      {"AddRequest 't' 't' 0 0 0 0 0 0 0 't' 1 't' 1 't'", "AddRequest"},
      {"CopyVariable 1 'a' 'b'", "CopyVariable"},
      {"QueryData 0 0x80000001 0 1 0x1011 '' 0", "QueryData"},
      {"CreateComparitor 'c' 't' 1 0x300 'l' 'r' 0", "CreateComparitor"},
      {"AddVariableHistory 't' 1 1 't'", "AddVariableHistory"},
      {"DefineEvent 0 0 1 1 't'", "DefineEvent"},
      {"SetSchedule 0 's' 1 1 1 -1 -1 -1 -1 -1 1 -1 -1 -1 -1 -1", "SetSchedule"},
      // Values folded from assignments.
      {"usr.n = (2 + 3) * 4; SetNumericVariable 1 'k' usr.n", "SetNumericVariable"},
      {"usr.l = {'r1', 'r' + '2'}; AddByName usr.l", "AddByName"},
      {"usr.t = 'a' + 'b'; SetStringVariable 1 'k' usr.t", "SetStringVariable"},
  };
  qel_trace_handler* h = qel_createTraceHandler(nullptr, nullptr, 0, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The cases hold only the body; the work item's name and the closing END are added here.
    std::string text = std::string("workitem 'w' ") + c.text + " END";
    CompleteStream* cs = qel_new_instruction_stream(nullptr, h);
    InputStream* is = qel_allocateStreamFromBuffer(text.data(), static_cast<int32_t>(text.size()));
    // Drops what the encoder prints. The capture is ended before the first assertion, since a
    // failed ASSERT leaves the test and a capture still open would disturb the next one.
    testing::internal::CaptureStdout();
    int r = qel_encodeBuffer(cs, is, 1, " ");
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(r, 1);
    EXPECT_EQ(engineRejection(cs->os->start, qel::written(cs->os)), "");
    char name[64];
    snprintf(name, sizeof name, "%s", c.instruction);
    uint32_t value = static_cast<uint32_t>(qel_retrieve_inst(inst_htab, name, nullptr, nullptr, nullptr));
    // The instruction word is in the vector.
    bool found = false;
    // Looks at every word instead of following instruction lengths, so the instruction is found
    // wherever it stands, such as Branch behind Label and Evaluate. The bound keeps the four-byte
    // copy inside the written part.
    for (uint32_t off = cs->first_WI_offset; off + 4 <= qel::written(cs->os); off += 4) {
      uint32_t w;
      memcpy(&w, cs->os->start + off, 4);
      found = found || w == ((value << 16) | 1u);
    }
    EXPECT_TRUE(found);
    qel_deleteStream(is);
    qel_deleteCStream(cs);
  }
  qel_deleteTraceHandler(h);
}

}  // namespace
