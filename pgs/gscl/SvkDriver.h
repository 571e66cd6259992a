// SvkDriver: runs a daemon under the Svk, the system resource controller.
// InitSvk starts the daemon through the dae_ library with socket
// communication; every Svk request then reaches one of the virtual
// operations below, which a daemon overrides. The driver also records the
// first stop that was asked for (a code and a text) so that the daemon's
// loop can end in order, and forwards output to the dae_ library.
//
// One driver a process: the request handlers reach the driver constructed
// last. Requests are served on the thread that calls doSvkreq; the stop
// code and text may be read from any thread.
#pragma once

#include <sys/types.h>

#include "GSLock.h"
#include "GSString.h"
#include "dae.h"

namespace kelvo_gscl_V1 {

class GSCL_EXPORT SvkDriver {
 public:
  // Stop codes that the driver records itself.
  enum { kStopNormal = -1, kStopForced = -2, kStopCancel = -3 };

  SvkDriver();
  SvkDriver(const SvkDriver&) = delete;
  SvkDriver& operator=(const SvkDriver&) = delete;
  // Closes the Svk socket; the handlers forget this driver.
  virtual ~SvkDriver();

  // Starts the daemon (start modes 0 and 2). path and id, when path is
  // given, make it the only one running for them; lowps, when given, is
  // the low-paging-space handler; restart makes interrupted system calls
  // restart. 0, or 1000 plus the dae_init code (err_detail says why).
  virtual int InitSvk(int restart, const char* path, int id, void (*lowps)(int));
  // Records a stop unless one is recorded; code 0 is recorded as 1.
  virtual void setStopCode(int code, const char* msg);
  // The request operations; the defaults do nothing (otherReq answers 0).
  virtual void stopNormal();
  virtual void stopForced();
  virtual void stopCancel(int sig);
  virtual void traceBegin(int longTrace);
  virtual void traceEnd();
  virtual void refresh();
  virtual void longStatus();
  virtual int otherReq(short action, short parm1, short parm2, const void* data, int len);

  // Serves one pending request; 0. Call when getSvkDescriptor is readable.
  int doSvkreq();
  int getSvkDescriptor() const { return _svk_fd; }
  // Read without the lock: may run a little ahead of getStopMsg.
  int getStopCode() const { return __atomic_load_n(&_stopCode, __ATOMIC_ACQUIRE); }
  // The stop text (valid until the next clearStopCode); null when cleared.
  const char* getStopMsg();
  void clearStopCode();
  key_t getSemaKey() const { return sema_key; }
  const dae_error_detail_t& getErrorDetail() const { return err_detail; }

  // To the dae_ library's error and informational output.
  int error_printf(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  int inform_printf(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  // Short status, then a flush; the first call's result.
  int print_short_status();

 protected:
  static void stub_stopNormal();
  static void stub_stopForced();
  static void stub_stopCancel(int sig);
  static void stub_traceBegin(int longTrace);
  static void stub_traceEnd();
  static void stub_refresh();
  static void stub_longStatus();
  static int stub_otherReq(short action, short parm1, short parm2, const void* data, int len);

  // Svk connection: -1 until start-up succeeded.
  int _svk_fd = -1;
  // The first stop: 0 while none is recorded.
  int _stopCode = 0;
  // On a failed start-up, the key of the exclusive-run path and id.
  key_t sema_key = -1;
  dae_error_detail_t err_detail{};
  GSString _stopMsg{""};
  GSRWLock _stopLocker;

  static SvkDriver* _theSvkDriver;
};

}  // namespace kelvo_gscl_V1
