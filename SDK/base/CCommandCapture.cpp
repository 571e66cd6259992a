// Output capture of child commands and the code-set conversions around it.
// The parent reads both pipes as data arrives, converts each piece from the
// child's code set to UTF-8 and keeps a character cut by a read for the
// next pass.
#include <sys/select.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "CCommand.h"
#include "CCommandInt.h"
#include "CException.h"
#include "CTraceComponent.h"

namespace kelvo_base {

namespace {

enum : unsigned { kTrBeforeCapture = 68, kTrAfterCapture = 69 };

void closeFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

}  // namespace

void CCommand::readPipe() {
  CCommandInt& d = *pItsData;
  d.pItsIconvStdout = d.pItsIconvStderr = nullptr;
  struct Cleanup {  // also when the thread is cancelled in a wait or a read
    CCommand* self;
    ~Cleanup() { self->readPipeCleanup(); }
  } cleanup{this};
  cu_error_t* caught = nullptr;
  try {
    const int maxBuf = int(std::min(d.itsMaxBufSize, 0x7FFFFFFFu / 8));
    const size_t convSize = size_t(d.pItsIconv->cui_nominal_multiplier) * size_t(maxBuf) + 1;
    d.pItsIconvStdout = static_cast<char*>(malloc(convSize));
    d.pItsIconvStderr = static_cast<char*>(malloc(convSize));
    if (d.pItsIconvStdout == nullptr || d.pItsIconvStderr == nullptr) throw CNoMemory();

    struct Side {
      int* fd;
      char* buf;     // capture buffer: leftover, then the new bytes
      char* conv;    // converted text
      int leftover;  // unconverted bytes kept from the last pass
      int total;     // bytes of this pass, leftover included
      char* data;
      int length;
    };
    Side sides[2] = {{&d.itsOutPipe.fdread, d.pItsStdoutBuf, d.pItsIconvStdout, 0, 0, nullptr, 0},
                     {&d.itsErrPipe.fdread, d.pItsStderrBuf, d.pItsIconvStderr, 0, 0, nullptr, 0}};
    bool failed = false;
    while (!failed && (d.itsOutPipe.fdread >= 0 || d.itsErrPipe.fdread >= 0)) {
      fd_set readable;
      FD_ZERO(&readable);
      int top = -1;
      for (Side& s : sides) {
        if (*s.fd < 0) continue;
        FD_SET(*s.fd, &readable);
        top = std::max(top, *s.fd);
      }
      if (select(top + 1, &readable, nullptr, nullptr, nullptr) < 0) continue;
      for (Side& s : sides) {
        s.total = 0;
        if (*s.fd < 0 || !FD_ISSET(*s.fd, &readable)) continue;
        int room = maxBuf - s.leftover - 1;
        if (room <= 0) {
          // A character longer than the buffer can never be completed.
          d.bItsIconvError = 1;
          failed = true;
          break;
        }
        ssize_t n = read(*s.fd, s.buf + s.leftover, size_t(room));
        if (n == 0 || (n < 0 && errno != EINTR)) {
          closeFd(*s.fd);
          continue;
        }
        if (n < 0 || __atomic_load_n(&d.signalIssued, __ATOMIC_ACQUIRE) == SIGKILL) continue;
        s.total = int(n) + s.leftover;
        s.buf[s.total] = '\0';
      }
      if (failed) break;
      if (sides[0].total <= 0 && sides[1].total <= 0) continue;
      bool any = false;
      for (Side& s : sides) {
        s.data = s.conv;
        s.length = 0;
        s.conv[0] = '\0';
        if (s.total <= 0 || failed) continue;
        int left = 0, converted = 0;
        if (iconvBuf(s.buf, s.total, s.conv, int(convSize), &left, &converted) != 0) {
          failed = true;
          continue;
        }
        s.leftover = left;
        s.length = converted;
        any = any || converted > 0;
      }
      if (failed) break;
      // A pass that completed no character makes no call.
      if (!any) continue;
      d.pItsTrace->recordId(1, 1, kTrBeforeCapture);
      outputCapture(sides[0].data, sides[0].length, sides[1].data, sides[1].length);
      d.pItsTrace->recordId(1, 1, kTrAfterCapture);
    }
    if (failed) {
      closeFd(d.itsOutPipe.fdread);
      closeFd(d.itsErrPipe.fdread);
    }
  } catch (std::exception& e) {
    caught = CMapExceptionToError(e);
  }
  if (caught != nullptr) throw CErrorException(caught);
}

void CCommand::readPipeCleanup() {
  CCommandInt& d = *pItsData;
  free(d.pItsIconvStdout);
  free(d.pItsIconvStderr);
  d.pItsIconvStdout = d.pItsIconvStderr = nullptr;
}

void CCommand::iconvOpen(char* pLangInfo) {
  CCommandInt& d = *pItsData;
  if (cu_iconv_open_1(pLangInfo, 2, &d.pItsIconv) != 0) d.bItsIconvError = 1;
}

int CCommand::iconvBuf(char* pIconvInput, int numIconvInput, char* pIconvOutput,
                       int numIconvOutput, int* pNumLeft, int* pNumConverted) {
  CCommandInt& d = *pItsData;
  const char* in = pIconvInput;
  size_t inLeft = size_t(numIconvInput);
  char* out = pIconvOutput;
  size_t outLeft = numIconvOutput > 0 ? size_t(numIconvOutput - 1) : 0;
  uint32_t rc = cu_iconv_buf_1(d.pItsIconv, 0, &in, &inLeft, &out, &outLeft);
  if (rc != CU_OK && rc != CU_ICONV_PARTIAL) {
    d.bItsIconvError = 1;
    *pNumLeft = 0;
    *pNumConverted = 0;
    return 1;
  }
  *out = '\0';
  *pNumConverted = int(out - pIconvOutput);
  *pNumLeft = int(inLeft);
  if (inLeft > 0) memmove(pIconvInput, in, inLeft);
  return 0;
}

void CCommand::iconvOpenU2S(char* pLangInfo) {
  CCommandInt& d = *pItsData;
  d.pItsIconvU2S = nullptr;
  cu_iconv_open_1(pLangInfo, 1, &d.pItsIconvU2S);
}

unsigned CCommand::iconvStr(char* pInStr, char** ppOutStr) {
  *ppOutStr = nullptr;
  return cu_iconv_str_1(pItsData->pItsIconvU2S, 0, pInStr, 0, ppOutStr, nullptr);
}

}  // namespace kelvo_base
