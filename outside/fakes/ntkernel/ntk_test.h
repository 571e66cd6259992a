// The shim's side for tests: load a driver, send it requests, move the clock
// and read what it logged and whether it halted the machine.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ntkernel.h"

namespace ntk {

struct LogEntry {
  NTSTATUS errorCode;
  NTSTATUS finalStatus;
  int numberOfStrings;
  int stringOffset;
  size_t size;              // the entry's bytes
  std::u16string insertion;  // the string without its NUL
};

struct BugCheck {
  ULONG code;
  ULONG_PTR p[4];
};

struct IoResult {
  NTSTATUS status;
  ULONG_PTR information;
  bool completed;
  bool halted;             // the request ended in a bug check
  std::vector<char> buffer;  // the system buffer afterwards
};

struct Ace {
  int type;
  ACCESS_MASK mask;
  std::string sid;  // "S-1-5-18"
};

// Clears every record and sets the clock to a fixed start.
void reset();
NTSTATUS load(PDRIVER_OBJECT driver, NTSTATUS (*entry)(PDRIVER_OBJECT, PUNICODE_STRING));
void unload(PDRIVER_OBJECT driver);
// A buffered control request: the system buffer is max(in, outLen) bytes.
IoResult ioctl(PDRIVER_OBJECT driver, ULONG code, const std::vector<char>& in, ULONG inLen, ULONG outLen);
NTSTATUS create(PDRIVER_OBJECT driver);

void advanceMs(int64_t ms);
// Waits (in real time, up to a few seconds) until a thread is in a timed wait
// started after the given count of waits; false on time-out.
bool awaitTimedWait(uint64_t afterWaits);
uint64_t waitsStarted();
int timedWaiters();
int threadsRunning();
// Waits up to a few seconds for a bug check; its record when there is one.
bool awaitBugCheck(BugCheck* out);
bool bugChecked(BugCheck* out);
std::vector<LogEntry> log();
std::vector<std::string> debugLines();
bool symbolicLinkExists(const std::u16string& name);
// The DACL set on the driver's device (empty when none was).
std::vector<Ace> deviceDacl(PDRIVER_OBJECT driver);
// ZwSetSecurityObject fails with the status until reset.
void failSecurity(NTSTATUS s);

}  // namespace ntk
