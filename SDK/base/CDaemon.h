// CDaemon: the base of a daemon process under the Svk.
//
// One object per process. init() prepares the run and trace directories,
// saves the previous instance's trace and core files, points the trace
// library at the daemon's trace file and levels, registers the component
// "_SDK" and hands the dae_ library a table of callbacks through which Svk
// requests reach the virtual operations below. The main thread then waits in
// handleSVK(), which answers requests until a stop is asked for and returns
// the exit code. init() runs once per process.
//
// The Svk's cancel (SIGTERM) reaches stopCancel() on the thread that serves
// requests: the dae_ library's handler only notes the signal and wakes the
// wait in handleSVK().
#pragma once

#include "qz_dev_export.h"

namespace kelvo_base {

struct CDaemonData;

class QZ_DEV_EXPORT CDaemon {
 public:
  // Bit 0 of flags: end the process at once on a stop request (exit status
  // 1 normal, 2 forced, 3 cancel). Throws CNoMemory or CPthreadMutexError.
  // With DAE_DEBUG=stop the constructor waits for SIGCONT first.
  CDaemon();
  explicit CDaemon(int flags);
  ~CDaemon();
  CDaemon(const CDaemon&) = delete;
  CDaemon& operator=(const CDaemon&) = delete;

  // Makes the process a daemon. Throws CNoRuntimeDir, CBadCd, CPathTooLong,
  // CTraceLibError, CNoMemory, CException (trace file refused, or dae_init
  // failed), or what the directory listings throw.
  void init(const char* theRuntimeDirectory, const char* theTraceDirectory,
            unsigned int theTraceSize, long theWorkspaceAllowance,
            const char* theDefaultTraceString, const char* theDefaultLongTraceString);

  // Answers Svk requests until a stop sets the exit flag; timeout in
  // microseconds, 0 waits without limit. Returns the exit code, or -1 on a
  // timeout (errno ETIMEDOUT) or a failed wait. Throws before init().
  virtual int handleSVK(int timeout);
  virtual void stopNormal();
  virtual void stopForce();
  // The cancel (SIGTERM).
  virtual void stopCancel(int dae_sig);
  // A positive argument applies the long trace setting, else the default.
  virtual void traceOn(int longTrace);
  // Resets every level, then applies the default setting.
  virtual void traceOff();
  virtual void refresh();
  virtual void getStatus();
  // The daemon's own requests: 1001 trace levels, 1002 debug control;
  // returns 0 when handled.
  virtual int otherRequest(short dae_request, short dae_parm1, short dae_parm2,
                           const void* dae_parm3, int dae_parm3_size);
  virtual int traceDetail(char* trace_levels);
  virtual int debugControl(char* debug_controls);

  // Answers one pending request without waiting.
  void doRequest();
  // Ends the process with rc at once (no exit handlers); later calls only trace.
  void stopExecution(int rc);
  // Sets the exit flag and code unless stops are ignored.
  void setExitCode(int code);
  void setIgnoreStopFlag(int flag);
  int isExiting();
  // Asks the Svk to stop a subsystem; 0 also when it is already stopped.
  int stopSvk(char* pSSName);
  // Text for the requester of the request being answered; -1 outside one.
  int printString(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  // Copies the Svk's short status into the long-status output.
  int printShortStatus();

  // Moves a running daemon to other run and trace directories, saving and
  // trimming their files first. Throws CInvalidParameter, CPathTooLong,
  // CException (trace file refused) or CBadCd.
  void switchDirectories(char* theRuntimeDirectory, char* theTraceDirectory);
  // Saves the previous instance's trace and core files as generation 0,
  // keeps at most 32 generations and trims both directories to the
  // allowance less the trace size. Core files go to theSpoolDirectory
  // instead when it is given. Returns 0; listing failures throw.
  static int ManageWorkingSpace(const char* theRuntimeDirectory, const char* theTraceDirectory,
                                long theWorkspaceAllowance, unsigned int theTraceSize,
                                const char* theSpoolDirectory);

 protected:
  // The callbacks of the dae_ library: each reaches pCDaemon, when set.
  static void stubStopNormal();
  static void stubStopForce();
  // The cancel; no callback reaches the object afterwards.
  static void stubStopCancel(int dae_sig);
  static void stubTraceOn(int longTrace);
  static void stubTraceOff();
  static void stubRefresh();
  static void stubGetStatus();
  static int stubOtherRequest(short dae_request, short dae_parm1, short dae_parm2,
                              const void* dae_parm3, int dae_parm3_size);

  static CDaemon* pCDaemon;  // the object the callbacks reach

 private:
  void construct(int flags);

  CDaemonData* pItsData;  // owned
};

}  // namespace kelvo_base
