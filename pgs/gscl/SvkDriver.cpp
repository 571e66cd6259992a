// The Svk driver over the dae_ library.
#include "SvkDriver.h"

#include <stdarg.h>
#include <sys/ipc.h>

#include "GSDebug.h"
#include "os_platform.h"

namespace kelvo_gscl_V1 {

namespace {
// Start modes 0 (Svk) and 2 (other).
constexpr int kStartModes = (1 << DAE_P_SVK) | (1 << DAE_P_OTHER);

key_t derive_sem_key(const char* path, int id) {
  if (path == nullptr || id == 0) return -1;
  return ftok(path, id);
}
}  // namespace

SvkDriver* SvkDriver::_theSvkDriver = nullptr;

SvkDriver::SvkDriver() { __atomic_store_n(&_theSvkDriver, this, __ATOMIC_RELEASE); }

SvkDriver::~SvkDriver() {
  if (_svk_fd >= 0) __wrap_close(_svk_fd);
  SvkDriver* self = this;
  __atomic_compare_exchange_n(&_theSvkDriver, &self, nullptr, false, __ATOMIC_ACQ_REL,
                              __ATOMIC_ACQUIRE);
}

int SvkDriver::InitSvk(int restart, const char* path, int id, void (*lowps)(int)) {
  // The dae_ library keeps the table for the process's life.
  static dae_req_sock_t handlers = {&stub_stopNormal, &stub_stopForced, &stub_stopCancel,
                                    &stub_traceBegin, &stub_traceEnd,   &stub_refresh,
                                    &stub_longStatus, &stub_otherReq};
  if (lowps != nullptr) dae_init_lowps(kStartModes, lowps, restart);
  if (path != nullptr) dae_init_exclusive(kStartModes, path, static_cast<char>(id & 0xff));
  dae_init_prevent_zombies(kStartModes, restart);
  dae_init_keep_files_open(1 << DAE_P_SVK);
  // The library sets the descriptor when dae_init begins and succeeds; a
  // second call changes nothing and keeps the descriptor of the first.
  dae_init_SVK_sock(&_svk_fd, &handlers, restart);
  int mask = kStartModes;
  int had = _svk_fd;
  int rc = dae_init(&mask, &err_detail);
  if (rc != 0) {
    // A failed repeat must not lose the descriptor that serves.
    _svk_fd = had;
    sema_key = derive_sem_key(path, id);
    GStracef(GSCL_DBG_ERROR, "dae_init failed with sema_key=%x\n", static_cast<unsigned>(sema_key));
    return rc + 1000;
  }
  GStracef(GSCL_DBG_ERROR, "dae_init inited fd=%d, sema_key=%x\n", _svk_fd,
           static_cast<unsigned>(sema_key));
  return 0;
}

void SvkDriver::setStopCode(int code, const char* msg) {
  _stopLocker.WriteLock();
  if (_stopCode == 0) {
    _stopMsg = msg;
    __atomic_store_n(&_stopCode, code == 0 ? 1 : code, __ATOMIC_RELEASE);
  }
  _stopLocker.WriteUnlock();
}

void SvkDriver::clearStopCode() {
  _stopLocker.WriteLock();
  __atomic_store_n(&_stopCode, 0, __ATOMIC_RELEASE);
  _stopMsg = static_cast<const char*>(nullptr);
  _stopLocker.WriteUnlock();
}

const char* SvkDriver::getStopMsg() {
  _stopLocker.ReadLock();
  const char* m = _stopMsg;
  _stopLocker.ReadUnlock();
  return m;
}

void SvkDriver::stopNormal() {}
void SvkDriver::stopForced() {}
void SvkDriver::stopCancel(int) {}
void SvkDriver::traceBegin(int) {}
void SvkDriver::traceEnd() {}
void SvkDriver::refresh() {}
void SvkDriver::longStatus() {}
int SvkDriver::otherReq(short, short, short, const void*, int) { return 0; }

int SvkDriver::doSvkreq() {
  dae_SVK_req();
  return 0;
}

int SvkDriver::error_printf(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int rc = dae_error_vprintf(fmt, ap);
  va_end(ap);
  return rc;
}

int SvkDriver::inform_printf(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int rc = dae_inform_vprintf(fmt, ap);
  va_end(ap);
  return rc;
}

int SvkDriver::print_short_status() {
  int rc = dae_status_short();
  dae_status_flush();
  return rc;
}

// The operation runs first, so that an override may record its own stop.
namespace {
SvkDriver* theDriver(SvkDriver* const* ref) { return __atomic_load_n(ref, __ATOMIC_ACQUIRE); }
}  // namespace

void SvkDriver::stub_stopNormal() {
  if (SvkDriver* d = theDriver(&_theSvkDriver)) {
    d->stopNormal();
    if (d->getStopCode() == 0) d->setStopCode(kStopNormal, "stopNormal");
  }
}

void SvkDriver::stub_stopForced() {
  if (SvkDriver* d = theDriver(&_theSvkDriver)) {
    d->stopForced();
    if (d->getStopCode() == 0) d->setStopCode(kStopForced, "stopForced");
  }
}

void SvkDriver::stub_stopCancel(int sig) {
  if (SvkDriver* d = theDriver(&_theSvkDriver)) {
    d->stopCancel(sig);
    if (d->getStopCode() == 0) d->setStopCode(kStopCancel, "stopCancel");
  }
}

void SvkDriver::stub_traceBegin(int longTrace) {
  if (SvkDriver* d = theDriver(&_theSvkDriver)) d->traceBegin(longTrace);
}
void SvkDriver::stub_traceEnd() {
  if (SvkDriver* d = theDriver(&_theSvkDriver)) d->traceEnd();
}
void SvkDriver::stub_refresh() {
  if (SvkDriver* d = theDriver(&_theSvkDriver)) d->refresh();
}
void SvkDriver::stub_longStatus() {
  if (SvkDriver* d = theDriver(&_theSvkDriver)) d->longStatus();
}
int SvkDriver::stub_otherReq(short action, short parm1, short parm2, const void* data, int len) {
  SvkDriver* d = theDriver(&_theSvkDriver);
  return d != nullptr ? d->otherReq(action, parm1, parm2, data, len) : 0;
}

}  // namespace kelvo_gscl_V1
