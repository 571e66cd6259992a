// dae_init in forked children: start modes, repeated calls, descriptors,
// paging-space policies, the single-instance lock, the Svk methods' set-up,
// the process table read.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/sem.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <functional>

#include "dae.h"
#include "dae_harness.h"
#include "forked_child.h"
#include "svk.h"

using namespace daetest;

namespace {

// Runs body in a forked child; what it returns is handed back through a
// file (dae_init may close every descriptor from 3 up).
std::string inChild(const TempDir& dir, const std::function<std::string()>& body,
                    int* exitStatus = nullptr) {
  // The argument body() is evaluated before writeFile is entered, so the result file is not yet
  // open while dae_init closes descriptors.
  std::string out = dir / "child.out";
  // Removing the previous result matters because a child that ends before writeFile would
  // otherwise hand back the answer of an earlier call.
  unlink(out.c_str());
  qel::testsupport::ChildStatus st = qel::testsupport::runInChild([&] { writeFile(out, body(), 0644); });
  if (exitStatus != nullptr) *exitStatus = st.shellCode();
  return readFile(out);
}

// Formats the return code, the mask as dae_init left it, and the error text. The text is empty on
// success, which is why successful rows expect a trailing blank, as in "0 1 ".
std::string result(int rc, int mask, const dae_error_detail_t& d) {
  return std::to_string(rc) + " " + std::to_string(mask) + " " + d.dae_error_string;
}

std::string fdTarget(int fd) {
  char buf[256];
  // readlink adds no terminator, so the string is built from the returned length. A link that is
  // not there means the descriptor is closed.
  ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), buf, sizeof buf - 1);
  return n < 0 ? "closed" : std::string(buf, static_cast<size_t>(n));
}

// Returns a TCP socket bound to the loopback address. The port in the zeroed address is 0, so the
// system picks a free one, and two sockets held open at once get different ports. The port is
// handed back in network byte order.
int listener(in_port_t* port) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<struct sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<struct sockaddr*>(&a), &len);
  if (port) *port = a.sin_port;
  return s;
}

class DaeInit : public ::testing::Test {
 protected:
  TempDir dir;
};

// The mask goes in as the set of permitted modes and comes back as the one mode found, or 0 when
// the start is refused. Mask 5 permits modes 1 and 4, and a shell start turns it into 1. Mask 9
// contains the permitted bit 1 as well, but the unknown bit 8 makes dae_init refuse it whole with
// code 2.
TEST_F(DaeInit, StartModes) {
  enum Fds { kShell, kOneInet, kInetPorts, kInetOnZeroOnly };
  struct Row {
    const char* name;
    Fds fds;
    int mask;
    std::string expect;
  } rows[] = {
      {"shell, mask 5", kShell, 5, "0 1 "},
      {"shell, mask 2", kShell, 2, "3 0 DAE_EM_PWRONG_SVK"},
      {"shell, mask 8", kShell, 8 | 1, "2 0 DAE_EM_PINVALID"},
      {"inetd, mask 2", kOneInet, 2, "0 2 "},
      {"inetd, mask 1", kOneInet, 1, "3 0 DAE_EM_PWRONG_INETD"},
      {"IPv4 sockets on different ports", kInetPorts, 2, "3 0 DAE_EM_PWRONG_SVK"},
      {"IPv4 socket on 0 only", kInetOnZeroOnly, 3, "0 1 "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string got = inChild(dir, [&] {
      // One socket on descriptors 0 to 2 is what passes for an inetd start.
      if (row.fds == kOneInet) {
        int s = listener(nullptr);
        for (int fd = 0; fd <= 2; ++fd) dup2(s, fd);
      } else if (row.fds == kInetPorts) {
        // Each pass binds a new socket, so the three descriptors have different local ports, and
        // mode 2 is refused although all of them are sockets.
        for (int fd = 0; fd <= 2; ++fd) dup2(listener(nullptr), fd);
      } else if (row.fds == kInetOnZeroOnly) {
        // With a socket on 0 alone the start counts as a shell start: mask 3 comes back as 1.
        dup2(listener(nullptr), 0);
      }
      // The argument is a set of modes: 7 covers 1, 2 and 4, so the option holds whichever mode is
      // found.
      dae_init_keep_files_open(7);
      // dae_init writes through the pointer, so it gets a copy and the table row stays as it is.
      int mask = row.mask;
      dae_error_detail_t d;
      int rc = dae_init(&mask, &d);
      return result(rc, mask, d);
    });
    EXPECT_EQ(got, row.expect);
  }
}

// A first call uses up dae_init whether it worked or not. With mask 2 the first call returns 3;
// the second returns 1 with DAE_EM_NOTAGAIN and leaves its mask at 5, giving "3 1 5
// DAE_EM_NOTAGAIN".
TEST_F(DaeInit, SecondCallIsRefusedAndKeepsThePid) {
  for (bool firstFails : {false, true}) {
    SCOPED_TRACE(firstFails ? "after a failure" : "after success");
    std::string got = inChild(dir, [&] {
      int mask = firstFails ? 2 : 5;
      dae_error_detail_t d;
      int rc1 = dae_init(&mask, &d);
      pid_t first = dae_pid__INTERNAL__;
      mask = 5;
      // An arbitrary value that shows whether the refused call touches errno.
      errno = 4321;
      int rc2 = dae_init(&mask, &d);
      // The stored pid must be the one from the first call: -1 after a failure, the caller's own
      // pid after success.
      bool kept = errno == 4321 && dae_pid__INTERNAL__ == first &&
                  first == (firstFails ? -1 : getpid());
      // The last word checks that the option functions are refused with -1 once dae_init has been
      // called, even if that call failed.
      return std::to_string(rc1) + " " + result(rc2, mask, d) + (kept ? " kept" : " changed") +
             " " + d.dae_routine + " " + std::to_string(dae_process_is_the_daemon()) +
             (dae_init_keep_files_open(7) == -1 ? " frozen" : " open");
    });
    EXPECT_EQ(got, firstFails ? "3 1 5 DAE_EM_NOTAGAIN kept dae_init 0 frozen"
                              : "0 1 5 DAE_EM_NOTAGAIN kept dae_init 1 frozen");
  }
}

TEST_F(DaeInit, ErrorDetailNamesTheSourceFile) {
  std::string got = inChild(dir, [] {
    int mask = 2;
    dae_error_detail_t d;
    dae_init(&mask, &d);
    // The revision and line number are only tested for being present, so editing dae_init.cpp does
    // not break the expectation.
    return std::string(d.dae_routine) + "|" + d.dae_filename + "|" +
           (d.dae_fileversion[0] ? "rev" : "") + "|" + (d.dae_fileline > 0 ? "line" : "");
  });
  EXPECT_EQ(got, "dae_init|dae_init.cpp|rev|line");
}

TEST_F(DaeInit, StandardDescriptorsAndClosingTheRest) {
  for (bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "keep files open" : "close files");
    std::string file = dir / "kept";
    std::string got = inChild(dir, [&] {
      // Descriptor 9 stands for a file the program had open before the start. The first descriptor
      // is closed again so that 9 is the only one left on the file.
      int fd = open(file.c_str(), O_WRONLY | O_CREAT, 0644);
      dup2(fd, 9);
      close(fd);
      // Descriptor 1 is missing at the start, and dae_init has to fill the gap with /dev/null.
      close(1);
      if (keep) dae_init_keep_files_open(1);
      int mask = 5;
      dae_error_detail_t d;
      int rc = dae_init(&mask, &d);
      char cwd[256];
      // umask(0) returns the mask that was in force, so the expected 0 shows that dae_init had
      // already cleared it. Comparing the target of descriptor 9 with the file name also catches a
      // descriptor that was closed and then reused for something else.
      return std::to_string(rc) + " " + fdTarget(1) + " " + (fdTarget(9) == file ? "open" : "closed") +
             " " + (getcwd(cwd, sizeof cwd) ? cwd : "?") + " " + std::to_string(umask(0)) + " " +
             (getpgrp() == getpid() && getsid(0) == getpid() ? "leader" : "member");
    });
    EXPECT_EQ(got, std::string("0 /dev/null ") + (keep ? "open" : "closed") + " / 0 leader");
  }
}

// The two TRY policies are accepted while their strict counterparts fail with 12, and values that
// are no policy fail with 13. The mask is 1 in the failing rows too, unlike in StartModes, because
// the mode has been found by the time the policy is judged. The last row sets a strict policy for
// mode 4 only, so a start in mode 1 ignores it.
TEST_F(DaeInit, PagingSpacePolicies) {
  struct Row {
    int policy;
    int modes;
    std::string expect;
  } rows[] = {
      {DAE_A_DONT_CARE, 1, "0 1 "},      {DAE_A_LATE_TRY, 1, "0 1 "},
      {DAE_A_EARLY_TRY, 1, "0 1 "},      {DAE_A_LATE, 1, "12 1 DAE_EM_NOPSALLOC"},
      {DAE_A_EARLY, 1, "12 1 DAE_EM_NOPSALLOC"}, {DAE_A_INVALID, 1, "13 1 DAE_EM_AINVALID"},
      {7, 1, "13 1 DAE_EM_AINVALID"},    {DAE_A_LATE, 4, "0 1 "},  // another mode's option
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.policy);
    EXPECT_EQ(inChild(dir, [&] {
                dae_init_keep_files_open(7);
                // The cast lets the row with 7, which names no policy, reach the library.
                dae_init_psalloc(row.modes, static_cast<dae_psalloc_t>(row.policy), 0, 0);
                int mask = 5;
                dae_error_detail_t d;
                int rc = dae_init(&mask, &d);
                return result(rc, mask, d);
              }),
              row.expect);
  }
}

// The lock holder waits for a file before it exits (or is killed).
TEST_F(DaeInit, ExclusiveRun) {
  std::string path = dir / "lockfile";
  writeFile(path, "");
  // This must be the key that dae_init derives from the same path and letter, since the test looks
  // at the semaphore set directly. ftok needs the file to exist, so it is written first.
  key_t key = ftok(path.c_str(), 'x');
  // Tries to take the lock in a child of its own and returns the outcome. It is called once while
  // the holder has the lock and once after the holder is gone.
  auto attempt = [&] {
    return inChild(dir, [&] {
      dae_init_keep_files_open(7);
      dae_init_exclusive(7, path.c_str(), 'x');
      int mask = 5;
      dae_error_detail_t d;
      int rc = dae_init(&mask, &d);
      return result(rc, mask, d);
    });
  };
  for (bool killed : {false, true}) {
    SCOPED_TRACE(killed ? "holder killed" : "holder exits");
    std::string release = dir / "release";
    unlink(release.c_str());
    pid_t holder = fork();
    if (holder == 0) {
      dae_init_keep_files_open(7);
      dae_init_exclusive(1, path.c_str(), 'x');
      int mask = 5;
      dae_error_detail_t d;
      // If the lock is not obtained, no "held" file appears, the parent's wait runs out and its
      // semget check reports the failure.
      if (dae_init(&mask, &d) != 0) _exit(1);
      writeFile(dir / "held", "");
      // The wait is limited to about ten seconds, so a holder does not stay behind for good if the
      // test stops early.
      for (int i = 0; i < 1000 && access(release.c_str(), F_OK) != 0; ++i) usleep(10000);
      // exit runs the exit handlers, which SIGKILL skips. That is the difference between the two
      // rounds.
      exit(0);
    }
    // The "held" file appears only after dae_init has succeeded, so from here on the lock is known
    // to be taken.
    for (int i = 0; i < 500 && access((dir / "held").c_str(), F_OK) != 0; ++i) usleep(10000);
    // The second round waits for the same name and must not find the file of the first.
    unlink((dir / "held").c_str());
    // Without IPC_CREAT semget only finds an existing set, so the test cannot create the lock it
    // is looking for.
    int id = semget(key, 1, 0);
    ASSERT_GE(id, 0);
    struct semid_ds ds{};
    ASSERT_EQ(semctl(id, 0, IPC_STAT, &ds), 0);
    EXPECT_EQ(ds.sem_perm.mode & 0777, 0600u);
    // The value 1 means that the lock is held.
    EXPECT_EQ(semctl(id, 0, GETVAL), 1);
    EXPECT_EQ(attempt(), "17 1 DAE_EM_EXCLBUSY");
    if (killed) kill(holder, SIGKILL);
    else writeFile(release, "");
    int st = 0;
    // The holder must be reaped before the checks below, as the removal or the undo happens while
    // it ends.
    waitpid(holder, &st, 0);
    // A normal exit removes the set; a killed holder's count is undone.
    EXPECT_EQ(semget(key, 1, 0) >= 0, killed);
    EXPECT_EQ(attempt(), "0 1 ");
  }
  // Semaphore sets outlive the processes that use them, so one that is still there is removed
  // here.
  int id = semget(key, 1, 0);
  if (id >= 0) semctl(id, 0, IPC_RMID);
  EXPECT_EQ(inChild(dir, [] {
              dae_init_keep_files_open(7);
              // Without a path no key can be formed, and dae_init fails with 15 instead of running
              // without the lock.
              dae_init_exclusive(7, nullptr, 'x');
              int mask = 5;
              dae_error_detail_t d;
              int rc = dae_init(&mask, &d);
      return result(rc, mask, d);
            }),
            "15 1 DAE_EM_EXCLINVALID");
}

TEST_F(DaeInit, ProcessTable) {
  std::string got = inChild(dir, [] {
    dae_init_keep_files_open(7);
    int mask = 5;
    // The failing dae_getprocs below puts its message into this struct, although it is only passed
    // to dae_init. It must therefore outlive that call.
    dae_error_detail_t d;
    dae_init(&mask, &d);
    dae_procentry_t e;
    int rc = dae_getprocs(getpid(), &e);
    // The process is its own session and group leader after dae_init, and it is running while it
    // reads its own entry, hence state 4. The kernel keeps 15 characters of a command name, so
    // only that many are compared.
    bool ok = e.dae_pid == getpid() && e.dae_ppid == getppid() && e.dae_sid == getpid() &&
              e.dae_pgrp == getpid() && e.dae_uid == static_cast<int>(getuid()) &&
              e.dae_state == 4 && strncmp(e.dae_comm, "dae_dae_init_te", 15) == 0;
    errno = 77;
    // This number is above the largest pid Linux hands out, so no such process can exist.
    int missing = dae_getprocs(0x3ffffff0, &e);
    return std::to_string(rc) + (ok ? " fields" : " wrong") + " " + std::to_string(missing) + " " +
           d.dae_error_string + (errno == 77 ? " errno kept" : "");
  });
  EXPECT_EQ(got, "1 fields -1 getprocs failed: No such process errno kept");
}

// The wanted descriptor is read from fd and the one obtained is written back to it: -1 takes the
// lowest free one, 5 asks for exactly that number, and each refused set-up leaves -1 with return
// code 11. On success the socket has moved away from descriptor 0, which then leads to /dev/null.
TEST_F(DaeInit, SocketMethodSetUp) {
  struct Row {
    const char* name;
    int wanted;
    bool block;
    bool occupy7;
    bool user;
    std::string expect;
  } rows[] = {
      {"any descriptor", -1, false, false, false, "0 fd=3 /dev/null nonblock cloexec"},
      {"wanted 5", 5, false, false, false, "0 fd=5 /dev/null nonblock cloexec"},
      {"blocking", -1, true, false, false, "0 fd=3 /dev/null block cloexec"},
      {"wanted 1", 1, false, false, false, "11 fd=-1 DAE_EM_SVK_SOCK_FD"},
      {"wanted 7 taken", 7, false, true, false, "11 fd=-1 DAE_EM_SVK_SOCK_DUP"},
      {"not root", -1, false, false, true, "11 fd=-1 DAE_EM_SVK_SOCK_PERM"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string got = inChild(dir, [&] {
      int sv[2];
      // The method expects its socket on descriptor 0, and one end of a socket pair is enough for
      // the set-up.
      socketpair(AF_UNIX, SOCK_DGRAM, 0, sv);
      dup2(sv[0], 0);
      close(sv[0]);
      close(sv[1]);
      // Freeing the descriptors from 3 up makes the lowest free number predictable, so the rows
      // can expect fd=3.
      for (int fd = 3; fd < 64; ++fd)
        if (fd != 7 || !row.occupy7) close(fd);
      if (row.occupy7) dup2(1, 7);
      // The group has to change first, because without root's effective user id the process could
      // no longer change it. Only the effective ids change, so the way back stays open.
      if (row.user && (setegid(65534) != 0 || seteuid(65534) != 0)) return std::string("setuid");
      int fd = row.wanted;
      dae_req_sock_t req = {};
      // The address of fd is handed over here but the result is stored during dae_init, so fd must
      // stay in scope until then.
      dae_init_SVK_sock(&fd, &req, 0);
      if (row.block) dae_init_SVK_sock_block();
      dae_init_keep_files_open(7);
      int mask = 5;
      dae_error_detail_t d;
      int rc = dae_init(&mask, &d);
      // The ids return in the opposite order: the user first, to regain the right to set the
      // group. The result file is then written with the identity the test started with.
      if (row.user && (seteuid(0) != 0 || setegid(0) != 0)) return std::string("no way back");
      std::string s = std::to_string(rc) + " fd=" + std::to_string(fd) + " ";
      if (rc != 0) return s + d.dae_error_string;
      int fl = fcntl(fd, F_GETFL), fdfl = fcntl(fd, F_GETFD);
      return s + fdTarget(0) + ((fl & O_NONBLOCK) ? " nonblock" : " block") +
             ((fdfl & FD_CLOEXEC) ? " cloexec" : "");
    });
    EXPECT_EQ(got, row.expect);
  }
}

// A socket without an address of its own cannot be woken: the cancel
// callback then runs in the handler.
volatile sig_atomic_t g_sockCancel;
void onSockCancel(int) { g_sockCancel = 1; }

TEST_F(DaeInit, SigtermWithoutWakeAddressCancelsAtOnce) {
  std::string got = inChild(dir, [] {
    int sv[2];
    socketpair(AF_UNIX, SOCK_DGRAM, 0, sv);
    dup2(sv[0], 0);
    int fd = -1;
    dae_req_sock_t req = {};
    req.dae_stop_cancel = onSockCancel;
    dae_init_SVK_sock(&fd, &req, 0);
    dae_init_keep_files_open(7);
    int mask = 5;
    // A null detail pointer is accepted; the caller then simply gets no error text.
    int rc = dae_init(&mask, nullptr);
    // raise returns only after the handler has run, so the flag can be read straight away.
    raise(SIGTERM);
    return std::to_string(rc) + " " + std::to_string(g_sockCancel);
  });
  EXPECT_EQ(got, "0 1");
}

int g_hits[3];
// handlerOf recognises these handlers by address, so they have to remain separate functions.
void onUsr1(int) { g_hits[0]++; }
void onUsr2(int) { g_hits[1]++; }
void onTerm(int) { g_hits[2]++; }

// Names the handler installed for a signal; a null new action only queries it. A handler that is
// neither a default nor one of the test's own is taken as the library's, and the user signals
// blocked while it runs are appended, as in "lib+m1".
std::string handlerOf(int sig) {
  struct sigaction sa;
  sigaction(sig, nullptr, &sa);
  if (sa.sa_handler == SIG_DFL) return "dfl";
  if (sa.sa_handler == SIG_IGN) return "ign";
  if (sa.sa_handler == onUsr1) return "usr1";
  if (sa.sa_handler == onUsr2) return "usr2";
  if (sa.sa_handler == onTerm) return "term";
  std::string mask;
  if (sigismember(&sa.sa_mask, SIGUSR1)) mask += "+m1";
  if (sigismember(&sa.sa_mask, SIGUSR2)) mask += "+m2";
  return "lib" + mask;
}

// Each signal must end up with one unambiguous meaning. Using SIGUSR1 twice is accepted with the
// same handler and refused with two, and SIGTERM as a stop signal clashes with a different cancel
// handler. A handler without a signal is refused, as is signal 40.
TEST_F(DaeInit, SignalMethodSetUp) {
  struct Row {
    const char* name;
    int ns, fs;
    dae_req_sig_t req;
    bool term;  // dae_init_term_sig(onTerm)
    std::string expect;
  } rows[] = {
      {"term_sig installs only SIGTERM", 0, 0, {}, true, "0 usr1=dfl usr2=dfl term=term"},
      {"two signals and cancel", SIGUSR1, SIGUSR2, {onUsr1, onUsr2, onTerm}, false,
       "0 usr1=usr1 usr2=usr2 term=term"},
      {"no handler: exit at once", SIGUSR1, 0, {nullptr, nullptr, nullptr}, false,
       "0 usr1=lib+m1 usr2=dfl term=dfl"},
      {"same signal, same handler", SIGUSR1, SIGUSR1, {onUsr1, onUsr1, nullptr}, false,
       "0 usr1=usr1 usr2=dfl term=dfl"},
      {"same signal, other handlers", SIGUSR1, SIGUSR1, {onUsr1, onUsr2, nullptr}, false,
       "11 DAE_EM_SVK_SIG"},
      {"signal 40", 40, 0, {}, false, "11 DAE_EM_SVK_SIG"},
      {"handler without signal", 0, 0, {onUsr1, nullptr, nullptr}, false, "11 DAE_EM_SVK_SIG"},
      {"SIGTERM with another handler", SIGTERM, 0, {onUsr1, nullptr, onTerm}, false,
       "11 DAE_EM_SVK_SIG"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string got = inChild(dir, [&] {
      dae_req_sig_t req = row.req;
      if (row.term) dae_init_term_sig(onTerm, 0);
      else dae_init_SVK_sig(row.ns, row.fs, &req, 0);
      dae_init_keep_files_open(7);
      int mask = 5;
      dae_error_detail_t d;
      int rc = dae_init(&mask, &d);
      if (rc != 0) return std::to_string(rc) + " " + d.dae_error_string;
      // dae_SVK_req is called with nothing pending and must leave errno alone.
      errno = 55;
      dae_SVK_req();
      if (errno != 55) return std::string("errno changed");
      return std::to_string(rc) + " usr1=" + handlerOf(SIGUSR1) + " usr2=" + handlerOf(SIGUSR2) +
             " term=" + handlerOf(SIGTERM);
    });
    EXPECT_EQ(got, row.expect);
  }
  // A stop signal without a handler ends the process with status 0 and no
  // exit handlers.
  int status = -1;
  std::string got = inChild(
      dir,
      [] {
        // A null request struct means that no handler is given at all.
        dae_init_SVK_sig(SIGUSR1, 0, nullptr, 0);
        dae_init_keep_files_open(7);
        int mask = 5;
        dae_init(&mask, nullptr);
        // If the stop went through exit, this handler would turn the status into 9, so status 0
        // proves that exit handlers were skipped.
        atexit([] { _exit(9); });
        raise(SIGUSR1);
        // Reached only if the signal did not end the process. Otherwise no result file is written
        // and the parent reads an empty string.
        return std::string("survived");
      },
      &status);
  EXPECT_EQ(got, "");
  EXPECT_EQ(status, 0);
}

// A request on the queue follows the message type, a long.
volatile sig_atomic_t g_refreshed;
void onRefresh() { g_refreshed = 1; }
volatile sig_atomic_t g_inRequest, g_cancelled;
// Records where the cancel ran: 2 inside a dae_SVK_req call marked by g_inRequest, 1 anywhere
// else.
void onCancel(int) { g_cancelled = g_inRequest ? 2 : 1; }

TEST_F(DaeInit, MessageQueueRequest) {
  std::string keyFile = dir / "queue";
  writeFile(keyFile, "");
  key_t key = ftok(keyFile.c_str(), 'q');
  int q = msgget(key, IPC_CREAT | 0600);
  ASSERT_GE(q, 0);
  std::string replyPath = dir / "reply";
  // The test binds its own socket as the return address, since replies go to a local socket and
  // not to the queue.
  int rs = socket(AF_UNIX, SOCK_DGRAM, 0);
  struct sockaddr_un a{};
  a.sun_family = AF_UNIX;
  strcpy(a.sun_path, replyPath.c_str());
  ASSERT_EQ(bind(rs, reinterpret_cast<struct sockaddr*>(&a), sizeof a), 0);

  struct {
    long mtype;
    struct svkreq req;
  } msg{};
  msg.mtype = 7;
  msg.req.hdr.retaddr.family = AF_UNIX;
  strcpy(msg.req.hdr.retaddr.path, replyPath.c_str());
  msg.req.subreq.object = SVK_SUBSYSTEM;
  msg.req.subreq.action = SVK_REFRESH;
  strcpy(msg.req.subreq.objname, "q");
  // The request is queued before the daemon exists and waits there. The size passed to msgsnd
  // leaves out the message type.
  ASSERT_EQ(msgsnd(q, &msg, sizeof msg.req, 0), 0);

  std::string got = inChild(dir, [&] {
    // A value that is no valid queue id, so a match with q below shows that dae_init filled it in.
    int qid = -5;
    dae_req_msq_t req = {};
    req.dae_refresh = onRefresh;
    req.dae_stop_cancel = onCancel;
    // Type 7 is the type the test gave its message.
    dae_init_SVK_msq(&qid, key, 7, &req, 0);
    dae_init_keep_files_open(7);
    int mask = 5;
    dae_error_detail_t d;
    int rc = dae_init(&mask, &d);
    // Polls for about five seconds at most, so a lost request shows up as a missing word in the
    // result and not as a hang.
    for (int i = 0; i < 500 && !g_refreshed; ++i) {
      dae_SVK_req();
      usleep(10000);
    }
    // SIGTERM leaves the cancel to the next dae_SVK_req; its wake-up
    // message on the queue gets no reply.
    raise(SIGTERM);
    // Still 0 at this point, because the signal handler has only noted the cancel.
    int before = g_cancelled;
    g_inRequest = 1;
    dae_SVK_req();
    g_inRequest = 0;
    // The flag is cleared, so a second run of the callback would change the 2 into 1.
    dae_SVK_req();
    return std::to_string(rc) + (qid == q ? " qid" : " other") + (g_refreshed ? " refreshed" : "") +
           " cancel " + std::to_string(before) + "," + std::to_string(g_cancelled);
  });
  EXPECT_EQ(got, "0 qid refreshed cancel 0,2");
  struct svkrep rep{};
  // The reply was sent before the child ended, so there is no need to wait. Its length is that of
  // a reply without text.
  ssize_t n = recv(rs, &rep, sizeof rep, MSG_DONTWAIT);
  EXPECT_EQ(n, SVK_REPLEN(0));
  EXPECT_EQ(rep.svrreply.rtncode, 0);
  EXPECT_STREQ(rep.svrreply.objname, "q");
  // A second reply would mean that the wake-up message had been answered like a request.
  EXPECT_LT(recv(rs, &rep, sizeof rep, MSG_DONTWAIT), 0);
  struct msqid_ds qs{};
  msgctl(q, IPC_STAT, &qs);
  // An empty queue shows that the wake-up message was taken off as well.
  EXPECT_EQ(qs.msg_qnum, 0u);
  close(rs);
  // A message queue outlives its users and has to be removed explicitly.
  msgctl(q, IPC_RMID, nullptr);
}

}  // namespace
