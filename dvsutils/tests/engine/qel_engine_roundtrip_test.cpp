// Round trips through the engine's exported interface: work items written by
// the test writer run by QELinsExecuteWorkitem, their responses and the
// events vectors the host receives (publish_events) decoded by the codec
// into tables, cursors, column texts and event rows, in both byte orders and
// both character sets; event rows sent through a pipe and read at their
// offsets; common states computed from decoded rows.
#include <gtest/gtest.h>
#include <stddef.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "agent/QelAgentProxy.h"
#include "dvect/qeldvect.h"
#include "interface/qel_zandu.h"
#include "pcode/qelpcode_instructions.h"
#include "decoder/qel_dec.h"
#include "encoder/qel_enc.h"
#include "encoder/qel_encoder.h"
#include "encoder/qel_encpool.h"
#include "decoder/qel_event.h"
#include "decoder/qel_simple_dec.h"
#include "decoder/qel_state.h"
#include "decoder/qel_stream.h"
#include "decoder/qel_table.h"
#include "dvect/qeldvect_inpmsg.h"
#include "interface/Qel_ZANDU.h"
#include "pcode/qelpcode_procedure.h"
#include "resource/QelLogic.h"
#include "structure/QelAdmStructure.h"
#include "structure/QelSchStructure.h"
#include "structure/QelStructure.h"
#include "support/inpmsg_vectors.h"
#include "support/outmsg_reader.h"
#include "support/traced_problems.h"
#include "vorla_host.h"

namespace {

using namespace QelPCode;
typedef std::vector<uint32_t> W;

// A host vector with its words swapped and/or its texts made EBCDIC, walked
// by the format: prefix, header (eyecatcher and language are characters),
// signature, sub-vectors (a dictionary's text area is characters). The check
// word is set for the result.
std::vector<uint32_t> recode(const void* data, size_t size, bool swap, bool ebcdic) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  std::vector<unsigned char> b(p, p + size);
  std::vector<bool> chars(size, false);
  auto word = [&](size_t off) {
    uint32_t v = 0;
    if (off + 4 <= size) memcpy(&v, p + off, 4);
    return v;
  };
  auto mark = [&](size_t from, size_t n) {
    for (size_t i = from; i < from + n && i < size; ++i) chars[i] = true;
  };
  mark(20, 8);
  mark(40, 4);
  const uint32_t header = word(16), signature = word(56);
  mark(16 + header, signature);
  for (size_t at = 16 + header + signature; at + 8 <= size;) {
    const uint32_t length = word(at);
    if (length < 8) break;
    if (word(at + 4) == QelDataVector::svDictionary) {
      const size_t area = at + 12 + 8 * static_cast<size_t>(word(at + 8));
      if (area < at + length) mark(area, at + length - area);
    }
    at += length;
  }
  const uint32_t encoding = ebcdic ? QelDataVector::ceEBCDIC : QelDataVector::ceASCII;
  memcpy(&b[4], &encoding, 4);
  for (size_t i = 0; i < size; ++i)
    if (chars[i] && ebcdic) b[i] = QelDataVector::cv_a2e[b[i]];
  for (size_t off = 0; swap && off + 4 <= size; off += 4) {
    if (chars[off]) continue;
    uint32_t v;
    memcpy(&v, &b[off], 4);
    v = __builtin_bswap32(v);
    memcpy(&b[off], &v, 4);
  }
  std::vector<uint32_t> out((size + 3) / 4);
  memcpy(out.data(), b.data(), size);
  QelDataVector::setCheckWord(out.data(), static_cast<unsigned int>(size));
  return out;
}

// The decoder's column text of a cell: a text cell its dictionary text, a
// number its lower-case hexadecimal.
std::string cellText(const outmsg_test::ReadVector& ref, uint32_t column, uint32_t value) {
  if ((column & 1u) != 0) return value < ref.texts.size() ? ref.texts[value] : "";
  char hex[16];
  snprintf(hex, sizeof hex, "%x", value);
  return hex;
}

void compareTables(CompleteStream* cs, const outmsg_test::ReadVector& ref);

// Decodes a vector and checks dictionary, tables, cells and column texts
// against the independent reader. Returns the complete stream (the caller
// deletes it), null when the decoder refused the vector.
CompleteStream* decodeAndCompare(std::vector<uint32_t>& words, size_t size, bool other, bool ebcdic) {
  const outmsg_test::ReadVector ref = outmsg_test::readBack(words.data(), size);
  EXPECT_EQ(ref.otherOrder, other);
  // A handler with tracing off: without one the decoder prints its walk.
  static qel_trace_handler* quiet = qel_createTraceHandler(nullptr, nullptr, 0, 0);
  CompleteStream* cs = qel_preprocessStream(reinterpret_cast<char*>(words.data()), static_cast<int32_t>(size), quiet);
  if (cs == nullptr) {
    ADD_FAILURE() << "the decoder refused the vector";
    return nullptr;
  }
  EXPECT_EQ((cs->os->status & QEL_STREAM_SWAP) != 0, other);
  EXPECT_EQ((cs->os->status & QEL_STREAM_EBCDIC) != 0, ebcdic);
  EXPECT_EQ(cs->dict->used, ref.texts.size());
  for (uint32_t i = 0; i < cs->dict->used && i < ref.texts.size(); ++i) {
    const char* raw = static_cast<const char*>(qel_get_entry(cs->dict, i).string);
    EXPECT_EQ(raw != nullptr ? std::string(qel_e2aCStream(cs, raw)) : "", ref.texts[i]) << "entry " << i;
  }
  compareTables(cs, ref);
  return cs;
}

// Every table of the decoded stream against the reader's: descriptor, cells
// through a cursor, fixed and block column texts.
void compareTables(CompleteStream* cs, const outmsg_test::ReadVector& ref) {
  EXPECT_EQ(qel_getTableNumber(cs), static_cast<int32_t>(ref.tables.size()));
  Cursor* cr = qel_createCursor(cs);
  Cursor* texts = qel_createCursor(cs);
  for (int32_t ti = 0; ti < qel_getTableNumber(cs) && ti < static_cast<int32_t>(ref.tables.size()); ++ti) {
    SCOPED_TRACE("table " + std::to_string(ti));
    const outmsg_test::ReadTable& rt = ref.tables[static_cast<size_t>(ti)];
    TableDesc* td = qel_getTableDesc(cs, ti);
    EXPECT_EQ(static_cast<uint32_t>(td->table_id), rt.id);
    EXPECT_EQ(td->td.scope, rt.scope);
    EXPECT_EQ(qel_getTableRowNumber(cs, ti), static_cast<int32_t>(rt.numOfRows));
    if (td->nr_rows != rt.numOfRows || td->td.fixcolentrymap.len != rt.fixed.size() ||
        td->td.varcolentrymap.len != rt.block.size()) {
      ADD_FAILURE() << "table shape";
      continue;
    }
    for (size_t k = 0; k < rt.block.size(); ++k)
      EXPECT_EQ(static_cast<uint32_t>(td->td.varcolentrymap.column_id[k]), rt.block[k]);
    if (rt.kind == 0x50001u) {
      EXPECT_EQ(static_cast<uint32_t>(qel_decIntA(cs->os, static_cast<int32_t>(td->event_data))), rt.clusterIndex);
    }
    cr->tds = texts->tds = td;
    cr->row_cnt = texts->row_cnt = 0;
    for (uint32_t r = 0; r < td->nr_rows; ++r, qel_cursorNextRow(cr), qel_cursorNextRow(texts)) {
      ASSERT_EQ(qel_cursorValidRow(cr), 1);
      CellEntry cell;
      size_t k = 0;
      for (; qel_cursorValidFixCol(cr) == 1; ++k, qel_cursorNextFixCol(cr)) {
        qel_accessEntryByCursor(cr, &cell);
        ASSERT_LT(k, rt.fixed.size());
        EXPECT_EQ(static_cast<uint32_t>(cell.col_id), rt.fixed[k].first);
        EXPECT_EQ(static_cast<uint32_t>(cell.act_entry), rt.rows[r][k]);
      }
      EXPECT_EQ(k, rt.fixed.size());
      // Fixed column texts, from a second cursor on the same row.
      int32_t n = -1;
      char** cols = qel_dec_allocate_col(texts, &n, 0);
      EXPECT_EQ(n, static_cast<int32_t>(rt.fixed.size()));
      for (size_t c = 0; cols != nullptr && c < rt.fixed.size(); ++c)
        EXPECT_STREQ(cols[c] != nullptr ? cols[c] : "(none)", cellText(ref, rt.fixed[c].first, rt.rows[r][c]).c_str());
      qel_dec_delete_col(cols, n);

      EXPECT_EQ(td->rows[r].rpt, rt.blocks[r].size());
      size_t blk = 0;
      for (qel_cursorFirstVarRpt(cr); qel_cursorValidVarRpt(cr) == 1; ++blk, qel_cursorNextVarRpt(cr)) {
        ASSERT_LT(blk, rt.blocks[r].size());
        const std::vector<uint32_t>& bv = rt.blocks[r][blk];
        size_t c = 0;
        for (; qel_cursorValidVarCol(cr) == 1; ++c, qel_cursorNextVarCol(cr)) {
          qel_accessEntryByCursor(cr, &cell);
          ASSERT_LT(c, bv.size());
          EXPECT_EQ(static_cast<uint32_t>(cell.act_entry), bv[c]);
        }
        EXPECT_EQ(c, rt.block.size());
      }
      EXPECT_EQ(blk, rt.blocks[r].size());
      // Block column texts, repeat by repeat.
      blk = 0;
      for (qel_cursorFirstVarRpt(cr); qel_cursorValidVarRpt(cr) == 1; ++blk, qel_cursorNextVarRpt(cr)) {
        int32_t m = -1;
        char** blockTexts = qel_dec_allocate_col(cr, &m, 1);
        EXPECT_EQ(m, static_cast<int32_t>(rt.block.size()));
        for (size_t c = 0; blockTexts != nullptr && c < rt.block.size(); ++c)
          EXPECT_STREQ(blockTexts[c] != nullptr ? blockTexts[c] : "(none)",
                       cellText(ref, rt.block[c], rt.blocks[r][blk][c]).c_str());
        qel_dec_delete_col(blockTexts, m);
      }
    }
  }
  qel_deleteCursor(texts);
  qel_deleteCursor(cr);
}

// The rows of table id of a decoded stream through the column texts: the
// fixed texts joined by "|", then each repeat's texts in braces.
std::vector<std::string> renderedRows(CompleteStream* cs, int32_t id) {
  std::vector<std::string> out;
  Cursor* cr = qel_createCursor(cs);
  for (int32_t t = 0; t < qel_getTableNumber(cs); ++t) {
    if (qel_getTableDesc(cs, t)->table_id != id) continue;
    cr->tds = qel_getTableDesc(cs, t);
    cr->row_cnt = 0;
    for (; qel_cursorValidRow(cr) == 1; qel_cursorNextRow(cr)) {
      std::string line;
      int32_t n = 0;
      char** c = qel_dec_allocate_col(cr, &n, 0);
      for (int32_t i = 0; i < n; ++i) line += (i != 0 ? "|" : "") + std::string(c[i] != nullptr ? c[i] : "(none)");
      qel_dec_delete_col(c, n);
      for (qel_cursorFirstVarRpt(cr); qel_cursorValidVarRpt(cr) == 1; qel_cursorNextVarRpt(cr)) {
        c = qel_dec_allocate_col(cr, &n, 1);
        line += " {";
        for (int32_t i = 0; i < n; ++i) line += (i != 0 ? "|" : "") + std::string(c[i] != nullptr ? c[i] : "(none)");
        line += "}";
        qel_dec_delete_col(c, n);
      }
      out.push_back(line);
    }
  }
  qel_deleteCursor(cr);
  return out;
}

// Every table, row, cell and column text of a decoded stream, and the event
// row of every row, read once (for the sanitizers).
void walkEverything(CompleteStream* cs) {
  Cursor* cr = qel_createCursor(cs);
  qel_evt_table_row_t* row = qel_evt_createTableRow(QEL_EVT_ATTR_NUM);
  for (int32_t t = 0; t < qel_getTableNumber(cs); ++t) {
    cr->tds = qel_getTableDesc(cs, t);
    cr->row_cnt = 0;
    for (int32_t r = 0; qel_cursorValidRow(cr) == 1; ++r, qel_cursorNextRow(cr)) {
      int32_t n = 0;
      char** c = qel_dec_allocate_col(cr, &n, 0);
      qel_dec_delete_col(c, n);
      for (qel_cursorFirstVarRpt(cr); qel_cursorValidVarRpt(cr) == 1; qel_cursorNextVarRpt(cr)) {
        c = qel_dec_allocate_col(cr, &n, 1);
        qel_dec_delete_col(c, n);
      }
      qel_evt_resetTableRow(row);
      qel_evt_getEventTableRow(cs, row, t, r);
    }
  }
  qel_evt_deleteTableRow(row);
  qel_deleteCursor(cr);
}

// The resources of the model with their detailed states: observed, desired,
// automation, compound, controllable; and what the common state
// computations give for them.
struct States {
  const char* resource;
  uint32_t observed, desired, automation, compound, controllable, control, group;
  const char *commonObserved, *commonOperational, *commonCompound, *commonDesired, *commonControl;
};
const States kStates[] = {
    {"app1", 512, 2, 8, 64, 1, 0x00010001, 7, "Online", "StopReqPending", "Warning", "Offline", "Startable"},
    {"app2", 4, 1, 4, 8, 4, 0x00011001, 0xFFFFFFFFu, "Offline", "StartInhibited", "Warning", "Online", "NodeExcluded"},
};
const char* const kStateVariables[] = {"status/observed", "status/desired",        "status/automation",
                                       "status/compound", "resource/controllable", "correlation/status/control"};
const size_t kNumStates = sizeof kStateVariables / sizeof *kStateVariables;
// Event row positions of the variables above, and of the resource name and
// the cluster name.
const int32_t kStatePositions[] = {26, 28, 32, 24, 49, 71};
const int32_t kResourceNamePosition = 8, kClusterPosition = 3;

const char* stateName(const qel_state_status_t* table, size_t n, uint32_t num) {
  for (size_t i = 0; i < n; ++i)
    if (table[i].num == static_cast<int32_t>(num)) return table[i].string;
  return "?";
}

// The engine with a model built by a work item: a subscriber to events of
// family 4 of app1 and app2, and event 7:1 defined with the resource name,
// the state variables and two parameters (number and text of a group
// variable) that the event row has no attribute for.
class EngineRoundTrip : public ::testing::TestWithParam<std::tuple<bool, bool>> {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(qel_init(), 0); }
  static void TearDownTestSuite() { qel_destroy(); }

  void SetUp() override {
    std::tie(other, ebcdic) = GetParam();
    e = new_Qel_ZANDU();
    // The work items' history file goes to a directory of the test's own.
    std::string dir = (std::filesystem::temp_directory_path() / "qel_engine_roundtrip_XXXXXX").string();
    ASSERT_NE(nullptr, mkdtemp(dir.data()));
    historyDir = dir;
    QelStructure::current->setHistoryFileDirectory(historyDir.c_str());
    {
      QelAgentProxy::HostCreation host;
      ASSERT_EQ(0, QELdefineSoftwareAgent(e, QelAgentProxy::kVorlaAgentName));
    }
    ASSERT_EQ(0, QELinsEndWorkitem(e, nullptr, nullptr));
    WorkItemBuilder b(other, ebcdic);
    b.instr(instUpdateConfiguration, {1, b.text("cfg")});
    for (const char* n : {"subscriber", "app1", "app2"}) b.instr(instCreateResource, {b.text(n)});
    b.instr(instClearResourceSelection);
    b.instr(instAddByName, {1, b.text("subscriber")});
    for (const char* n : {"app1", "app2"}) b.instr(instAddRelationship, {b.text("SubscribeEvent/s/4"), b.text(n)});
    W define{7, 1, 1 + kNumStates + 2, 1, 0};  // the name, the states, two group parameters
    for (const char* v : kStateVariables) {
      define.push_back(4);
      define.push_back(b.text(v));
    }
    define.insert(define.end(), {2, b.text("grp/n"), 3, b.text("grp/n")});
    b.instr(instDefineEvent, define);
    b.instr(instCompleteConfiguration);
    char* response = nullptr;
    uint32_t length = 0;
    const Qel_Int rc = run(b, &response, &length);
    delete[] response;
    ASSERT_EQ(0, rc);
    qel_host_events_clear();
  }
  void TearDown() override {
    delete_Qel_ZANDU(e);
    qel_host_events_clear();
    if (!historyDir.empty()) std::filesystem::remove_all(historyDir);
  }

  // Runs the work item; a failure adds the response's messages.
  Qel_Int run(WorkItemBuilder& b, char** response, uint32_t* length) {
    vector = b.build();
    const Qel_Int rc =
        QELinsExecuteWorkitem(e, vector.data(), static_cast<uint32_t>(vector.size() * 4), response, length);
    if (rc != 0 && *response != nullptr) ADD_FAILURE() << problems(*response, *length);
    return rc;
  }
  // The messages of the return-code table of a response.
  static std::string problems(const char* response, uint32_t length) {
    std::string out;
    const outmsg_test::ReadVector v = outmsg_test::readBack(response, length);
    for (const outmsg_test::ReadTable& t : v.tables) {
      if (t.id != QelDataVector::tidRetCodes) continue;
      for (const std::vector<uint32_t>& row : t.rows)
        for (size_t i = 0; i < t.fixed.size(); ++i)
          if (t.fixed[i].first == 0xB071u && row[i] < v.texts.size()) out += v.texts[row[i]] + "; ";
    }
    return out;
  }

  // The work item that sets the states of each resource, raises event 7:1
  // on both and asks for their variables (resource name, then variable name,
  // number and text per block). The response's words are copied to words
  // (left empty without one).
  Qel_Int stateWorkItem(std::vector<uint32_t>* words = nullptr, uint32_t* size = nullptr) {
    char* response = nullptr;
    uint32_t length = 0;
    const Qel_Int rc = stateWorkItem(&response, &length);
    if (response != nullptr && words != nullptr) {
      words->assign((length + 3) / 4, 0);
      memcpy(words->data(), response, length);
      *size = length;
    }
    delete[] response;
    return rc;
  }
  Qel_Int stateWorkItem(char** response, uint32_t* length) {
    WorkItemBuilder b(other, ebcdic);
    for (const States& s : kStates) {
      b.instr(instAddByName, {1, b.text(s.resource)});
      const uint32_t values[] = {s.observed, s.desired, s.automation, s.compound, s.controllable, s.control};
      for (size_t i = 0; i < kNumStates; ++i)
        b.instr(instSetVariable, {1, b.text(kStateVariables[i]), values[i], i == 0 ? b.text("state text") : 0u});
      b.instr(instSetVariable, {1, b.text("grp/n"), s.group, b.text(std::string("group of ") + s.resource)});
      b.instr(instRemoveByName, {1, b.text(s.resource)});
    }
    b.instr(instAddByName, {2, b.text("app1"), b.text("app2")});
    b.instr(instGenerateEvent, {7, 1});
    b.instr(instQueryData, {24 + 8 + 12, 1, 0x80000001u, 0, 1, 0x1011, 0, 3, 0x2011, 0x2020, 0x2031});
    return run(b, response, length);
  }

  Qel_ZANDU* e = nullptr;
  std::string historyDir;
  bool other = false, ebcdic = false;
  std::vector<uint32_t> vector;
};

// The response follows the work item's byte order and character set; every
// cell and column text the decoder gives matches the independent reader, and
// the query's rows hold the variables the work item set.
TEST_P(EngineRoundTrip, ResponseOfARealWorkItemDecodesInItsOwnForm) {
  std::vector<uint32_t> words;
  uint32_t length = 0;
  ASSERT_EQ(0, stateWorkItem(&words, &length));
  ASSERT_FALSE(words.empty());
  CompleteStream* cs = decodeAndCompare(words, length, other, ebcdic);
  ASSERT_NE(nullptr, cs);
  // The query table by its id, rows by resource name.
  int32_t query = -1;
  for (int32_t t = 0; t < qel_getTableNumber(cs); ++t)
    if (qel_getTableDesc(cs, t)->table_id == 1) query = t;
  ASSERT_GE(query, 0);
  Cursor* cr = qel_createCursor(cs);
  cr->tds = qel_getTableDesc(cs, query);
  cr->row_cnt = 0;
  std::map<std::string, std::map<std::string, std::pair<std::string, std::string>>> vars;
  for (; qel_cursorValidRow(cr) == 1; qel_cursorNextRow(cr)) {
    int32_t n = 0;
    char** fixed = qel_dec_allocate_col(cr, &n, 0);
    ASSERT_EQ(n, 1);
    std::string resource = fixed[0];
    qel_dec_delete_col(fixed, n);
    for (qel_cursorFirstVarRpt(cr); qel_cursorValidVarRpt(cr) == 1; qel_cursorNextVarRpt(cr)) {
      char** c = qel_dec_allocate_col(cr, &n, 1);
      ASSERT_EQ(n, 3);
      vars[resource][c[0]] = {c[1], c[2]};
      qel_dec_delete_col(c, n);
    }
  }
  qel_deleteCursor(cr);
  ASSERT_EQ(vars.size(), 2u);
  EXPECT_EQ(vars["app1"]["status/observed"], std::make_pair(std::string("200"), std::string("state text")));
  EXPECT_EQ(vars["app1"]["grp/n"], std::make_pair(std::string("7"), std::string("group of app1")));
  EXPECT_EQ(vars["app2"]["resource/controllable"], std::make_pair(std::string("4"), std::string("")));
  EXPECT_EQ(vars["app2"]["grp/n"], std::make_pair(std::string("ffffffff"), std::string("group of app2")));
  qel_deleteCStream(cs);
}

// The event row of one resource, read from an events vector.
struct DecodedEvents {
  std::map<std::string, std::vector<unsigned char>> rows;  // record bytes by resource name
};

DecodedEvents eventRows(std::vector<uint32_t>& words, size_t size, bool other, bool ebcdic) {
  DecodedEvents out;
  CompleteStream* cs = decodeAndCompare(words, size, other, ebcdic);
  if (cs == nullptr) return out;
  for (int32_t t = 0; t < qel_getTableNumber(cs); ++t) {
    if (static_cast<uint32_t>(qel_getTableDesc(cs, t)->table_id) != QelDataVector::tidEvents) continue;
    for (int32_t r = 0; r < qel_getTableRowNumber(cs, t); ++r) {
      qel_evt_table_row_t* row = qel_evt_createTableRow(QEL_EVT_ATTR_NUM);
      qel_evt_getEventTableRow(cs, row, t, r);
      const char* name = qel_evt_getTableRowStrVal(row, kResourceNamePosition);
      const unsigned char* p = reinterpret_cast<const unsigned char*>(row);
      out.rows[name != nullptr ? name : "?"].assign(p, p + sizeof *row);
      qel_evt_deleteTableRow(row);
    }
  }
  qel_deleteCStream(cs);
  return out;
}

// Reads the record's fields at their wire offsets.
int32_t intAt(const std::vector<unsigned char>& b, size_t off) {
  int32_t v;
  memcpy(&v, &b[off], 4);
  return v;
}
std::string textAt(const std::vector<unsigned char>& b, size_t off, size_t room) {
  const char* s = reinterpret_cast<const char*>(&b[off]);
  return std::string(s, strnlen(s, room));
}
size_t column(int32_t i) { return 8 + 1160 * static_cast<size_t>(i); }

// The events vector the host receives, decoded as it came and as a writer
// of the other byte order or of EBCDIC would send it: the same event rows,
// byte for byte, with the attributes the event's parameters name.
TEST_P(EngineRoundTrip, PublishedEventsDecodeToTheSameRowsInEveryForm) {
  ASSERT_EQ(0, stateWorkItem());
  ASSERT_EQ(1u, qel_host_events_count());
  unsigned int size = 0;
  const void* data = qel_host_events_data(0, &size);
  ASSERT_NE(nullptr, data);
  std::vector<uint32_t> native((size + 3) / 4);
  memcpy(native.data(), data, size);
  DecodedEvents engine = eventRows(native, size, false, false);
  std::vector<uint32_t> copy = recode(data, size, other, ebcdic);
  EXPECT_EQ(0u, QelDataVector::computeCheckWord(copy.data(), size));
  DecodedEvents recoded = eventRows(copy, size, other, ebcdic);

  ASSERT_EQ(engine.rows.size(), 2u);
  for (const States& s : kStates) {
    SCOPED_TRACE(s.resource);
    ASSERT_EQ(engine.rows.count(s.resource), 1u);
    const std::vector<unsigned char>& b = engine.rows[s.resource];
    EXPECT_TRUE(recoded.rows[s.resource] == b) << "the copy's row differs";
    ASSERT_EQ(b.size(), 96288u);
    EXPECT_EQ(intAt(b, 0), QEL_EVT_ATTR_NUM);
    // Family, type, cluster, resource name, six states.
    EXPECT_EQ(intAt(b, 4), 10);
    const std::map<int32_t, std::pair<int32_t, std::string>> expected = {
        {0, {7, ""}},
        {1, {1, ""}},
        {kClusterPosition, {0, "VORLA"}},
        {kResourceNamePosition, {0, s.resource}},
        {kStatePositions[0], {static_cast<int32_t>(s.observed), "state text"}},
        {kStatePositions[1], {static_cast<int32_t>(s.desired), ""}},
        {kStatePositions[2], {static_cast<int32_t>(s.automation), ""}},
        {kStatePositions[3], {static_cast<int32_t>(s.compound), ""}},
        {kStatePositions[4], {static_cast<int32_t>(s.controllable), ""}},
        {kStatePositions[5], {static_cast<int32_t>(s.control), ""}},
    };
    for (int32_t i = 0; i < QEL_EVT_ATTR_NUM; ++i) {
      SCOPED_TRACE(i);
      auto it = expected.find(i);
      if (it == expected.end()) {
        EXPECT_EQ(intAt(b, column(i) + 1156), -1);
        continue;
      }
      EXPECT_EQ(intAt(b, column(i) + 1156), i);
      EXPECT_EQ(textAt(b, column(i), 128), qel_evt_getTableAttributeName(i));
      EXPECT_EQ(textAt(b, column(i) + 128, 1024), it->second.second);
      EXPECT_EQ(intAt(b, column(i) + 1152), it->second.first);
    }
  }
}

// A failing work item's response: its return-code row with the engine's
// message and the dump of the failing procedure, decoded in the work item's
// form.
TEST_P(EngineRoundTrip, ErrorResponsesDecodeWithTheirMessages) {
  WorkItemBuilder b(other, ebcdic);
  b.instr(instCreateResource, {b.text("late")});
  vector = b.build();
  char* response = nullptr;
  uint32_t length = 0;
  EXPECT_EQ(8, QELinsExecuteWorkitem(e, vector.data(), static_cast<uint32_t>(vector.size() * 4), &response, &length));
  ASSERT_NE(nullptr, response);
  std::vector<uint32_t> words((length + 3) / 4);
  memcpy(words.data(), response, length);
  delete[] response;
  CompleteStream* cs = decodeAndCompare(words, length, other, ebcdic);
  ASSERT_NE(nullptr, cs);
  std::vector<std::string> rows = renderedRows(cs, static_cast<int32_t>(QelDataVector::tidRetCodes));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].find("8|106c|BIN-WORKITEM.MAIN|"), 0u) << rows[0];
  EXPECT_NE(rows[0].find("|CreateResource|"), std::string::npos) << rows[0];
  EXPECT_NE(rows[0].find("|Configuration update mode is not set"), std::string::npos) << rows[0];
  EXPECT_FALSE(renderedRows(cs, static_cast<int32_t>(QelDataVector::tidProcedureDump)).empty());
  qel_deleteCStream(cs);
}

// Names with punctuation and, in ASCII vectors, with the characters whose
// EBCDIC code points vary between code pages and Latin-1 letters come back
// as they were written. (The decoder's EBCDIC table has no brackets, braces,
// tilde, backslash, grave accent or letters beyond ASCII: EBCDIC vectors
// cannot carry those to it.)
TEST_P(EngineRoundTrip, NamesWithPunctuationAndLatinCharactersComeBackUnchanged) {
  const std::string name =
      ebcdic ? "r|x^!#@$%&*()_+-=:;'\"<>,.?/ 1" : "r[1]|x^~!{y}\\#@$`\xe9\xfc\xa7%&*()_+-=:;'\"<>,.?/ 1";
  WorkItemBuilder b(other, ebcdic);
  b.instr(instUpdateConfiguration, {1, b.text("cfg")});
  b.instr(instCreateResource, {b.text(name)});
  b.instr(instCompleteConfiguration);
  b.instr(instAddByName, {1, b.text(name)});
  b.instr(instSetVariable, {1, b.text("v/" + name), 3, b.text(name)});
  b.instr(instQueryData, {24 + 8 + 12, 1, 0x80000001u, 0, 1, 0x1011, 0, 3, 0x2011, 0x2020, 0x2031});
  vector = b.build();
  char* response = nullptr;
  uint32_t length = 0;
  const Qel_Int rc =
      QELinsExecuteWorkitem(e, vector.data(), static_cast<uint32_t>(vector.size() * 4), &response, &length);
  std::vector<uint32_t> words((length + 3) / 4);
  if (response != nullptr) memcpy(words.data(), response, length);
  delete[] response;
  ASSERT_EQ(0, rc);
  ASSERT_FALSE(words.empty());
  CompleteStream* cs = decodeAndCompare(words, length, other, ebcdic);
  ASSERT_NE(nullptr, cs);
  EXPECT_EQ(renderedRows(cs, 1), std::vector<std::string>{name + " {v/" + name + "|3|" + name + "}"});
  qel_deleteCStream(cs);
}

// An event per resource for many resources, each with a message longer than
// the decoder's conversion buffer and than an event row's string field: the
// column texts keep the whole message, the row its first 1023 characters.
TEST_P(EngineRoundTrip, ManyEventsWithLongMessages) {
  const int kResources = 40;
  WorkItemBuilder b(other, ebcdic);
  b.instr(instUpdateConfiguration, {1, b.text("cfg")});
  std::vector<std::string> names;
  for (int i = 0; i < kResources; ++i) {
    names.push_back("bulk" + std::to_string(i));
    b.instr(instCreateResource, {b.text(names.back())});
  }
  b.instr(instClearResourceSelection);
  b.instr(instAddByName, {1, b.text("subscriber")});
  for (const std::string& n : names) b.instr(instAddRelationship, {b.text("SubscribeEvent/s/4"), b.text(n)});
  b.instr(instDefineEvent, {4, 2, 2, 1, 0, 4, b.text("pub.Message")});
  b.instr(instCompleteConfiguration);
  b.instr(instClearResourceSelection);
  std::map<std::string, std::string> messages;
  for (int i = 0; i < kResources; ++i) {
    std::string m(1500 + i, static_cast<char>('a' + i % 26));
    m += "|end of " + names[static_cast<size_t>(i)];
    messages[names[static_cast<size_t>(i)]] = m;
    b.instr(instAddByName, {1, b.text(names[static_cast<size_t>(i)])});
    b.instr(instSetVariable, {1, b.text("pub.Message"), static_cast<uint32_t>(i), b.text(m)});
    b.instr(instRemoveByName, {1, b.text(names[static_cast<size_t>(i)])});
  }
  W all{static_cast<uint32_t>(kResources)};
  for (const std::string& n : names) all.push_back(b.text(n));
  b.instr(instAddByName, all);
  b.instr(instGenerateEvent, {4, 2});
  char* response = nullptr;
  uint32_t length = 0;
  const Qel_Int rc = run(b, &response, &length);
  delete[] response;
  ASSERT_EQ(0, rc);
  ASSERT_EQ(1u, qel_host_events_count());
  unsigned int size = 0;
  const void* data = qel_host_events_data(0, &size);
  std::vector<uint32_t> copy = recode(data, size, other, ebcdic);
  CompleteStream* cs = decodeAndCompare(copy, size, other, ebcdic);
  ASSERT_NE(nullptr, cs);
  int32_t events = -1;
  for (int32_t t = 0; t < qel_getTableNumber(cs); ++t)
    if (static_cast<uint32_t>(qel_getTableDesc(cs, t)->table_id) == QelDataVector::tidEvents) events = t;
  ASSERT_GE(events, 0);
  ASSERT_EQ(qel_getTableRowNumber(cs, events), kResources);
  qel_evt_table_row_t* row = qel_evt_createTableRow(QEL_EVT_ATTR_NUM);
  std::map<std::string, int> seen;
  for (int32_t r = 0; r < kResources; ++r) {
    qel_evt_resetTableRow(row);
    qel_evt_getEventTableRow(cs, row, events, r);
    const std::string name = qel_evt_getTableRowStrVal(row, kResourceNamePosition);
    ASSERT_EQ(messages.count(name), 1u) << name;
    ++seen[name];
    EXPECT_EQ(std::string(qel_evt_getTableRowStrVal(row, 7)), messages[name].substr(0, 1023));
    EXPECT_EQ(qel_evt_getTableRowIntVal(row, 7), std::stoi(name.substr(4)));
    EXPECT_EQ(qel_evt_getTableRowIntVal(row, 0), 4);
    EXPECT_EQ(qel_evt_getTableRowIntVal(row, 1), 2);
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(kResources));
  qel_evt_deleteTableRow(row);
  qel_deleteCStream(cs);
}

// The same query written by the command encoder (host order, ASCII) and by
// the test writer in each form: the decoder gives the same column texts for
// both responses.
TEST_P(EngineRoundTrip, EncodedAndWrittenQueriesGiveTheSameDecodedRows) {
  std::vector<uint32_t> written;
  uint32_t writtenSize = 0;
  ASSERT_EQ(0, stateWorkItem(&written, &writtenSize));

  qel_trace_handler* h = qel_createTraceHandler(nullptr, nullptr, 0, 0);
  CompleteStream* enc = qel_new_instruction_stream(nullptr, h);
  const std::string text =
      "workitem 'w' AddByName 2 'app1' 'app2' QueryData 1 0x80000001 0 1 0x1011 '' 3 0x2011 0x2020 0x2031 END";
  InputStream* is = qel_allocateStreamFromBuffer(text.data(), static_cast<int32_t>(text.size()));
  testing::internal::CaptureStdout();
  const int encoded = qel_encodeBuffer(enc, is, 1, " ");
  testing::internal::GetCapturedStdout();
  qel_deleteStream(is);
  ASSERT_EQ(encoded, 1);
  char* response = nullptr;
  uint32_t length = 0;
  const Qel_Int rc = QELinsExecuteWorkitem(e, enc->os->start, qel::written(enc->os), &response, &length);
  qel_deleteCStream(enc);
  qel_deleteTraceHandler(h);
  std::vector<uint32_t> fromEncoder((length + 3) / 4);
  if (response != nullptr) memcpy(fromEncoder.data(), response, length);
  delete[] response;
  ASSERT_EQ(0, rc);
  ASSERT_FALSE(fromEncoder.empty());

  CompleteStream* a = decodeAndCompare(fromEncoder, length, false, false);
  CompleteStream* b = decodeAndCompare(written, writtenSize, other, ebcdic);
  ASSERT_NE(nullptr, a);
  ASSERT_NE(nullptr, b);
  std::vector<std::string> rowsA = renderedRows(a, 1), rowsB = renderedRows(b, 1);
  EXPECT_EQ(rowsA, rowsB);
  ASSERT_EQ(rowsA.size(), 2u);
  EXPECT_NE(rowsA[0].find("{status/observed|200|state text}"), std::string::npos) << rowsA[0];
  qel_deleteCStream(a);
  qel_deleteCStream(b);
}

// A request header longer than 72 bytes comes back whole in the response,
// and the decoder reads the response past it by its length word: the same
// rows as for the 72-byte header.
TEST_P(EngineRoundTrip, ResponsesToLongerHeadersDecodeToTheSameRows) {
  ASSERT_EQ(0, stateWorkItem());
  std::vector<std::string> expected;
  for (uint32_t headerLength : {72u, 76u, 120u}) {
    SCOPED_TRACE("header " + std::to_string(headerLength));
    WorkItemBuilder b(other, ebcdic);
    b.withHeaderLength(headerLength, 0xA5);  // no word of it reads as a sub-vector
    b.instr(instAddByName, {2, b.text("app1"), b.text("app2")});
    b.instr(instQueryData, {24 + 8 + 12, 1, 0x80000001u, 0, 1, 0x1011, 0, 3, 0x2011, 0x2020, 0x2031});
    char* response = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(0, run(b, &response, &length));
    ASSERT_NE(nullptr, response);
    std::vector<uint32_t> words((length + 3) / 4);
    memcpy(words.data(), response, length);
    delete[] response;
    const outmsg_test::ReadVector ref = outmsg_test::readBack(words.data(), length);
    EXPECT_EQ(headerLength, ref.headerLength);
    EXPECT_EQ(std::vector<unsigned char>(headerLength - 72, 0xA5), ref.headerExtra);
    CompleteStream* cs = decodeAndCompare(words, length, other, ebcdic);
    ASSERT_NE(nullptr, cs);
    const std::vector<std::string> rows = renderedRows(cs, 1);
    qel_deleteCStream(cs);
    ASSERT_EQ(2u, rows.size());
    EXPECT_NE(rows[0].find("{status/observed|200|state text}"), std::string::npos) << rows[0];
    if (expected.empty())
      expected = rows;
    else
      EXPECT_EQ(expected, rows);
  }
}

// Every prefix of a response and of a published events vector, and every
// vector with one word spoiled, is refused by the decoder or read within its
// bytes (cursors, column texts and event rows included); at an unaligned
// address the vectors decode to the same rows.
TEST_P(EngineRoundTrip, CutAndSpoiledEngineVectorsAreReadWithinTheirBytes) {
  std::vector<uint32_t> response;
  uint32_t responseSize = 0;
  ASSERT_EQ(0, stateWorkItem(&response, &responseSize));
  ASSERT_EQ(1u, qel_host_events_count());
  unsigned int eventsSize = 0;
  const void* events = qel_host_events_data(0, &eventsSize);
  std::vector<uint32_t> recoded = recode(events, eventsSize, other, ebcdic);
  static qel_trace_handler* quiet = qel_createTraceHandler(nullptr, nullptr, 0, 0);
  for (const auto& [words, size] : {std::make_pair(&response, static_cast<size_t>(responseSize)),
                                    std::make_pair(&recoded, static_cast<size_t>(eventsSize))}) {
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(words->data());
    for (size_t cut = 0; cut < size; cut += 4) {
      std::unique_ptr<char[]> copy(new char[cut + 1]);
      memcpy(copy.get(), bytes, cut);
      if (CompleteStream* cs = qel_preprocessStream(copy.get(), static_cast<int32_t>(cut), quiet)) {
        walkEverything(cs);
        qel_deleteCStream(cs);
      }
    }
    // At an address that is not a word's: the same rows.
    for (size_t shift : {1, 2, 3}) {
      std::unique_ptr<char[]> copy(new char[size + shift]);
      memcpy(copy.get() + shift, bytes, size);
      std::vector<uint32_t> aligned(words->begin(), words->end());
      CompleteStream* a =
          qel_preprocessStream(reinterpret_cast<char*>(aligned.data()), static_cast<int32_t>(size), quiet);
      CompleteStream* u = qel_preprocessStream(copy.get() + shift, static_cast<int32_t>(size), quiet);
      ASSERT_NE(nullptr, a);
      ASSERT_NE(nullptr, u) << shift;
      ASSERT_EQ(qel_getTableNumber(a), qel_getTableNumber(u));
      for (int32_t t = 0; t < qel_getTableNumber(a); ++t) {
        const int32_t id = qel_getTableDesc(a, t)->table_id;
        EXPECT_EQ(renderedRows(a, id), renderedRows(u, id)) << shift;
      }
      walkEverything(u);
      qel_deleteCStream(a);
      qel_deleteCStream(u);
    }
    for (size_t at = 16; at < size; at += 4)
      for (uint32_t spoil : {0xFFFFFFFFu, 0x7FFFFFF0u, 0x00010000u}) {
        std::unique_ptr<char[]> copy(new char[size]);
        memcpy(copy.get(), bytes, size);
        memcpy(copy.get() + at, &spoil, 4);
        if (CompleteStream* cs = qel_preprocessStream(copy.get(), static_cast<int32_t>(size), quiet)) {
          walkEverything(cs);
          qel_deleteCStream(cs);
        }
      }
  }
}

INSTANTIATE_TEST_SUITE_P(OrderAndCharset, EngineRoundTrip, ::testing::Combine(::testing::Bool(), ::testing::Bool()));

// Event rows as the publisher sends them: written whole through a pipe, read
// at their offsets and by the row operations on the other side; the common
// states computed from the decoded rows.
// Instructions written by the command encoder in the engine's operand
// layout, run as the engine runs them: updater instructions as a work item
// through the exported interface, administration and schedule instructions
// on their interpreters. The preprocessor accepts each; the run answers as
// the engine does for the instruction.
class EncodedRun : public EngineRoundTrip {
 protected:
  // The vector the command encoder writes for the statements.
  static std::vector<uint32_t> encode(const std::string& body) {
    qel_trace_handler* h = qel_createTraceHandler(nullptr, nullptr, 0, 0);
    CompleteStream* enc = qel_new_instruction_stream(nullptr, h);
    const std::string text = "workitem 'w' " + body + " END";
    InputStream* is = qel_allocateStreamFromBuffer(text.data(), static_cast<int32_t>(text.size()));
    testing::internal::CaptureStdout();
    const int encoded = qel_encodeBuffer(enc, is, 1, " ");
    testing::internal::GetCapturedStdout();
    qel_deleteStream(is);
    EXPECT_EQ(encoded, 1);
    std::vector<uint32_t> words((qel::written(enc->os) + 3) / 4);
    memcpy(words.data(), enc->os->start, qel::written(enc->os));
    qel_deleteCStream(enc);
    qel_deleteTraceHandler(h);
    return words;
  }
  // Runs the statements as a work item; the response's messages go to *problems.
  Qel_Int runWorkItem(const std::string& body, std::string* problems) {
    std::vector<uint32_t> words = encode(body);
    char* response = nullptr;
    uint32_t length = 0;
    const Qel_Int rc = QELinsExecuteWorkitem(e, words.data(), static_cast<uint32_t>(words.size() * 4), &response,
                                             &length);
    *problems = response != nullptr ? EngineRoundTrip::problems(response, length) : "";
    delete[] response;
    return rc;
  }
  // Runs "MAIN" of the statements on a context of the interpreter, with a
  // response table of each (id, scope); the problems it reported.
  template <typename Interpreter>
  std::vector<std::string> runOn(Interpreter& interpreter, const std::string& body,
                                 const std::vector<std::pair<uint32_t, uint32_t>>& tables = {}) {
    std::vector<uint32_t> words = encode(body);
    typename Interpreter::Context context(&interpreter);
    context.setRunningLocalProcedure();
    QelDataVector::InpMsg msg(&e->getRequestPart(), QelStructure::current, nullptr);
    qel_host_trace_clear();
    if (msg.preprocess(&context, words.data(), static_cast<unsigned int>(words.size() * 4), "ENC") != 1)
      return {"not preprocessed"};
    context.setInpMsg(&msg);
    for (const auto& t : tables) {
      const uint32_t desc[6] = {24, t.first, t.second, 0, 0, 0};
      msg.getOutMsg(0)->addTable(reinterpret_cast<const QelDataVector::TableDescriptor*>(desc), &context, 0);
    }
    context.runProcedure(static_cast<QelPCode::Procedure*>(msg.locateProcedure("MAIN")));
    retCode = context.getRetCode();
    return tracedProblems();
  }
  unsigned int retCode = 0;
};

TEST_P(EncodedRun, UpdaterInstructionsInTheEnginesLayoutRun) {
  struct Case {
    const char* text;
    Qel_Int rc;
    const char* problems;
  } cases[] = {
      // No interpreter serves the event streams: the engine answers so.
      {"ActivateEventStream 7 1 'pat.*'", 8, "Unsupported instruction; "},
      {"DeactivateEventStream 7 2 'pat.*' 'other'", 8, "Unsupported instruction; "},
      {"AddByName 1 'app1' GenerateRequestEvent 'req'", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string problems;
    EXPECT_EQ(runWorkItem(c.text, &problems), c.rc);
    EXPECT_EQ(problems, c.problems);
  }
}

TEST_P(EncodedRun, AdministrationAndScheduleInstructionsInTheEnginesLayoutRun) {
  QelAdmStructure::AdminInterpreter admin;
  for (const char* text : {"ReadConfiguration 'loc' 'cfg' 2 0x4D", "ReadConfiguration 'loc' 'cfg' 2 0x46"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(runOn(admin, text), std::vector<std::string>{});
    EXPECT_EQ(retCode, 0u);
  }
  // The read action's argument is checked where the engine reads it.
  EXPECT_EQ(runOn(admin, "ReadConfiguration 'loc' 'cfg' 2 0x6D"), std::vector<std::string>{"not preprocessed"});

  QelSchStructure::ScheduleInterpreter schedule;
  const char* query = "QueryOverride 13 1 'week' 0x20261226 31";
  EXPECT_EQ(runOn(schedule, query, {{13, 0x80000701u}}), std::vector<std::string>{});
  EXPECT_EQ(retCode, 0u);
  EXPECT_EQ(runOn(schedule, query), std::vector<std::string>{"8:4136:Table not found (13)"});
}

// The resource and group templates run as a configuration update: the
// engine creates each resource and holds the values the templates set.
TEST_P(EncodedRun, TemplatesSetTheEnginesValues) {
  std::string problems;
  const Qel_Int rc = runWorkItem(
      "UpdateConfiguration 1 'tpl' AddTrigger 'VorlaBase' 'c' '' '' AddTrigger 'VorlaObserver' 'c' '' '' "
      "CreateClusterResource CreateNodeResource 'n1' CreateFixedResource 'r1' 'n1' 0 "
      "CreateAggregateResource 'ag' 'r1'; CreateVorlaGroup 'vg' 'ag'; CreateChoiceGroup 'cg' 'r1'; "
      "CreateFixedResource 'grp/n1' 'n1' 0 CreateMoveGroup 'mg' 'grp/n1'; CreateEquivalency 'eq' 1 'n1'; CompleteConfiguration",
      &problems);
  // What is left is the bed's: no ClusterManager agent role, and a move group
  // takes no target settings of its own.
  EXPECT_EQ(rc, 8);
  EXPECT_EQ(problems,
            "Role not found, PROBLEM WITH: ClusterManager; Role not found, PROBLEM WITH: ClusterManager; "
            "Group policy could not be set, PROBLEM WITH: AVTGT=1 for mg; "
            "Group policy could not be set, PROBLEM WITH: SATTGT=1 for mg; ");
  typedef QelLogic::ResourceNature::Nature Nat;
  typedef QelLogic::ObservedStatus::Bit Obs;
  struct Case {
    const char* resource;
    const char* variable;
    uint32_t value;
  } cases[] = {
      {"n1", "status/reported", Obs::Available},
      {"n1", "resource/nature", Nat::Node},
      {"n1", "status/binding", QelLogic::BindingStatus::Bit::Bound},
      {"r1", "status/reported", Obs::Unknown},
      {"r1", "resource/nature", Nat::Fixed},
      {"r1", "order/automation/outstanding", 0},
      {"ag", "status/reported", Obs::SoftDown},
      {"ag", "resource/nature", Nat::Floating},
      {"ag", "policy/selection", 1},  // ordered: the binder's bit 0x1
      {"ag", "resource/mandatory", 1},
      {"vg", "resource/nature", Nat::VorlaGroup},
      {"vg", "group/constraint", 1},  // collocated: the binder's NAT_COLLOCATED_MEMBERS
      {"cg", "resource/nature", Nat::VorlaGroup | 0x400u},
      {"mg", "resource/nature", Nat::Floating},
      {"mg", "resource/mandatory", 1},
      {"eq", "resource/nature", Nat::Equivalency},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.resource) + " " + c.variable);
    QelResource* r = QelStructure::current->locateResource(c.resource);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->getVariable(c.variable), c.value);
  }
}

INSTANTIATE_TEST_SUITE_P(HostOrder, EncodedRun, ::testing::Values(std::make_tuple(false, false)));

class EventRowPipe : public EngineRoundTrip {};

TEST_P(EventRowPipe, RowsThroughAPipeAndTheirCommonStates) {
  ASSERT_EQ(0, stateWorkItem());
  ASSERT_EQ(1u, qel_host_events_count());
  unsigned int size = 0;
  const void* data = qel_host_events_data(0, &size);
  std::vector<uint32_t> copy = recode(data, size, other, ebcdic);
  DecodedEvents events = eventRows(copy, size, other, ebcdic);
  ASSERT_EQ(events.rows.size(), 2u);
  for (const States& s : kStates) {
    SCOPED_TRACE(s.resource);
    const std::vector<unsigned char>& sent = events.rows[s.resource];
    ASSERT_EQ(sent.size(), sizeof(qel_evt_table_row_t));
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    // The record is larger than a pipe holds: the writer runs apart.
    std::thread writer([&] {
      size_t done = 0;
      while (done < sent.size()) {
        ssize_t n = write(fds[1], sent.data() + done, sent.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
      }
      close(fds[1]);
    });
    qel_evt_table_row_t* got = qel_evt_createTableRow(0);
    unsigned char* into = reinterpret_cast<unsigned char*>(got);
    size_t done = 0;
    for (ssize_t n; done < sizeof *got && (n = read(fds[0], into + done, sizeof *got - done)) > 0;)
      done += static_cast<size_t>(n);
    writer.join();
    close(fds[0]);
    ASSERT_EQ(done, sizeof *got);
    EXPECT_EQ(0, memcmp(into, sent.data(), sizeof *got));
    EXPECT_EQ(got->colNum, QEL_EVT_ATTR_NUM);
    EXPECT_EQ(offsetof(qel_evt_table_row_t, colTable[82]), 95128u);
    EXPECT_EQ(offsetof(qel_evt_table_col_t, intVal), 1152u);

    // The receiver reads by position and by name.
    EXPECT_STREQ(qel_evt_getTableRowStrVal(got, kResourceNamePosition), s.resource);
    EXPECT_STREQ(qel_evt_getTableRowStrValByName(got, "pub.DomainName"), "VORLA");
    EXPECT_EQ(qel_evt_getTableRowStrValByName(got, "2"), nullptr);
    EXPECT_EQ(qel_evt_getTableRowIntVal(got, 0), 7);
    char text[QEL_EVT_PRINTABLE_SIZE];
    char* pText = text;
    qel_evt_getPrintableTableRow(got, &pText);
    EXPECT_EQ(0u, std::string(text).find("name: cols.EventFamily str:  int: 7 | name: cols.EventType str:  int: 1 | "))
        << text;
    EXPECT_NE(
        std::string::npos,
        std::string(text).find("name: status/observed str: state text int: " + std::to_string(s.observed) + " | "));

    // Common states from the decoded detailed states.
    int32_t st[kNumStates];
    for (size_t i = 0; i < kNumStates; ++i) st[i] = qel_evt_getTableRowIntVal(got, kStatePositions[i]);
    qel_state_status_t named{-1, nullptr};
    ASSERT_EQ(0, qel_state_getState(0, st[0], &named));
    EXPECT_STREQ(named.string, stateName(QEL_STATE_OBSERVED, 14, s.observed));
    qel_state_status_t observed{-1, nullptr}, operational{-1, nullptr}, compound{-1, nullptr}, desired{-1, nullptr},
        control{-1, nullptr};
    ASSERT_EQ(0,
              qel_state_getCommonObservedOperationalStates(st[0], st[1], st[2], st[3], st[4], &observed, &operational));
    EXPECT_STREQ(observed.string, s.commonObserved);
    EXPECT_STREQ(operational.string, s.commonOperational);
    ASSERT_EQ(0, qel_state_getCommonCompoundState(&operational, &compound));
    EXPECT_STREQ(compound.string, s.commonCompound);
    ASSERT_EQ(0, qel_state_getCommonDesiredState(st[1], st[4], &desired));
    EXPECT_STREQ(desired.string, s.commonDesired);
    ASSERT_EQ(0, qel_state_getCommonControlState(st[5], &control));
    EXPECT_STREQ(control.string, s.commonControl);
    qel_evt_deleteTableRow(got);
  }
}

// Extraction into a row that already holds columns: the earlier columns the
// event does not set stay; a row number past the last or a table number
// without a table leaves the row as it was; a negative row number reads the
// first row.
TEST_P(EventRowPipe, ExtractionKeepsWhatTheEventDoesNotSet) {
  ASSERT_EQ(0, stateWorkItem());
  ASSERT_EQ(1u, qel_host_events_count());
  unsigned int size = 0;
  const void* data = qel_host_events_data(0, &size);
  std::vector<uint32_t> copy = recode(data, size, other, ebcdic);
  static qel_trace_handler* quiet = qel_createTraceHandler(nullptr, nullptr, 0, 0);
  CompleteStream* cs = qel_preprocessStream(reinterpret_cast<char*>(copy.data()), static_cast<int32_t>(size), quiet);
  ASSERT_NE(nullptr, cs);
  int32_t events = -1;
  for (int32_t t = 0; t < qel_getTableNumber(cs); ++t)
    if (static_cast<uint32_t>(qel_getTableDesc(cs, t)->table_id) == QelDataVector::tidEvents) events = t;
  ASSERT_GE(events, 0);
  ASSERT_EQ(qel_getTableRowNumber(cs, events), 2);

  qel_evt_table_row_t* row = qel_evt_createTableRow(QEL_EVT_ATTR_NUM);
  ASSERT_EQ(0, qel_evt_addTableCol(row, "flag/chosen", 1, "kept"));
  ASSERT_EQ(0, qel_evt_addTableCol(row, "status/observed", 99, "earlier"));
  std::vector<unsigned char> before(reinterpret_cast<unsigned char*>(row),
                                    reinterpret_cast<unsigned char*>(row) + sizeof *row);
  qel_evt_getEventTableRow(cs, row, events, 2);
  qel_evt_getEventTableRow(cs, row, qel_getTableNumber(cs), 0);
  EXPECT_EQ(0, memcmp(before.data(), row, sizeof *row));

  qel_evt_getEventTableRow(cs, row, events, -3);
  const std::string first = qel_evt_getTableRowStrVal(row, kResourceNamePosition);
  EXPECT_EQ(row->colUsed, 11) << "the event's ten and the one kept";
  EXPECT_STREQ(qel_evt_getTableRowStrValByName(row, "flag/chosen"), "kept");
  EXPECT_STREQ(qel_evt_getTableRowStrVal(row, 26), "state text") << "the event's value replaces the earlier one";
  qel_evt_getEventTableRow(cs, row, events, 1);
  EXPECT_NE(first, qel_evt_getTableRowStrVal(row, kResourceNamePosition));
  EXPECT_EQ(row->colUsed, 11);
  qel_evt_deleteTableRow(row);
  qel_deleteCStream(cs);
}

INSTANTIATE_TEST_SUITE_P(OrderAndCharset, EventRowPipe, ::testing::Combine(::testing::Bool(), ::testing::Bool()));

}  // namespace
