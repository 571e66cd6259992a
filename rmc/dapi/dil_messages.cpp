// Messages of set 5 of "qz_rmc.cat", the errors recorded for the calling
// thread, and the diagnostic log "di_log".
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "dil_internal.h"
#include "qz_cu.h"
#include "qz_cu_ext.h"

// Maps the library's error numbers to message texts and delivers them in two ways. The
// dil_set_error functions record an error through cu_set_error_1, with the text chosen by
// messageOf, while dil_log_error appends a formatted line to the log. Both take their texts from
// one table, indexed by message number. dil_log_syscall uses both ways: the details of the failed
// call go to the log, and the caller gets the general internal error.
#define DIL_SOURCE "dil_messages"

extern "C" {

// Indexed by message number, which differs from the number in the text: index 6 is 2610-005 and
// index 32 is 2610-030. The order must match messageOf and the DIL_M_ constants. Indexes 34 to 36
// repeat the duplicate messages 15 to 17 with an insert for the value.
const char* cu_mesgtbl_di_set[37] = {
    "Reserved: DO NOT USE!",
    ("2610-000 Could not complete function due to an internal error.\n"
     "See the error stack, if available, for more information.\n"),
    "2610-001 Invalid handle specified.\n",
    "2610-002 The specified table operation is invalid.\n",
    "2610-003 The table is being processed.\n",
    "2610-004 Cannot open file \"%1$s\", error is %2$d - %3$s.\n",
    "2610-005 System call \"%1$s\" is unsuccessful, error is %2$d - %3$s.\n",
    "2610-006 Cannot allocate %1$d bytes of memory using %2$s().\n",
    "2610-007 Internal error. Error info: 0x%1$08x 0x%2$08x %3$s %4$s.\n",
    "2610-008 The specified table has a type that does not match the subroutine call.\n",
    "2610-009 The key token argument has not been specified.\n",
    "2610-010 A name argument has not been specified.\n",
    "2610-011 An IP address argument has not been specified.\n",
    "2610-012 The IP address %1$s is not valid.\n",
    "2610-013 The specified resource handle is a duplicate.\n",
    "2610-014 The specified key token is a duplicate.\n",
    "2610-015 A specified node name is a duplicate.\n",
    "2610-016 A specified IP address is a duplicate.\n",
    "2610-017 The table is not usable due to a prior error.\n",
    "2610-018 The table contains no entries.\n",
    "2610-019 The table refresh is already completed.\n",
    "2610-020 Configuration file %1$s is damaged, rc = %2$d.\n",
    "2610-021 No table entry was found that matches the specified key value.\n",
    "2610-022 The specified node group name is a duplicate.\n",
    "2610-023 A node group name argument has not been specified.\n",
    "2610-024 Reserved message.\n",
    "2610-025 The qzrmc subsystem cannot process the configuration request at this time.\n",
    "2610-026 The qzrmc subsystem is not responding to the configuration request.\n",
    "2610-027 The RMC daemon has not been designated as distinguished.\n",
    "2610-028 The RMC daemon is not active.\n",
    "2610-029 The RMC daemon is not a member of a Kelvo Peer Domain.\n",
    "2610-099 Another test message.\n",
    "2610-030 The table updates are applied but not committed.\n",
    "2610-031 The table updates must be applied before being committed.\n",
    "2610-014 The key token %1$s is a duplicate.\n",
    "2610-015 The node name %1$s is a duplicate.\n",
    "2610-016 The IP address %1$s is a duplicate.\n",
};

const char cu_badid_di_set[] = "Bad message id for message set di_set";

}  // extern "C"

namespace {

const char kCatalog[] = "qz_rmc.cat";
const int kSet = 5;

// Message number recorded with each error number (0: none).
int messageOf(int error) {
  switch (error) {
    case DI_EINTERNAL: return 1;
    case DI_EINVALOP: return 3;
    case DI_EBUSY: return 4;
    case DI_EHANDLE: return 2;
    case DI_ENOTDD: return 28;
    case DI_EKIND: return 9;
    case DI_EUNUSABLE: return 18;
    case DI_ENOENTRIES: return 19;
    case DI_ENOTOKEN: return 10;
    case DI_ENONAME: return 11;
    case DI_ENOADDR: return 12;
    case DI_EBADADDR: return 13;
    case DI_EDUPID: return 14;
    case DI_EDUPTOKEN: return 34;
    case DI_EDUPNAME: return 35;
    case DI_EDUPADDR: return 36;
    case DI_EDUPGROUP: return 23;
    case DI_ENOGROUP: return 24;
    case DI_ECOMPLETED: return 20;
    case DI_ENOTFOUND: return 22;
    case DI_EDAEMONBUSY: return 26;
    case DI_ENORESPONSE: return 27;
    case DI_EAPPLIED: return 32;
    case DI_ENOTAPPLIED: return 33;
    // An error number without a case of its own gets the general internal message, so the table
    // index stays in range.
    default: return 1;
  }
}

}  // namespace

int dil_set_error(int error) {
  int m = messageOf(error);
  return cu_set_error_1(error, nullptr, kCatalog, kSet, m, cu_mesgtbl_di_set[m]);
}

int dil_set_error_text(int error, const char* text) {
  int m = messageOf(error);
  // A null text becomes an empty string, so a %1$s insert is not given a null pointer.
  return cu_set_error_1(error, nullptr, kCatalog, kSet, m, cu_mesgtbl_di_set[m],
                        text != nullptr ? text : "");
}

int dil_no_error() {
  cu_set_no_error_1();
  return 0;
}

void dil_log_error(const char* source, int line, const char* version, int msg, ...) {
  // The name is relative, so the log lands in the process's current directory. Callers learn of no
  // failure here: if the file cannot be opened, the line is dropped.
  int fd = open("di_log", O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  FILE* f = fdopen(fd, "a");
  if (f == nullptr) {
    // Until fdopen succeeds the descriptor must be closed here; afterwards fclose closes it along
    // with the stream.
    close(fd);
    return;
  }
  fprintf(f, "%s/%05d/%s  ", source, line, version);
  // Index 0 is reserved and 36 is the last entry. A number outside 1 to 36 gets a fixed text, and
  // its arguments are not read.
  if (msg <= 0 || msg > 36) {
    fputs(cu_badid_di_set, f);
  } else {
    va_list ap;
    va_start(ap, msg);
    vfprintf(f, cu_mesgtbl_di_set[msg], ap);
    va_end(ap);
  }
  fclose(f);
}

int dil_log_syscall(const char* source, int line, const char* call, int err) {
  char buf[256];
  // The GNU form of strerror_r returns the text, which need not be in buf, so the returned pointer
  // is what gets logged.
  const char* text = strerror_r(err, buf, sizeof buf);
  dil_log_error(source, line, "1.0", DIL_M_SYSCALL, call, err, text);
  return dil_set_error(DI_EINTERNAL);
}
