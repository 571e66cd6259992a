// The topology client's connection to its daemon: a connected local stream
// socket that frames each message with a 4-byte length word (host order), and
// a select() waiter. Both keep an error code of their own (Error()) that the
// library maps to its error numbers; neither prints.
#pragma once

#include <sys/select.h>
#include <sys/time.h>
#include <sys/un.h>

#include <cstdint>

#include "hb_types.h"

#pragma GCC visibility push(default)

class Hb_Csock_Base {
 public:
  virtual ~Hb_Csock_Base() = default;
  virtual int Error() const { return myError; }
  virtual Hb_Rc send(const void* bytes, int length) = 0;
  virtual Hb_Rc receive(char*& block, int& length) = 0;
  virtual int socket() const = 0;

 private:
  int32_t myError = 0;
};

// Largest frame accepted from the daemon: the largest reply it may send.
constexpr int HB_MAX_FRAME = 108 + 448916;

class Hb_Csock : public Hb_Csock_Base {
 public:
  enum {
    kOk = 0, kFault = 1, kSocket = 2, kBufOpt = 3, kConnect = 4, kShortWrite = 5,
    kAgain = 6, kIntr = 7, kIo = 8, kSendOther = 9, kNoData = 10, kReadOther = 13, kEof = 14
  };
  // Connects to path; Error() is 0 when connected.
  explicit Hb_Csock(const char* path);
  ~Hb_Csock() override;
  Hb_Csock(const Hb_Csock&) = delete;
  Hb_Csock& operator=(const Hb_Csock&) = delete;

  int Error() const override { return myError; }
  // One gathered write of the length word and the bytes.
  Hb_Rc send(const void* bytes, int length) override;
  // One frame into a new block (delete[]) of length bytes; a length word
  // below 0 or above HB_MAX_FRAME is refused with error 13.
  Hb_Rc receive(char*& block, int& length) override;
  int socket() const override { return sock; }
  Hb_Rc recvn(void* bytes, int count);
  Hb_Boolean eof() const { return socket_eof; }

 private:
  int sock = -1;
  Hb_Boolean socket_eof = Hb_False;
  sockaddr_un socket_un{};
  int32_t myError = 0;
};

class Hb_Select_Base {
 public:
  Hb_Select_Base();
  virtual ~Hb_Select_Base() = default;
  virtual int Error() const { return myError; }
  virtual void rd_zero();
  virtual void rd_clr(int fd);
  virtual void rd_set(int fd);
  virtual int rd_isset(int fd) const;
  virtual void wr_zero();
  virtual void wr_clr(int fd);
  virtual void wr_set(int fd);
  virtual int wr_isset(int fd) const;
  virtual void ex_zero();
  virtual void ex_clr(int fd);
  virtual void ex_set(int fd);
  virtual int ex_isset(int fd) const;
  virtual Hb_Rc wait() = 0;
  void timeout(const timeval& tv);
  void non_blocking_timeout();

  int rd_in_use() const { return rd_count; }

 protected:
  // The three sets, their bookkeeping (counts of set minus clear calls and a
  // pointer that is none while the set is unused) and the wait's time limit.
  fd_set rd_fds, wr_fds, ex_fds;
  fd_set *rd_fds_ptr = nullptr, *wr_fds_ptr = nullptr, *ex_fds_ptr = nullptr;
  int rd_count = 0, wr_count = 0, ex_count = 0;
  timeval wait_time{};
  timeval* wait_time_ptr = nullptr;

 private:
  int32_t myError = 0;
};

class Hb_Select : public Hb_Select_Base {
 public:
  enum { kOk = 0, kBadFd = 1, kAgain = 2, kIntr = 3, kInval = 4, kFault = 5, kOther = 6 };
  Hb_Select();
  int Error() const override { return myError; }
  // select() over every descriptor of the sets; Hb_Success also when the
  // time ran out (the sets then hold only what is ready).
  Hb_Rc wait() override;

 private:
  int32_t myError = 0;
};

#pragma GCC visibility pop
