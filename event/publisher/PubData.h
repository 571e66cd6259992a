// PubData: events data vectors to event rows, and event rows to the
// attribute=value UTF-8 texts the publishers send.
//
// The host opens one events vector (createDVSAccess), fetches each event as
// a row of 83 columns with its consumers, and closes the vector. Texts are
// built into the caller's 4,096-byte buffers and never pass 4,094
// characters: a piece that does not fit is dropped and traced, so a text is
// cut at an attribute boundary. The class-wide buffers and the converter are
// shared in the process and not locked: one thread at a time builds texts.
#pragma once

#include <cstdint>

#include "decoder/qel_event.h"
#include "decoder/qel_state.h"
#include "qz_cu.h"

#define PUB_TEXT_SIZE 4096
#define PUB_TEXT_MAX 4094
#define PUB_ROW_COLUMNS 83

// Columns of an event row the framework reads or writes.
enum PubColumn {
  PUB_COL_FAMILY = 0,
  PUB_COL_TYPE = 1,
  PUB_COL_PUBLISH = 2,
  PUB_COL_DOMAIN = 3,
  PUB_COL_CATEGORY = 4,
  PUB_COL_REASON = 5,
  PUB_COL_SEVERITY = 6,
  PUB_COL_MESSAGE = 7,
  PUB_COL_RESOURCE = 8,
  PUB_COL_NATURE = 9,
  PUB_COL_QUORUM = 15,
  PUB_COL_MODE = 17,
  PUB_COL_COMMON_OBSERVED = 39,
  PUB_COL_OLD_COMMON_OBSERVED = 40,
  PUB_COL_COMMON_DESIRED = 41,
  PUB_COL_OLD_COMMON_DESIRED = 42,
  PUB_COL_COMMON_OPERATIONAL = 43,
  PUB_COL_COMMON_COMPOUND = 68,
  PUB_COL_COMMON_CONTROL = 73,
  PUB_COL_OLD_COMMON_CONTROL = 74
};

// Event categories (column 4).
enum {
  PUB_CAT_RELATIONSHIP_CONFIG = 12,
  PUB_CAT_REQUEST_CONFIG = 13,
  PUB_CAT_RESOURCE_STATUS = 21,
  PUB_CAT_RESOURCE_CONFIG = 22,
  PUB_CAT_DOMAIN_STATUS = 23
};

// One attribute of an event text: the row column, its prefix, and either a
// state-name table with its size, or (no table) the value kind.
struct EventAttr {
  int32_t attrIndex;
  const char* attrStr;
  const qel_state_status_t* attrTable;
  int32_t attrTableSize;  // without a table: 0 integer, 1 text, 2 quotable text
};

struct EventReason {
  int32_t reasonNum;
  const char* reasonStr;
  int32_t msgId;
  int32_t eventSeverity;
  int32_t eventType;
  int32_t checkFunction;
  int32_t param1, param2, param3, param4, param5;
};

class PubData {
 public:
  PubData();
  ~PubData();
  PubData(const PubData&) = delete;
  PubData& operator=(const PubData&) = delete;

  // 0 ready; 1 the vector does not decode (nothing is kept). The vector's
  // length is read from its prefix; the second form also bounds it by the
  // bytes the caller holds.
  int createDVSAccess(const char* buffer);
  int createDVSAccess(const char* buffer, size_t length);
  int getNumberTables() const;
  int getNumberRows(int table) const;
  void getDVSTableRow(qel_evt_table_row_t* row, int table, int rowIndex);
  // Sets column 2 to the consumer count and list ("RMC" when there is none).
  void getDVSConsumerRow(qel_evt_table_row_t* row, long table, int rowIndex);
  void deleteDVSAccess();
  void setAutomationManagerEvent(int v) { iv_automationManagerEvent = v; }
  int getAutomationManagerEvent() const { return iv_automationManagerEvent; }

  static qel_evt_table_row_t* createDVSTableRow(int numCol);
  static void deleteDVSTableRow(qel_evt_table_row_t* row);
  static void resetDVSTableRow(qel_evt_table_row_t* row);
  static int addDVSTableCol(qel_evt_table_row_t* row, const char* name, int intVal, const char* strVal);
  // addDVSTableCol by column index.
  static int setColumn(qel_evt_table_row_t* row, int index, int intVal, const char* strVal);
  static const char* getDVSTableColName(int index);
  static int getDVSTableRowIntVal(qel_evt_table_row_t* row, int index);
  static const char* getDVSTableRowStrVal(qel_evt_table_row_t* row, int index);
  // The first row whose value matches, else row 0.
  static const qel_state_status_t* getStatus(const qel_state_status_t* table, int size, int value);
  static void printDVSTableRow(qel_evt_table_row_t* row);
  // The automation manager's start (which 0) or stop (1) event of a domain.
  static void createAutomationManagerEventAttributes(qel_evt_table_row_t* row, int which,
                                                     const char* domain);
  static void createAttributeEventMessage(qel_evt_table_row_t* row, int msgId);
  static void addAttributes(const EventAttr* table, int count, qel_evt_table_row_t* row, char* out,
                            int quote);
  static void strcatUnicode(char* out, const char* text, int convert);
  static void escapeString(char* out, const char* text);
  static void initIconvSystoUtf8();

  static const EventReason EVENT_REASON_TABLE[40];
  // Category (column 4) to the class text that opens an event text.
  static const qel_state_status_t EVENT_CATEGORY[5], EVENT_SEVERITY[6], RESOURCE_TYPE[8], QEL_STATE_OBSERVED[14],
      QEL_STATE_DESIRED[5], QEL_STATE_COMPOUND[8], QEL_STATE_BINDING[9], QEL_STATE_AUTOMATION[10],
      QEL_STATE_STARTABLE[5], QEL_STATE_CONTROLLABLE[16], QEL_STATE_HEALTH[7],
      QEL_STATE_FLAG_EXCLUDED[2], QEL_STATE_SESSION[2], QEL_STATE_QUORUM[3],
      QEL_CLUSTER_AUTOMATION_MODE[2], QEL_STATE_REQUEST_ACTION[4];
  static const EventAttr EVENT_BASE_ATTR_TABLE[7], EVENT_RESOURCE_STATUS_ATTR_TABLE[13],
      EVENT_RELATIONSHIP_CONFIG_ATTR_TABLE[3], EVENT_DOMAIN_STATUS_ATTR_TABLE[4],
      EVENT_REQUEST_CONFIG_ATTR_TABLE[8];

  static char cv_tempStr[PUB_TEXT_SIZE], cv_tempStr1[PUB_TEXT_SIZE], cv_tempStr2[PUB_TEXT_SIZE],
      cv_tempStr1_UTF8[PUB_TEXT_SIZE], cv_tempStr2_UTF8[PUB_TEXT_SIZE];
  static cu_iconv_t* cv_pub_pIconvSysToUtf8;
  static bool cv_iconvTried;

 private:
  InputStream* iv_inputStream;        // the copy of the vector; owned
  CompleteStream* iv_completeStream;  // owned
  qel_trace_handler* iv_traceHandler;  // owned
  int32_t iv_automationManagerEvent;
  int32_t iv_initDone;
};

// The process-wide instance.
extern PubData cv_pubData;
