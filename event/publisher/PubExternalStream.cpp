// PubExternal, program side: reading records from standard input and
// queueing the rebuilt rows.
#include <errno.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "PubData.h"
#include "PubExternal.h"
#include "PubMQ.h"
#include "PubModule.h"
#include "publisher_trace.h"

// The program's plug-in entry (the plug-in code linked into the program).
extern "C" int pub_plugin_publish(void* module, void* event);

namespace {

bool isMarker(const char* p) { return memcmp(p, PUB_ALIVE, PUB_ALIVE_LEN) == 0; }

// The first marker at or after from, or npos.
size_t nextMarker(const char* buf, size_t held, size_t from) {
  for (size_t i = from; i + PUB_ALIVE_LEN <= held; ++i)
    if (buf[i] == 'a' && isMarker(buf + i)) return i;
  return std::string::npos;
}

qel_evt_table_row_t* newRow() { return PubData::createDVSTableRow(PUB_ROW_COLUMNS); }

// Sets the quorum and mode columns and fills the row as the automation
// manager's start (0) or stop (1) event of the domain.
void amEvent(qel_evt_table_row_t* row, int which, int quorum, int mode, const char* domain) {
  PubData::setColumn(row, PUB_COL_QUORUM, quorum, nullptr);
  PubData::setColumn(row, PUB_COL_MODE, mode, nullptr);
  PubData::createAutomationManagerEventAttributes(row, which, domain);
}

}  // namespace

bool PubExternal::recordInPlace(const char* record) {
  qel_evt_table_row_t row;
  memcpy(&row.colNum, record, sizeof row.colNum);
  int32_t n = row.colNum < 0 ? 0 : (row.colNum > QEL_EVT_ATTR_NUM ? QEL_EVT_ATTR_NUM : row.colNum);
  const size_t indexAt = offsetof(qel_evt_table_row_t, colTable) + offsetof(qel_evt_table_col_t, index);
  for (int32_t i = 0; i < n; ++i) {
    int32_t index;
    memcpy(&index, record + indexAt + sizeof(qel_evt_table_col_t) * static_cast<size_t>(i), sizeof index);
    if (index != -1 && index != i) return false;
  }
  return true;
}

void PubExternal::sanitizeRow(qel_evt_table_row_t* row) {
  if (row->colNum < 0) row->colNum = 0;
  if (row->colNum > QEL_EVT_ATTR_NUM) row->colNum = QEL_EVT_ATTR_NUM;
  if (row->colUsed < 0) row->colUsed = 0;
  if (row->colUsed > row->colNum) row->colUsed = row->colNum;
  for (qel_evt_table_col_t& c : row->colTable) {
    c.name[QEL_EVT_NAME_SIZE - 1] = 0;
    c.strVal[QEL_EVT_STRVAL_SIZE - 1] = 0;
  }
}

int PubExternal::findEvent(const char* buf, size_t held, size_t* at) {
  size_t p = 0;
  for (;;) {
    if (held - p < PUB_ALIVE_LEN) {
      // Keep a tail that may still become a marker.
      while (p < held && memcmp(buf + p, PUB_ALIVE, held - p) != 0) ++p;
      *at = p;
      return 0;
    }
    if (!isMarker(buf + p)) {
      // Not a boundary: resync on the next marker.
      size_t q = nextMarker(buf, held, p + 1);
      if (q == std::string::npos) {
        p = held - (PUB_ALIVE_LEN - 1);
        continue;
      }
      p = q;
      continue;
    }
    size_t after = p + PUB_ALIVE_LEN;
    if (held - after >= PUB_ALIVE_LEN && isMarker(buf + after)) {
      p = after;  // a marker without a record
      continue;
    }
    if (held - after < PUB_RECORD_SIZE) {
      *at = p;
      return 0;
    }
    if (!recordInPlace(buf + after)) {
      // A record cut short ran into the next one: resync past this marker.
      size_t q = nextMarker(buf, held, p + 1);
      p = q == std::string::npos ? held - (PUB_ALIVE_LEN - 1) : q;
      continue;
    }
    *at = p;
    return 1;
  }
}

// Reads the record behind a marker straight into the row: the marker goes
// to the front of the stream and the record's bytes, those already held
// first, to the row. A record taken there is the one findEvent would take
// from the same bytes; anything else is put back into the stream, where the
// reader's own checks resync on it. 1: a row; 0: a read failed (what arrived
// stays in the stream); -1: the bytes are in the stream.
int PubExternal::readRecordInto(qel_evt_table_row_t* row, char* stream, size_t* held, int fd) {
  char* dst = reinterpret_cast<char*>(row);
  size_t have = 0;
  if (*held == 0) {
    struct iovec v[2] = {{stream, PUB_ALIVE_LEN}, {dst, PUB_RECORD_SIZE}};
    ssize_t n;
    do n = readv(fd, v, 2);
    while (n < 0 && errno == EINTR);
    if (n <= 0) return 0;
    if (static_cast<size_t>(n) < PUB_ALIVE_LEN) {
      *held = static_cast<size_t>(n);
      return -1;
    }
    *held = PUB_ALIVE_LEN;
    have = static_cast<size_t>(n) - PUB_ALIVE_LEN;
    if (!isMarker(stream)) {
      memcpy(stream + PUB_ALIVE_LEN, dst, have);
      *held += have;
      return -1;
    }
  } else {
    have = *held - PUB_ALIVE_LEN;
    memcpy(dst, stream + PUB_ALIVE_LEN, have);
  }
  while (have < PUB_RECORD_SIZE) {
    ssize_t n;
    do n = read(fd, dst + have, PUB_RECORD_SIZE - have);
    while (n < 0 && errno == EINTR);
    if (n <= 0) {
      memcpy(stream + PUB_ALIVE_LEN, dst, have);
      *held = PUB_ALIVE_LEN + have;
      return 0;
    }
    have += static_cast<size_t>(n);
  }
  if (isMarker(dst) || !recordInPlace(dst)) {
    memcpy(stream + PUB_ALIVE_LEN, dst, PUB_RECORD_SIZE);
    *held = PUB_ALIVE_LEN + PUB_RECORD_SIZE;
    return -1;
  }
  sanitizeRow(row);
  *held = 0;
  return 1;
}

int PubExternal::getEventFromStream(qel_evt_table_row_t* row, char* stream, size_t streamSize, size_t* held,
                                    char* readBuffer, size_t readSize, int fd) {
  (void)readBuffer;  // reads go straight into the stream buffer
  publisher_trace("PubExternal::getEventFromStream(start)");
  for (;;) {
    size_t at = 0;
    int found = findEvent(stream, *held, &at);
    if (found) {
      memcpy(row, stream + at + PUB_ALIVE_LEN, PUB_RECORD_SIZE);
      sanitizeRow(row);
      size_t used = at + PUB_ALIVE_LEN + PUB_RECORD_SIZE;
      memmove(stream, stream + used, *held - used);
      *held -= used;
      publisher_trace("PubExternal::getEventFromStream(end)");
      return 1;
    }
    if (at > 0) {
      memmove(stream, stream + at, *held - at);
      *held -= at;
    }
    if (streamSize >= PUB_ALIVE_LEN + PUB_RECORD_SIZE && readSize >= PUB_ALIVE_LEN + PUB_RECORD_SIZE &&
        *held < PUB_ALIVE_LEN + PUB_RECORD_SIZE && (*held == 0 || (*held >= PUB_ALIVE_LEN && isMarker(stream)))) {
      int r = readRecordInto(row, stream, held, fd);
      if (r == 1) {
        publisher_trace("PubExternal::getEventFromStream(end)");
        return 1;
      }
      if (r == 0) {
        publisher_trace("PubExternal::getEventFromStream(end) read failed");
        return 0;
      }
      continue;
    }
    // Read straight into the stream, no further than the end of the record
    // in progress, so that taking it leaves nothing to move.
    size_t want = *held < PUB_ALIVE_LEN + PUB_RECORD_SIZE ? PUB_ALIVE_LEN + PUB_RECORD_SIZE - *held : PUB_ALIVE_LEN;
    if (want > readSize) want = readSize;
    if (*held + want > streamSize) {
      publisher_trace("PubExternal::getEventFromStream(end) buffer end");
      return 0;
    }
    ssize_t n;
    do n = read(fd, stream + *held, want);
    while (n < 0 && errno == EINTR);
    if (n <= 0) {
      publisher_trace("PubExternal::getEventFromStream(end) read failed");
      return 0;
    }
    *held += static_cast<size_t>(n);
  }
}

namespace {
int amEventKind(qel_evt_table_row_t* row, const char* prefix, const char* what) {
  if (qel_evt_getTableRowIntVal(row, PUB_COL_CATEGORY) != PUB_CAT_DOMAIN_STATUS) return 0;
  const char* reason = qel_evt_getTableRowStrVal(row, PUB_COL_REASON);
  if (reason == nullptr || strncmp(reason, prefix, 25) != 0) return 0;
  publisher_trace(what);
  return 1;
}
}  // namespace

int PubExternal::isStartEvent(qel_evt_table_row_t* row) {
  return amEventKind(row, "[StartedAutomationManager", "PubExternal::isStartEvent() true");
}

int PubExternal::isStopEvent(qel_evt_table_row_t* row) {
  return amEventKind(row, "[StoppedAutomationManager", "PubExternal::isStopEvent() true");
}

int PubExternal::processStream(PubModule* module, PubMQ* queue) {
  publisher_trace("PubExternal::processStream(start)");
  std::string domain = iv_domain_name != nullptr ? iv_domain_name : "";
  int mode = iv_automation_mode, quorum = iv_op_quorum_state;
  bool startSent = false;
  // A row the queue refused stays with the reader.
  auto put = [&](qel_evt_table_row_t* row) {
    int rc = queue->enqueue(row);
    if (rc == PUB_MQ_DISABLED || rc == PUB_MQ_NO_STOP) PubData::deleteDVSTableRow(row);
    return rc;
  };
  if (queue != nullptr && !domain.empty()) {
    publisher_trace(("PubExternal::processStream() domain_name: " + domain).c_str());
    qel_evt_table_row_t* start = newRow();
    amEvent(start, 0, quorum, mode, domain.c_str());
    put(start);
    startSent = true;
  }
  char* stream = static_cast<char*>(malloc(PUB_STREAM_BUFFER));
  char* readBuffer = static_cast<char*>(malloc(PUB_READ_BUFFER));
  size_t held = 0;
  bool stopped = false;
  qel_evt_table_row_t* row = newRow();
  while (getEventFromStream(row, stream, PUB_STREAM_BUFFER, &held, readBuffer, PUB_READ_BUFFER)) {
    if (queue == nullptr) {
      pub_plugin_publish(module, row);
      PubData::resetDVSTableRow(row);
      continue;
    }
    if (domain.empty()) {
      const char* d = qel_evt_getTableRowStrVal(row, PUB_COL_DOMAIN);
      if (d != nullptr && *d != 0 && strncmp(d, "VORLA", 5) != 0) domain = d;
    }
    int isStart = isStartEvent(row);
    if (startSent && isStart) {
      publisher_trace("PubExternal::processStream() ignore start event");
      continue;
    }
    int isStop = isStopEvent(row);
    if (qel_evt_getTableRowIntVal(row, PUB_COL_CATEGORY) == PUB_CAT_DOMAIN_STATUS && !isStop && !isStart) {
      quorum = qel_evt_getTableRowIntVal(row, PUB_COL_QUORUM);
      mode = qel_evt_getTableRowIntVal(row, PUB_COL_MODE);
    }
    if (isStop) amEvent(row, 1, quorum, mode, domain.c_str());
    else if (isStart) amEvent(row, 0, quorum, mode, domain.c_str());
    int rc = put(row);
    row = nullptr;
    if (rc == PUB_MQ_DROPPED) {
      qel_evt_table_row_t* stop = newRow();
      amEvent(stop, 1, quorum, mode, domain.c_str());
      put(stop);
      qel_evt_table_row_t* start = newRow();
      amEvent(start, 0, quorum, mode, domain.c_str());
      put(start);
    } else if (rc == PUB_MQ_DISABLED) {
      break;
    }
    if (isStop) {
      stopped = true;
      break;
    }
    row = newRow();
  }
  if (row != nullptr) PubData::deleteDVSTableRow(row);
  if (stopped) {
    publisher_trace("PubExternal::processStream() wait 1 second");
    sleep(1);
    publisher_trace("PubExternal::processStream() stop event");
    queue->enqueue(nullptr);
  }
  free(stream);
  free(readBuffer);
  publisher_trace("PubExternal::processStream(end) ");
  return 0;
}
