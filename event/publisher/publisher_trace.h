// Reporting of the publisher framework through the services of the process
// that loads it: set-1 texts of the recovery daemon's catalog, system-log
// records, packaged errors recorded in the trace, trace lines (category 3 of
// the host's component, prefix "Publisher: "), and a publisher program's own
// trace file. Without a trace component, or with system-log records off,
// the functions write to standard output instead.
//
// The host defines pTrace, doSysMsgLogging, open_catfile, log_sysmsg and the
// set-1 tables; a plug-in leaves them to the dynamic loader.
#pragma once

#include <nl_types.h>

#include "PubError.h"
#include "qz_cu.h"
#include "rmd_msglog.h"

namespace kelvo_base {
class CTraceComponent;
}

extern "C" {
// The host's trace component, or null.
extern kelvo_base::CTraceComponent* pTrace;
}

// Category, level and the piece size of the framework's trace lines.
#define PUB_TRACE_CATEGORY 3
#define PUB_TRACE_LEVEL 2
#define PUB_TRACE_PIECE 950
// Error identifier of the framework's packaged errors.
#define PUB_ERROR_ID 0x1000F
#define PUB_CONF_FILE "/etc/Morvane/lumq/tovaPublisher.conf"

extern nl_catd cv_pub_catd;       // (nl_catd)-1 until publisher_open_catfile
extern const char* pPublisherName;  // "Vantor.ZovazodiRU"
extern const char* pDir;            // "IW"
extern const char* pTraceDir;       // "/var/qz/%s/log/mc/%s" (pDir, pPublisherName)

nl_catd publisher_open_catfile();
// The default text of set-1 message n; the bad-number text outside 1..192.
const char* publisher_msg(int n);
// The catalog's text of message n when its conversions match the default's,
// else the default.
const char* publisher_catmsg(int n);
// 0 and a new text in *out (free()); 17 without a converter; else the
// converter's code.
int publisher_convSysToUtf8(cu_iconv_t* conv, const char* text, char** out);
void publisher_trace(const char* text);
void publisher_syslog(const PubError* error);
void publisher_sysmsg(int err_idx, const char* file, int line, const char* vers, int log_event,
                      const char* detail_data, int detail_data_len, const char* detail_data_file);
// A packaged error of set-1 message msgId whose values (texts) follow,
// recorded in the trace; the caller hands it to the PubError it throws.
cu_error_t* publisher_pkgError(int errorId, int msgId, const char* pFuncName, int line,
                               const char* file, const char* qvdrId, ...);
int publisher_trace_init(const char* theTraceFileName);
void publisher_trace_destroy();
void publisher_deleteFile(const char* theDirName, const char* pName);

// The system message of the framework's callers: row n, "1.0", event 1,
// detail size 256, no detail file.
#define PUB_SYSMSG(n, detail) publisher_sysmsg((n), __FILE__, __LINE__, "1.0", 1, (detail), 256, nullptr)
