// PubData: events vectors to rows, rows to event texts.
#include "PubData.h"

#include <langinfo.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "decoder/qel_dec.h"
#include "decoder/qel_dvs_buffer.h"
#include "decoder/qel_table.h"
#include "encoder/qel_encpool.h"
#include "publisher_trace.h"
#include "util/qel_trace.h"

// Decodes a binary event vector into table rows and turns such rows into event texts. A successful
// createDVSAccess must come first, because the row and count methods read the decoded stream it
// keeps until deleteDVSAccess or the next create. Message building reads columns back from the
// row, so these have to be set beforehand, and it writes its result into the row as another
// column. Attribute texts are appended to a caller's buffer through strcatUnicode and
// escapeString, which enforce the length limit. The text buffers and the converter are static,
// shared by all instances and used here without a lock.
char PubData::cv_tempStr[PUB_TEXT_SIZE];
char PubData::cv_tempStr1[PUB_TEXT_SIZE];
char PubData::cv_tempStr2[PUB_TEXT_SIZE];
char PubData::cv_tempStr1_UTF8[PUB_TEXT_SIZE];
char PubData::cv_tempStr2_UTF8[PUB_TEXT_SIZE];
cu_iconv_t* PubData::cv_pub_pIconvSysToUtf8 = nullptr;
// Records the attempt, not its success: after a failed open the converter stays null and later
// appends do not try again.
bool PubData::cv_iconvTried = false;

PubData cv_pubData;

namespace {

const size_t kConsumerMax = 1023;
const size_t kPartMax = 4095;

const char* textOf(qel_evt_table_row_t* row, int index) {
  const char* t = qel_evt_getTableRowStrVal(row, index);
  return t != nullptr ? t : "";
}

// A value missing from the table yields the name of entry 0, because getStatus falls back to that
// entry.
const char* stateName(const qel_state_status_t* table, int size, qel_evt_table_row_t* row, int index) {
  const char* s = PubData::getStatus(table, size, qel_evt_getTableRowIntVal(row, index))->string;
  return s != nullptr ? s : "";
}

// Translates a column's resource name in place ("?" to "/").
const char* resourceName(qel_evt_table_row_t* row, int index) {
  // The const is cast away because the translation writes into the string the getter returned, so
  // pass only a row whose text may change.
  const char* t = qel_evt_getTableRowStrVal(row, index);
  if (t == nullptr) return "";
  return qel_translate_engine_resname(const_cast<char*>(t));
}

// Message n of set 1 formatted with its text values into out (at most
// kPartMax characters). Only texts whose conversions are all "%s" come here.
void formatMsg(char* out, int n, const char* a = "", const char* b = "", const char* c = "",
               const char* d = "") {
  // Formatting goes to a local buffer first, so an argument may point into out. Surplus arguments
  // are ignored by snprintf, which lets a text with one "%s" share this call, but a text may hold
  // at most four.
  char tmp[kPartMax + 1];
  snprintf(tmp, sizeof tmp, publisher_catmsg(n), a, b, c, d);
  memcpy(out, tmp, strlen(tmp) + 1);
}

// The UTF-8 form of a part, or the part itself when it does not convert.
void toUtf8(const char* in, char* out) {
  // strcatUnicode appends, so out must start empty. A part that is too long leaves it empty.
  out[0] = 0;
  PubData::strcatUnicode(out, in, 1);
}

}  // namespace

PubData::PubData()
    : iv_inputStream(nullptr),
      iv_completeStream(nullptr),
      iv_traceHandler(nullptr),
      iv_automationManagerEvent(-1),
      iv_initDone(1) {}

PubData::~PubData() { deleteDVSAccess(); }

// The length comes from the buffer itself, so the caller must guarantee that as many bytes as it
// declares are readable.
int PubData::createDVSAccess(const char* buffer) {
  if (buffer == nullptr) return 1;
  return createDVSAccess(buffer, qel_get_dvs_size(buffer));
}

int PubData::createDVSAccess(const char* buffer, size_t length) {
  // The previous vector is dropped before the arguments are checked, so a failing call leaves none
  // open.
  deleteDVSAccess();
  if (buffer == nullptr || length < 16) return 1;
  uint32_t size = qel_get_dvs_size(buffer);
  // The declared size may be smaller than the supplied length but not larger: with length 100, a
  // size of 80 is accepted and the last 20 bytes are ignored, while 120 returns 1. The upper bound
  // keeps the casts to int32_t from turning negative.
  if (size < 16 || size > length || size > 0x7FFFFFFFu) return 1;
  iv_inputStream = qel_allocateStreamFromBuffer(buffer, static_cast<int32_t>(size));
  iv_traceHandler = qel_createTraceHandler(nullptr, nullptr, 0, 0);
  if (iv_inputStream != nullptr)
    iv_completeStream = qel_preprocessStream(iv_inputStream->start, static_cast<int32_t>(size), iv_traceHandler);
  // Also reached when the input stream could not be allocated, since iv_completeStream is still
  // null from the cleanup above.
  if (iv_completeStream == nullptr) {
    deleteDVSAccess();
    return 1;
  }
  iv_completeStream->trace_handler = iv_traceHandler;
  return 0;
}

int PubData::getNumberTables() const {
  return iv_completeStream != nullptr ? qel_getTableNumber(iv_completeStream) : 0;
}

int PubData::getNumberRows(int table) const {
  return iv_completeStream != nullptr ? qel_getTableRowNumber(iv_completeStream, table) : 0;
}

// Without an open vector the row stays as it was, and nothing reports this to the caller.
void PubData::getDVSTableRow(qel_evt_table_row_t* row, int table, int rowIndex) {
  if (iv_completeStream != nullptr) qel_evt_getEventTableRow(iv_completeStream, row, table, rowIndex);
}

// Joins the first column of each variable repeat of one table row into a blank-separated list and
// stores it, with the number of names, in the publish column.
void PubData::getDVSConsumerRow(qel_evt_table_row_t* row, long table, int rowIndex) {
  std::string list;
  int count = 0;
  TableDesc* tds = nullptr;
  if (iv_completeStream != nullptr && table >= 0 && table <= 0x7FFFFFFF)
    tds = qel_getTableDesc(iv_completeStream, static_cast<int32_t>(table));
  if (tds != nullptr && rowIndex >= 0 && static_cast<uint32_t>(rowIndex) < tds->nr_rows) {
    Cursor* cr = qel_createCursor(iv_completeStream);
    cr->tds = tds;
    bool ok = true;
    // The cursor starts at row 0, so row 2 takes two steps. If a step fails, no names are read and
    // the default below applies.
    for (int i = 0; i < rowIndex && ok; ++i) ok = qel_cursorNextRow(cr) != 0;
    if (ok) {
      qel_cursorFirstVarRpt(cr);
      while (qel_cursorValidVarRpt(cr)) {
        int32_t n = 0;
        char** cols = qel_dec_allocate_col(cr, &n, 1);
        if (n >= 1 && cols != nullptr && cols[0] != nullptr) {
          // The separating blank counts towards the limit, and a name that does not fit is skipped
          // whole. With 1020 characters present, a three-letter name needs 1024 and is left out,
          // but a later two-letter name makes exactly 1023 and is taken.
          size_t add = strlen(cols[0]) + (list.empty() ? 0 : 1);
          if (list.size() + add <= kConsumerMax) {
            if (!list.empty()) list += ' ';
            list += cols[0];
            ++count;
          }
        }
        // Runs on each pass, including those where the name was empty or skipped, because the
        // columns are allocated anew for each repeat.
        qel_dec_delete_col(cols, n);
        if (!qel_cursorNextVarRpt(cr)) break;
      }
    }
    qel_deleteCursor(cr);
  }
  // Covers a missing vector, a bad table or row index and a row without usable names alike, so the
  // publish column gets at least one consumer.
  if (list.empty()) {
    list = "RMC";
    count = 1;
  }
  setColumn(row, PUB_COL_PUBLISH, count, list.c_str());
  publisher_trace(("PubData::getDVSConsumerRow() consumers: " + list).c_str());
}

// The decoded stream goes first, as it was built from the input stream and carries the trace
// handler. Setting each pointer to null allows repeated calls, such as a create followed by the
// destructor.
void PubData::deleteDVSAccess() {
  if (iv_completeStream != nullptr) qel_deleteCStream(iv_completeStream);
  iv_completeStream = nullptr;
  qel_deleteStream(iv_inputStream);
  iv_inputStream = nullptr;
  qel_deleteTraceHandler(iv_traceHandler);
  iv_traceHandler = nullptr;
}

qel_evt_table_row_t* PubData::createDVSTableRow(int numCol) { return qel_evt_createTableRow(numCol); }
void PubData::deleteDVSTableRow(qel_evt_table_row_t* row) { qel_evt_deleteTableRow(row); }
void PubData::resetDVSTableRow(qel_evt_table_row_t* row) { qel_evt_resetTableRow(row); }

int PubData::addDVSTableCol(qel_evt_table_row_t* row, const char* name, int intVal, const char* strVal) {
  return qel_evt_addTableCol(row, name, intVal, strVal);
}

// Columns are added by name, so the index is first mapped to its attribute name.
int PubData::setColumn(qel_evt_table_row_t* row, int index, int intVal, const char* strVal) {
  return qel_evt_addTableCol(row, qel_evt_getTableAttributeName(index), intVal, strVal);
}

const char* PubData::getDVSTableColName(int index) { return qel_evt_getTableAttributeName(index); }

int PubData::getDVSTableRowIntVal(qel_evt_table_row_t* row, int index) {
  return qel_evt_getTableRowIntVal(row, index);
}

const char* PubData::getDVSTableRowStrVal(qel_evt_table_row_t* row, int index) {
  return qel_evt_getTableRowStrVal(row, index);
}

// The first match wins. The result is never null, but the table needs at least one entry, since
// entry 0 stands for unknown values.
const qel_state_status_t* PubData::getStatus(const qel_state_status_t* table, int size, int value) {
  for (int i = 0; i < size; ++i)
    if (table[i].num == value) return &table[i];
  return &table[0];
}

void PubData::printDVSTableRow(qel_evt_table_row_t* row) {
  static char buffer[16388];
  buffer[0] = 0;
  // The call gets the address of p, so buffer still marks the start of the text if p is moved.
  char* p = buffer;
  qel_evt_getPrintableTableRow(row, &p);
  publisher_trace((std::string("PubData::printDVSTableRow(): ") + buffer).c_str());
}

void PubData::createAutomationManagerEventAttributes(qel_evt_table_row_t* row, int which, const char* domain) {
  // Zero selects entry 0, and any other value entry 1.
  const EventReason* reason = &EVENT_REASON_TABLE[which == 0 ? 0 : 1];
  setColumn(row, PUB_COL_FAMILY, 2, nullptr);
  setColumn(row, PUB_COL_TYPE, 3, nullptr);
  setColumn(row, PUB_COL_CATEGORY, PUB_CAT_DOMAIN_STATUS, nullptr);
  setColumn(row, PUB_COL_PUBLISH, 1, "ALL WYX");
  setColumn(row, PUB_COL_DOMAIN, 0, (domain != nullptr && *domain != 0) ? domain : "N/A");
  setColumn(row, PUB_COL_NATURE, 64, nullptr);
  // Has to follow the domain column, which the message reads back from the row.
  createAttributeEventMessage(row, reason->msgId);
  std::string text = std::string("[") + reason->reasonStr;
  // A mode other than 1 appends the reason of entry 4, giving the form "[first,second]", and the
  // severity below then comes from entry 4 too. The message keeps the id of the first reason.
  if (qel_evt_getTableRowIntVal(row, PUB_COL_MODE) != 1) {
    reason = &EVENT_REASON_TABLE[4];
    text += std::string(",") + reason->reasonStr;
  }
  text += "]";
  setColumn(row, PUB_COL_REASON, 0, text.c_str());
  setColumn(row, PUB_COL_SEVERITY, reason->eventSeverity, nullptr);
}

void PubData::createAttributeEventMessage(qel_evt_table_row_t* row, int msgId) {
  const char* domain = textOf(row, PUB_COL_DOMAIN);
  // The buffers are static and still hold the previous event's parts. Cases that fill only the
  // first part would otherwise carry over an old second one.
  cv_tempStr1[0] = 0;
  cv_tempStr2[0] = 0;
  auto commonStates = [&] {
    formatMsg(cv_tempStr2, 173, textOf(row, 39), textOf(row, 41), textOf(row, 43), textOf(row, 68));
  };
  switch (msgId) {
    case 136:
      formatMsg(cv_tempStr1, 136, domain);
      break;
    case 137: case 138: case 139: case 190: case 191:
      formatMsg(cv_tempStr1, msgId, domain);
      formatMsg(cv_tempStr2, 192, stateName(QEL_STATE_QUORUM, 3, row, PUB_COL_QUORUM),
                stateName(QEL_CLUSTER_AUTOMATION_MODE, 2, row, PUB_COL_MODE));
      break;
    case 141: case 142: {
      formatMsg(cv_tempStr1, msgId, domain);
      // Selects between neighbouring message numbers: for a resource, 141 gives 170 and 142 gives
      // 171; relationships use 166 and 167, requests 168 and 169.
      int second = msgId == 141 ? 0 : 1;
      switch (qel_evt_getTableRowIntVal(row, PUB_COL_CATEGORY)) {
        case PUB_CAT_RESOURCE_CONFIG:
          formatMsg(cv_tempStr2, 170 + second, resourceName(row, PUB_COL_RESOURCE));
          break;
        case PUB_CAT_RELATIONSHIP_CONFIG:
          formatMsg(cv_tempStr2, 166 + second, textOf(row, 53), resourceName(row, 56), resourceName(row, 54));
          break;
        case PUB_CAT_REQUEST_CONFIG:
          formatMsg(cv_tempStr2, 168 + second, resourceName(row, PUB_COL_RESOURCE),
                    stateName(QEL_STATE_REQUEST_ACTION, 4, row, 61), textOf(row, 59));
          break;
        default:
          break;
      }
      break;
    }
    case 143: case 146: case 147: case 152: case 153:
      formatMsg(cv_tempStr1, msgId, resourceName(row, PUB_COL_RESOURCE), domain);
      commonStates();
      break;
    case 148: case 149: case 150: case 151: case 154: case 155:
      formatMsg(cv_tempStr1, msgId, resourceName(row, PUB_COL_RESOURCE), domain);
      break;
    // Here the domain precedes the resource, the reverse of the groups above; arguments must
    // follow the order of the text's conversions.
    case 156: case 157: case 158: case 159: case 160: case 161: case 162:
      formatMsg(cv_tempStr1, msgId, domain, resourceName(row, PUB_COL_RESOURCE));
      commonStates();
      break;
    case 163:
      formatMsg(cv_tempStr1, 163, domain, resourceName(row, PUB_COL_RESOURCE));
      break;
    default: {
      // Not a format: the text as it stands, cut to one part.
      const char* t = publisher_catmsg(msgId);
      size_t n = strnlen(t, kPartMax);
      memcpy(cv_tempStr1, t, n);
      cv_tempStr1[n] = 0;
      break;
    }
  }
  toUtf8(cv_tempStr1, cv_tempStr1_UTF8);
  toUtf8(cv_tempStr2, cv_tempStr2_UTF8);
  std::string msg = cv_tempStr1_UTF8;
  // The blank is added only with a second part, so one-part messages have no trailing blank.
  if (cv_tempStr2_UTF8[0] != 0) msg += std::string(" ") + cv_tempStr2_UTF8;
  setColumn(row, PUB_COL_MESSAGE, 0, msg.c_str());
}

// Without a name table, attrTableSize serves as a type mark: 0 means a number, anything else a
// text, and 2 a text that is quoted when quote is 1. The label attrStr is optional.
void PubData::addAttributes(const EventAttr* table, int count, qel_evt_table_row_t* row, char* out, int quote) {
  char number[16];
  for (int i = 0; i < count; ++i) {
    const EventAttr& a = table[i];
    if (a.attrTable != nullptr) {
      if (a.attrStr != nullptr) strcatUnicode(out, a.attrStr, 0);
      const char* name = getStatus(a.attrTable, a.attrTableSize, qel_evt_getTableRowIntVal(row, a.attrIndex))->string;
      strcatUnicode(out, name != nullptr ? name : "", 0);
      continue;
    }
    if (a.attrTableSize == 0) {
      int v = qel_evt_getTableRowIntVal(row, a.attrIndex);
      // -1 counts as not set and drops the label as well, whereas 0 is printed.
      if (v == -1) continue;
      snprintf(number, sizeof number, "%d", v);
      if (a.attrStr != nullptr) strcatUnicode(out, a.attrStr, 0);
      strcatUnicode(out, number, 0);
      continue;
    }
    const char* text = textOf(row, a.attrIndex);
    if (*text == 0) continue;
    if (a.attrStr != nullptr) strcatUnicode(out, a.attrStr, 0);
    if (a.attrTableSize == 2 && quote == 1) {
      strcatUnicode(out, "'", 0);
      // Inner quotes are doubled, so it's becomes 'it''s' between the two outer quotes.
      escapeString(out, text);
      strcatUnicode(out, "'", 0);
    } else {
      strcatUnicode(out, text, 0);
    }
  }
}

// Appends the whole piece or nothing, so out stays terminated and unchanged when the limit would
// be passed.
void PubData::strcatUnicode(char* out, const char* text, int convert) {
  if (out == nullptr || text == nullptr) {
    publisher_trace("PubData::strcatUnicode() NULL string");
    return;
  }
  if (!cv_iconvTried) initIconvSystoUtf8();
  char* converted = nullptr;
  // Keeps pointing at the original text if conversion fails, so the unconverted bytes are
  // appended.
  const char* piece = text;
  if (convert == 1) {
    if (publisher_convSysToUtf8(cv_pub_pIconvSysToUtf8, text, &converted) == 0 && converted != nullptr) {
      piece = converted;
    } else {
      publisher_trace("PubData::strcatUnicode() UTF-8 conversion failed");
    }
  }
  // The scan stops one past the limit, so an unterminated buffer measures PUB_TEXT_MAX + 1 and
  // fails the test even for an empty piece.
  size_t have = strnlen(out, PUB_TEXT_MAX + 1), add = strlen(piece);
  if (have + add > PUB_TEXT_MAX) {
    publisher_trace("PubData::strcatUnicode() event to long");
  } else {
    memcpy(out + have, piece, add + 1);
  }
  free(converted);
}

void PubData::escapeString(char* out, const char* text) {
  if (out == nullptr || text == nullptr) {
    publisher_trace("PubData::escapeString() NULL string");
    return;
  }
  // This first test uses the length before doubling and rejects the text whole. The loop tests
  // again because each quote takes two bytes.
  size_t have = strnlen(out, PUB_TEXT_MAX + 1), add = strlen(text);
  if (have + add > PUB_TEXT_MAX) {
    publisher_trace("PubData::escapeString() event to long");
    return;
  }
  size_t at = have;
  for (const char* p = text; *p != 0; ++p) {
    size_t need = *p == '\'' ? 2 : 1;
    // Tested per character, so a doubled quote is never split: with one byte left, a quote ends
    // the copy and the text before it is kept.
    if (at + need > PUB_TEXT_MAX) {
      publisher_trace("PubData::escapeString() event to long");
      break;
    }
    out[at++] = *p;
    if (*p == '\'') out[at++] = '\'';
  }
  out[at] = 0;
}

void PubData::initIconvSystoUtf8() {
  cv_iconvTried = true;
  // Adopts the environment's locale for the whole process. It must precede nl_langinfo, which
  // reports the code set of the current locale.
  setlocale(LC_ALL, "");
  const char* codeset = nl_langinfo(CODESET);
  publisher_trace((std::string("PubData::PubData() Iconv System Codeset: ") + codeset).c_str());
  // Flag 2: from the named code set to UTF-8.
  int rc = cu_iconv_open_1(codeset, 2, &cv_pub_pIconvSysToUtf8);
  if (rc == CU_OK) return;
  cv_pub_pIconvSysToUtf8 = nullptr;
  switch (rc) {
    case CU_ENOMEM:
      publisher_trace("PubData::PubData Iconv - required memory could not be allocated");
      break;
    case CU_EINVAL_ARG:
      publisher_trace("PubData::PubData Iconv - invalid arguments are specified");
      break;
    case CU_ICONV_NOCONV:
      publisher_trace("PubData::PubData Iconv - conversion between system codeset and UTF-8 is not supported");
      break;
    default:
      publisher_trace("PubData::PubData Iconv - some system resource is not available");
      break;
  }
}
