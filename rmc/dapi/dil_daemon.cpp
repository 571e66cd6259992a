// Requests to the RMC daemon through the system resource controller, and
// the distinguished-daemon marker.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "dil_internal.h"
#include "svk.h"

// Sends requests to the daemon, turns its answers into the library's error numbers, and sets or
// removes the marker file. Both marker calls change the file first and then notify the daemon; a
// daemon that is not active (-1) counts as success, because the file is already in its new state.
#define DIL_SOURCE "dil_daemon"

namespace {

const char kMarker[] = DIL_CFG_DIR "/qzrmc.isdd";
const size_t kRecordHead = 38;  // object, action, code, parameter, subsystem name
const size_t kMaxData = 100;
const short kReplySize = 470;

int daemonInternal(int value, const char* text) {
  DIL_LOG(DIL_M_INTERNAL, static_cast<uint32_t>(value), 0u, text, "");
  return dil_set_error(DI_EINTERNAL);
}

// The daemon's reason, a decimal text at the reply's message offset.
long reason(const char* reply) {
  // One byte longer than the reply's message part, so strtol meets a terminator even if the reply
  // has none. Text that is no number gives 0.
  char text[kReplySize - SVK_SRQT_RTNMSG + 1];
  memcpy(text, reply + SVK_SRQT_RTNMSG, sizeof text - 1);
  text[sizeof text - 1] = '\0';
  return strtol(text, nullptr, 10);
}

}  // namespace

int dil_send_request_to_daemon(uint16_t request_code, uint16_t parm, const char* data) {
  char record[kRecordHead + kMaxData + 1];
  memset(record, 0, sizeof record);
  const uint16_t head[4] = {0x11, 0x105, request_code, parm};
  memcpy(record, head, sizeof head);
  memcpy(record + 8, "qzrmc", 6);
  short len = static_cast<short>(kRecordHead);
  if (data != nullptr) {
    size_t n = strnlen(data, kMaxData);
    memcpy(record + kRecordHead, data, n);
    record[kRecordHead + n] = '\0';
    // Counts the terminator: three data bytes give 38 + 1 + 3 = 42, and the limit of 100 gives
    // 139, the size of record.
    len = static_cast<short>(kRecordHead + 1 + n);
  }
  char reply[kReplySize];
  memset(reply, 0, sizeof reply);
  short replen = kReplySize;
  int cont = SVK_NEWREQUEST;
  unsigned int handle = 0;
  char host[] = "";
  char name[] = "qzrmc";
  int v = svksrqt_r(host, name, 0, len, record, &replen, reply, 0, &cont, &handle);
  int rc;
  if (v >= 0) {
    rc = 0;
  } else if (v == SVK_SUBMSG) {
    long why = reason(reply);
    if (why == 2) rc = dil_set_error(DI_EDAEMONBUSY);
    else if (why == 5) rc = dil_set_error(DI_ENOTDD);
    else rc = daemonInternal(static_cast<int>(why), "qzrmc error response");
  } else if (v == SVK_SRQT_NO_REPLY) {
    rc = dil_set_error(DI_ENORESPONSE);
  } else if (v == SVK_SRQT_NOT_ACTIVE) {
    rc = -1;
  } else {
    rc = daemonInternal(v, "svksrqt_r");
  }
  // The first reply settles rc; this loop fetches the remaining ones without changing it.
  while (cont != SVK_END && v >= -1) {
    replen = kReplySize;
    v = svksrqt_r(host, name, 0, len, record, &replen, reply, 0, &cont, &handle);
  }
  return rc;
}

extern "C" {

int di_set_dd_1(void) {
  // An existing marker ends the call without a request.
  if (access(kMarker, F_OK) == 0) return dil_no_error();
  int fd = open(kMarker, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return DIL_SYSCALL("open", errno);
  close(fd);
  int rc = dil_send_request_to_daemon(4, 0, nullptr);
  return rc == 0 || rc == -1 ? dil_no_error() : rc;
}

int di_unset_dd_1(void) {
  // A marker already gone is no error, and the request is still sent.
  if (unlink(kMarker) != 0 && errno != ENOENT) return DIL_SYSCALL("unlink", errno);
  int rc = dil_send_request_to_daemon(5, 0, nullptr);
  return rc == 0 || rc == -1 ? dil_no_error() : rc;
}

}  // extern "C"
