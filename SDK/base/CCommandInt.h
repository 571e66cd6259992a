// Private record of CCommand (library and tests only).
#pragma once

#include <pthread.h>
#include <pwd.h>
#include <sys/types.h>

#include <cstdint>
#include <string>

#include "CCommand.h"
#include "qz_cu.h"

namespace kelvo_base {

class CTraceComponent;

struct pipefds_t {
  int fdread;
  int fdwrite;
};

// The record the child sends through the language pipe: its process id and
// its code set name. The parent reads at most kLanNameMax bytes of name.
constexpr int kLanNameMax = 64;
struct lanPipeData_t {
  int32_t pid;
  char name[kLanNameMax];
};
static_assert(sizeof(lanPipeData_t) == 68, "language record layout");

constexpr int kEnvListInitial = 20;

struct CCommandInt {
  CTraceComponent* pItsTrace;  // "_SDK"
  // One block: standard output buffer, standard error buffer (each
  // itsMaxBufSize + 4 bytes), then the account buffer.
  char* pItsStdoutBuf;
  char* pItsStderrBuf;
  char* pItsParmCopy;  // command line and caller environment, one block
  unsigned char itsBusy;
  uint32_t itsFlags;
  syncMode_t itsMode;
  cmdType_t itsType;
  unsigned char itsTerminating;
  unsigned int itsMaxBufSize;
  pthread_mutex_t itsMutex;  // itsBusy, itsTid, signalIssued, itsTerminating, the fork
  pthread_cond_t itsCond;    // broadcast when a run ends
  pid_t itsCmdPid;
  pid_t itsPid;
  pthread_t itsTid;  // the command thread of an asynchronous run, else 0
  int itsExitCode;
  char* pItsCommandIn;
  char** pItsEnvStringsIn;
  // Account of a user command.
  struct passwd itsUserInfo;
  int itsUserDataLen;
  char* pItsUserData;
  std::string itsSuperUserName;  // what a user id 0 account runs as
  // Environment of a user command (built in the child only).
  int itsNumEnvList;
  char** pItsEnvList;
  unsigned char* pItsEnvOwned;  // per slot: the list allocated the entry
  // Capture and conversion.
  cu_iconv_t* pItsIconv;     // captured output, child's code set to UTF-8
  cu_iconv_t* pItsIconvU2S;  // caller environment, UTF-8 to the child's code set
  int bItsIconvError;
  char* pItsIconvStdout;
  char* pItsIconvStderr;
  pipefds_t itsOutPipe, itsErrPipe, itsLanPipe;  // -1: closed
  int alreadyWaited;
  int signalIssued;  // last signal sent by signalCommand, never cleared
  int exitStatus;    // raw wait status of the last child
};

// Root under which the child looks for the system language files ("" in
// production; tests point it at a tree of their own).
extern std::string gCCommandLanguageRoot;

}  // namespace kelvo_base
