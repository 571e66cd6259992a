// A check run in a forked child: runInChild forks, runs the body in the
// child and waits for it. A body returning int ends the child with that exit
// code; a void body ends it with fallThrough. The child leaves by _exit, so
// no buffered output, atexit handler or test framework state of the parent
// runs twice; standard output is flushed before the fork for the same reason.
//
// ChildStatus tells how the child ended: its exit code (-1 when it did not
// exit, or when no child could be made), or the signal that ended it.
// exitCodeInChild is the exit code alone.
#pragma once

#include <errno.h>
#include <stdio.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <signal.h>
#include <time.h>

#include <type_traits>

namespace qel::testsupport {

struct ChildStatus {
  int raw = -1;  // waitpid's status; -1 when no child ran

  bool exited() const { return raw != -1 && WIFEXITED(raw); }
  int exitCode() const { return exited() ? WEXITSTATUS(raw) : -1; }
  bool signalled() const { return raw != -1 && WIFSIGNALED(raw); }
  int signal() const { return signalled() ? WTERMSIG(raw) : 0; }
  // The exit code, or 128 + the signal, as a shell reports it.
  int shellCode() const { return signalled() ? 128 + signal() : exitCode(); }
};

// Waits for the child pid; -1 as the raw status when that fails.
inline ChildStatus waitForChild(pid_t pid) {
  ChildStatus s;
  if (pid <= 0) return s;
  int status = 0;
  pid_t r;
  while ((r = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
  }
  if (r == pid) s.raw = status;
  return s;
}

template <typename Body>
ChildStatus runInChild(Body&& body, int fallThrough = 0) {
  fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    if constexpr (std::is_void_v<std::invoke_result_t<Body&>>) {
      body();
      _exit(fallThrough);
    } else {
      _exit(static_cast<int>(body()));
    }
  }
  return waitForChild(pid);
}

// runInChild with a deadline: a child still running after seconds is
// killed and *timedOut set, so a call that blocks fails a test instead of
// hanging it.
template <typename Body>
ChildStatus runInChildWithin(int seconds, Body&& body, bool* timedOut) {
  *timedOut = false;
  fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) _exit(static_cast<int>(body()));
  if (pid < 0) return ChildStatus{};
  timespec start{}, now{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  ChildStatus s;
  int status = 0;
  for (;;) {
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      s.raw = status;
      return s;
    }
    if (r < 0 && errno != EINTR) return s;
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (now.tv_sec - start.tv_sec >= seconds) {
      *timedOut = true;
      kill(pid, SIGKILL);
      return waitForChild(pid);
    }
    const timespec nap{0, 5000000};
    nanosleep(&nap, nullptr);
  }
}

template <typename Body>
int exitCodeInChild(Body&& body, int fallThrough = 0) {
  return runInChild(body, fallThrough).exitCode();
}

}  // namespace qel::testsupport
