// CCommand: runs one outside command at a time in a child process.
//
// A private command runs with the daemon's identity, in a process group of
// its own; a user command runs as a named account (its groups, home
// directory, shell and a built environment) in a session of its own. A run
// is synchronous (runCommandWait, runUserCommandWait: the caller's thread
// waits) or asynchronous (runCommand, runUserCommand: the object's own
// thread runs it and reports through commandComplete or commandError).
// Captured standard output and error are converted from the child's code set
// to UTF-8 and handed to outputCapture as they arrive.
//
// Exit codes: the child's exit status; 256 + n when signal n ended it; 253
// when the command line holds no program, 254 when a user's home directory
// cannot be reached, 255 when the program could not be run (or the child
// could not be waited for).
//
// The destructor kills a running command's process group and waits for the
// run to end. The callbacks run on the thread of the run, never under the
// object's lock; a subclass whose callbacks use its own members ends the run
// in its own destructor (killCommand, waitCompletion). Delete through the
// most derived type.
#pragma once

#include <sys/types.h>

#include <exception>

#include "CException.h"
#include "CRunnable.h"
#include "qz_dev_export.h"

namespace kelvo_base {

struct CCommandInt;

// Run flags.
enum : unsigned {
  CCMD_CAPTURE_STDOUT = 0x1,
  CCMD_CAPTURE_STDERR = 0x2,
  CCMD_KILL_AT_CLEANUP = 0x4000,  // a child still running at clean-up is killed
  CCMD_DETACHED = 0x8000,         // runs in a grandchild; the run ends at once
  CCMD_ROOT = 0x10000,            // program run directly (execv / execve)
  CCMD_LOGIN = 0x20000,           // user commands: a login shell
  CCMD_RESTORE_SIGNALS = 0x100000 // every saved signal action, not only SIGHUP's
};

enum syncMode_t { eCNoMode = 0, CAsyncCmd = 1, CSyncCmd = 2 };
enum cmdType_t {
  eCNoType = 0,
  CUserCmd = 1,
  CPrivateCmd = 2,
  CUserRootCmd = 3,
  CPrivateRootCmd = 4,
  CUserLoginCmd = 5
};

class QZ_DEV_EXPORT CCommandRunning : public CException {
 public:
  CCommandRunning() : CException("CCommandRunning", 0) {}
};
class QZ_DEV_EXPORT CCommandInvalid : public CException {
 public:
  CCommandInvalid() : CException("CCommandInvalid", 0) {}
};
class QZ_DEV_EXPORT CCommandNoUserName : public CException {
 public:
  CCommandNoUserName() : CException("CCommandNoUser", 0) {}
};
class QZ_DEV_EXPORT CCommandSignalled : public CException {
 public:
  CCommandSignalled() : CException("CCommandSignalled", 0) {}
};

class QZ_DEV_EXPORT CCommand : public CRunnable {
 public:
  // maxBufSize: bytes per capture read, terminator included (at least 2;
  // at least 5 for output in a multibyte code set).
  explicit CCommand(unsigned int maxBufSize);
  ~CCommand();

  // Runs a private command and returns when it has ended; the exit code is
  // stored through pExitCode (also after a failure). pEnvStrings: a
  // null-terminated array of "name=value" strings, or null.
  void runCommandWait(char* pCommandLine, char** pEnvStrings, int* pExitCode, unsigned int flags);
  // Starts a private command on the object's thread and returns at once.
  void runCommand(char* pCommandLine, char** pEnvStrings, unsigned int flags);
  // The same as the account pUserName.
  void runUserCommandWait(char* pCommandLine, char** pEnvStrings, char* pUserName, int* pExitCode,
                          unsigned int flags);
  void runUserCommand(char* pCommandLine, char** pEnvStrings, char* pUserName, unsigned int flags);

  // 0 after the run in progress has ended (exit code stored when asked);
  // -1 when no run was in progress.
  int waitCompletion(int* pExitStatus);
  // 1 when no run is in progress.
  int isComplete();
  // The command's process (-1 when none is known) and the raw wait status.
  pid_t getCommandPID();
  int getExitStatus();

  // Signals to the running command; 1 when no run is in progress, 0 when no
  // process is known yet, else the kill result. killCommand and
  // signalCommand address the command's process group. After signalCommand
  // the object starts no further command.
  int stopCommand();
  int interruptCommand();
  int continueCommand();
  int killCommand();
  int signalCommand(int signal);

  int lock();
  int unlock();

  // The run protocol.
  void setBusy();
  void resetBusy(int flag);
  void doCommandCleanup();
  void readPipeCleanup();

 protected:
  // One pass of captured output: NUL-terminated UTF-8 text per side, valid
  // during the call; a side of length 0 brought nothing in this pass.
  virtual void outputCapture(char* pStdoutData, int stdoutLength, char* pStderrData,
                             int stderrLength);
  // The end of an asynchronous run, and its failure.
  virtual void commandComplete(int exitStatus);
  virtual void commandError(const std::exception& e);

 private:
  friend struct CCommandAccess;  // tests look at the private record

  void* run(void* theRunData) override;

  void startRun(char* pCommandLine, char** pEnvStrings, char* pUserName, unsigned flags,
                bool user, bool wait, int* pExitCode);
  void copyParms(char* pCommandLine, char** pEnvStrings, char* pUserName);
  void doCommand();
  [[noreturn]] void runChild(bool debugChild);
  int sendSignal(int signal, bool group, unsigned traceBegin, unsigned traceEnd);

  // Command line and environment (in the child).
  void nextToken(char** pString, char** pCopy);
  void parseCmdLine(char* pCommandLine, char** pProgName, char*** pArgs);
  void addToEnvList(char* pName, char* pValue, int bReplace, int bMalloc);
  void freeEnvList();
  void loadEnvFromFile(char* pFilename);

  // Output capture and conversion.
  void readPipe();
  void iconvOpen(char* pLangInfo);
  int iconvBuf(char* pIconvInput, int numIconvInput, char* pIconvOutput, int numIconvOutput,
               int* pNumLeft, int* pNumConverted);
  void iconvOpenU2S(char* pLangInfo);
  unsigned iconvStr(char* pInStr, char** ppOutStr);

  CCommandInt* pItsData;
};

// The exit code of a raw wait status: its exit status, or 256 + the signal.
QZ_DEV_EXPORT int convert_exit_status_to_code(int status);

}  // namespace kelvo_base

// Cancellation clean-up handlers; token is the CCommand.
extern "C" {
QZ_DEV_EXPORT void cancel_parent(void* token);
QZ_DEV_EXPORT void cancel_child(void* token);
QZ_DEV_EXPORT void stub_doCommandCleanup(void* token);
QZ_DEV_EXPORT void stub_readPipeCleanup(void* token);
}
