// PubExternal: both ends of the pipe between a plug-in and its publisher
// program.
//
// Host side: starts the program as a child whose standard input is the read
// end of a pipe, probes it with the alive marker "alivealive", restarts it
// once when the marker cannot be written, and writes one marker and one
// 96,288-byte row record per event. The host's SIGCHLD disposition is left
// alone: the plug-in reaps its own child (in normal mode an intermediate
// process that exits at once, so the program runs as a grandchild).
//
// Program side: processStream reads the records back from standard input,
// rebuilds the rows, adds the automation manager's start and stop events and
// queues them. The reader takes a record only at a boundary (a marker, then
// 96,288 bytes whose column indexes are in place); bytes that are not a
// boundary are a framing error, after which it resyncs on the next marker. A
// marker inside a text therefore never cuts an event. Every row read has its
// column count clamped and its texts terminated.
//
// The borrowed texts (names, configuration file, test mode) must outlive the
// object; the command is copied.
#pragma once

#include <cstddef>
#include <string>

#include "decoder/qel_event.h"

class PubModule;
class PubMQ;

#define PUB_ALIVE "alivealive"
#define PUB_ALIVE_LEN 10
#define PUB_RECORD_SIZE 96288
#define PUB_STREAM_BUFFER (5 * PUB_RECORD_SIZE)
#define PUB_READ_BUFFER (2 * PUB_RECORD_SIZE)

static_assert(sizeof(qel_evt_table_row_t) == PUB_RECORD_SIZE, "the pipe record is the row");

class PubExternal {
 public:
  PubExternal(const char* moduleName, const char* configName, const char* cmdName);
  // Neither closes the pipe nor stops the program.
  ~PubExternal();
  PubExternal(const PubExternal&) = delete;
  PubExternal& operator=(const PubExternal&) = delete;

  void setTestMode(const char* mode) { iv_test_mode = mode; }
  int isTestMode() const;
  void setDomainName(const char* name);
  const char* getDomainName() const { return iv_domain_name; }
  void setAutomationMode(int mode) {
    if (mode != -1) iv_automation_mode = mode;
  }
  int getAutomationMode() const { return iv_automation_mode; }
  void setOpQuorumState(int state) {
    if (state != -1) iv_op_quorum_state = state;
  }
  int getOpQuorumState() const { return iv_op_quorum_state; }
  // The search path of the program's process, set in the child before the
  // program runs (the host's environment stays as it is); null: inherited.
  void setChildPath(const char* path) { iv_child_path = path != nullptr ? path : ""; }

  // 0 started (test mode: the program ended with status 0), -1 failure.
  int startExternProcess();
  // 0 the program runs (after at most one restart) or was tested, -1 failure.
  int checkExternProcess();
  // 0 the row was written, -1 failure (the row is not retried).
  int writeToExternProcess(void* row);
  void stopExternProcess();
  int connection() const { return *iv_connection; }

  // Program side: reads records from descriptor 0 until its end, a stop
  // event or a disabled publisher; always 0.
  int processStream(PubModule* module, PubMQ* queue);
  static int isStartEvent(qel_evt_table_row_t* row);
  static int isStopEvent(qel_evt_table_row_t* row);

  // The next record in held bytes: 1 with the record's marker at *at, or 0
  // when more bytes are needed, after which the bytes before *at carry no
  // record and may be dropped.
  static int findEvent(const char* buffer, size_t held, size_t* at);
  // Reads the next record into row: 1, or 0 at the end of input, on a read
  // error or when the stream buffer is full. Reads take at most readSize
  // bytes, straight into the stream buffer.
  static int getEventFromStream(qel_evt_table_row_t* row, char* stream, size_t streamSize, size_t* held,
                                char* readBuffer, size_t readSize, int fd = 0);
  // A record's structure: each considered column's index is its own or -1.
  static bool recordInPlace(const char* record);
  static int readRecordInto(qel_evt_table_row_t* row, char* stream, size_t* held, int fd);
  // Clamps the column count and terminates every text of a row read.
  static void sanitizeRow(qel_evt_table_row_t* row);

  // The installation root of the publisher programs: the setting
  // QZ_PUBLISHER_ROOT when it is an absolute path, else "/usr/sbin/kelvo".
  static std::string programRoot();

 private:
  static int stream_pipe(int fds[2]);
  // 0 when the marker was written whole.
  int writeOnceToExternProcess();
  int writeMarkedRecord(const void* row);

  int* iv_connection;          // owned cell: the write end, -1 when not started
  const char* iv_module_name;  // borrowed
  const char* iv_config_name;  // borrowed
  char* iv_domain_name;        // owned
  int iv_automation_mode;
  int iv_op_quorum_state;
  const char* iv_cmd_name;   // the program: a copy kept in iv_cmd_store
  std::string iv_cmd_store;
  const char* iv_test_mode;  // borrowed
  std::string iv_child_path;
};
