/*
 * Runs a driver as ordinary user-mode code by giving the kernel routines it calls C++ bodies, and
 * lets a test drive and observe it. One mutex guards the clock, the counters and the records;
 * waiting calls sleep on one condition variable and recheck their own condition at each wake-up.
 * The clock moves only when a test resets or advances it, so timed waits end on the test's
 * command. Driver threads are real threads, and exceptions unwind them when they terminate or
 * halt. A test resets the state, loads the driver, sends requests and then reads copies of the
 * records.
 */
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <mutex>
#include <set>
#include <thread>

#include "ntk_test.h"

namespace {

// Wait and close calls get untyped pointers and read the first int to tell what they were given,
// so the tag must stay the first member of each tagged struct.
enum { kEvent = 0x45564e54, kThread = 0x54485244, kObjectHandle = 0x4f424a48 };

// A handle opened on an object by pointer.
struct ObjectHandle {
  int kind = kObjectHandle;
  PVOID object;
};

struct ThreadObject {
  int kind = kThread;
  bool ended = false;
  int refs = 1;  // the handle
  std::thread thread;
};

// Thrown to unwind a system thread or a request that halts or ends.
struct ThreadExit {};
struct Halt {};

std::mutex g;
std::condition_variable cv;
int64_t clock100ns = 0;
// Counts event waits started, timed or not; waits for a thread's end are not counted. The next
// counter holds the timed waits in progress now.
uint64_t waits = 0;
int timed = 0;
int running = 0;
bool halted = false;
ntk::BugCheck bug{};
std::vector<ntk::LogEntry> entries;
std::vector<std::string> debug;
std::set<std::u16string> links;
std::map<PVOID, std::vector<ntk::Ace>> dacls;
NTSTATUS securityFailure = STATUS_SUCCESS;

// The fixed 8 bytes of an entry; the SID's bytes follow directly, and size covers both.
struct AceHeader {
  UCHAR type, flags;
  USHORT size;
  ACCESS_MASK mask;
};

// Byte 1 holds the number of sub-authorities, byte 7 the last byte of the authority, and 32-bit
// sub-authorities start at byte 8. Revision 1, authority 5 and one sub-authority 18 give
// "S-1-5-18".
std::string sidText(const UCHAR* sid) {
  std::string t = "S-" + std::to_string(sid[0]) + "-" + std::to_string(sid[7]);
  for (int i = 0; i < sid[1]; ++i) {
    ULONG sub;
    std::memcpy(&sub, sid + 8 + 4 * i, 4);
    t += "-" + std::to_string(sub);
  }
  return t;
}

// Length counts bytes, two per character.
std::u16string text(PUNICODE_STRING s) { return std::u16string(s->Buffer, s->Length / 2); }

bool expired(int64_t deadline) { return clock100ns >= deadline; }

}  // namespace

namespace {
POBJECT_TYPE threadType = nullptr;
}
POBJECT_TYPE* PsThreadType = &threadType;

extern "C" {

void RtlInitUnicodeString(PUNICODE_STRING s, const WCHAR* t) {
  size_t n = std::char_traits<char16_t>::length(t);
  // The text is not copied, so it must outlive the string. Lengths are in bytes: "abc" gives
  // Length 6 and, with the NUL, MaximumLength 8.
  s->Buffer = t;
  s->Length = USHORT(n * 2);
  s->MaximumLength = USHORT(n * 2 + 2);
}

NTSTATUS IoCreateDevice(PDRIVER_OBJECT driver, ULONG extSize, PUNICODE_STRING, DEVICE_TYPE type,
                        ULONG characteristics, BOOLEAN, PDEVICE_OBJECT* out) {
  auto* d = static_cast<DEVICE_OBJECT*>(std::calloc(1, sizeof(DEVICE_OBJECT)));
  // Zeroed, and at least one byte so the extension pointer is not null for a size of 0.
  d->DeviceExtension = std::calloc(1, extSize ? extSize : 1);
  d->DriverObject = driver;
  d->DeviceType = type;
  d->Characteristics = characteristics;
  driver->DeviceObject = d;
  *out = d;
  return STATUS_SUCCESS;
}

void IoDeleteDevice(PDEVICE_OBJECT d) {
  {
    std::lock_guard<std::mutex> l(g);
    // Records are keyed by address, which a later device may get again, so the old entry has to go
    // first.
    dacls.erase(d);
  }
  if (d->DriverObject && d->DriverObject->DeviceObject == d) d->DriverObject->DeviceObject = nullptr;
  std::free(d->DeviceExtension);
  std::free(d);
}

NTSTATUS IoCreateSymbolicLink(PUNICODE_STRING link, PUNICODE_STRING) {
  std::lock_guard<std::mutex> l(g);
  return links.insert(text(link)).second ? STATUS_SUCCESS : STATUS_OBJECT_NAME_COLLISION;
}

NTSTATUS IoDeleteSymbolicLink(PUNICODE_STRING link) {
  std::lock_guard<std::mutex> l(g);
  links.erase(text(link));
  return STATUS_SUCCESS;
}

PIO_STACK_LOCATION IoGetCurrentIrpStackLocation(PIRP irp) { return &irp->ntk_stack; }

void IoCompleteRequest(PIRP irp, int) { irp->ntk_completed = 1; }

PVOID IoAllocateErrorLogEntry(PVOID, UCHAR size) {
  // The size is kept just ahead of the returned pointer, where IoWriteErrorLogEntry finds it
  // again; it does not count that prefix.
  if (size < sizeof(IO_ERROR_LOG_PACKET) || size > ERROR_LOG_MAXIMUM_SIZE) return nullptr;
  auto* p = std::calloc(1, size + sizeof(size_t));
  *static_cast<size_t*>(p) = size;
  return static_cast<char*>(p) + sizeof(size_t);
}

void IoWriteErrorLogEntry(PVOID entry) {
  char* base = static_cast<char*>(entry) - sizeof(size_t);
  size_t size = *reinterpret_cast<size_t*>(base);
  auto* p = static_cast<IO_ERROR_LOG_PACKET*>(entry);
  ntk::LogEntry e{p->ErrorCode, p->FinalStatus, p->NumberOfStrings, p->StringOffset, size, {}};
  if (p->NumberOfStrings > 0) {
    const char* s = static_cast<const char*>(entry) + p->StringOffset;
    // Stops at the NUL or at the end of the entry, so an unterminated string is cut off there.
    // Characters are copied out because the offset may be odd.
    for (size_t off = p->StringOffset; off + 2 <= size; off += 2, s += 2) {
      char16_t c;
      std::memcpy(&c, s, 2);
      if (c == 0) break;
      e.insertion.push_back(c);
    }
  }
  // Writing consumes the entry: the driver must not touch it afterwards.
  std::free(base);
  std::lock_guard<std::mutex> l(g);
  entries.push_back(e);
}

// The event type is ignored. A wait leaves the event signaled, so it releases every waiter until
// KeClearEvent.
void KeInitializeEvent(PKEVENT ev, EVENT_TYPE, BOOLEAN state) {
  ev->ntk_kind = kEvent;
  ev->signaled = state;
}

LONG KeSetEvent(PKEVENT ev, LONG, BOOLEAN) {
  std::lock_guard<std::mutex> l(g);
  LONG was = ev->signaled;
  ev->signaled = 1;
  cv.notify_all();
  return was;
}

void KeClearEvent(PKEVENT ev) {
  std::lock_guard<std::mutex> l(g);
  ev->signaled = 0;
}

NTSTATUS KeWaitForSingleObject(PVOID object, KWAIT_REASON, KPROCESSOR_MODE, BOOLEAN, PLARGE_INTEGER timeout) {
  std::unique_lock<std::mutex> l(g);
  int kind = *static_cast<int*>(object);
  if (kind == kThread) {
    auto* t = static_cast<ThreadObject*>(object);
    // Any time-out is ignored for threads. The flag is set shortly before the real thread
    // finishes, so the join waits for the rest.
    cv.wait(l, [&] { return t->ended; });
    l.unlock();
    if (t->thread.joinable()) t->thread.join();
    return STATUS_SUCCESS;
  }
  auto* ev = static_cast<PKEVENT>(object);
  ++waits;
  if (timeout == nullptr) {
    cv.notify_all();
    cv.wait(l, [&] { return ev->signaled != 0; });
    return STATUS_SUCCESS;
  }
  // Relative times are negative, absolute ones positive.
  int64_t deadline = timeout->QuadPart < 0 ? clock100ns - timeout->QuadPart : timeout->QuadPart;
  // The deadline is fixed and the waiter counted under one hold of the lock, so a test that sees
  // the count can advance the clock without missing this wait. A time-out of -10000000 ends after
  // advanceMs(1000), which adds 1000 * 10000.
  ++timed;
  cv.notify_all();
  cv.wait(l, [&] { return ev->signaled != 0 || expired(deadline); });
  --timed;
  // A signal wins when the deadline has passed as well.
  return ev->signaled ? STATUS_SUCCESS : STATUS_TIMEOUT;
}

void KeQuerySystemTime(PLARGE_INTEGER t) {
  std::lock_guard<std::mutex> l(g);
  t->QuadPart = clock100ns;
}

void KeBugCheckEx(ULONG code, ULONG_PTR p1, ULONG_PTR p2, ULONG_PTR p3, ULONG_PTR p4) {
  {
    std::lock_guard<std::mutex> l(g);
    // Only the first bug check since the last reset is recorded.
    if (!halted) {
      halted = true;
      bug = ntk::BugCheck{code, {p1, p2, p3, p4}};
    }
    cv.notify_all();
  }
  // Keeps the call from returning to the driver; ioctl and the thread body in PsCreateSystemThread
  // catch it.
  throw Halt{};
}

void ExInitializeFastMutex(PFAST_MUTEX m) { m->owned = 0; }

void ExAcquireFastMutex(PFAST_MUTEX m) {
  std::unique_lock<std::mutex> l(g);
  // Not recursive: a thread that acquires the mutex twice waits for itself.
  cv.wait(l, [&] { return m->owned == 0; });
  m->owned = 1;
}

void ExReleaseFastMutex(PFAST_MUTEX m) {
  std::lock_guard<std::mutex> l(g);
  m->owned = 0;
  cv.notify_all();
}

NTSTATUS PsCreateSystemThread(HANDLE* handle, ULONG, POBJECT_ATTRIBUTES, HANDLE, PVOID, PKSTART_ROUTINE start,
                              PVOID context) {
  auto* t = new ThreadObject;
  {
    std::lock_guard<std::mutex> l(g);
    // Raised before the thread starts, so threadsRunning() counts it as soon as this call returns.
    ++running;
  }
  t->thread = std::thread([t, start, context] {
    // A plain return, a termination and a halt all reach the code below, so waiters are woken in
    // each case.
    try {
      start(context);
    } catch (const ThreadExit&) {
    } catch (const Halt&) {
    }
    std::lock_guard<std::mutex> l(g);
    t->ended = true;
    --running;
    cv.notify_all();
  });
  *handle = t;
  return STATUS_SUCCESS;
}

// Unwinds to the thread body above, so nothing after the call runs but destructors do.
NTSTATUS PsTerminateSystemThread(NTSTATUS) { throw ThreadExit{}; }

NTSTATUS ObReferenceObjectByHandle(HANDLE handle, ACCESS_MASK, POBJECT_TYPE, KPROCESSOR_MODE, PVOID* object,
                                   PVOID) {
  auto* t = static_cast<ThreadObject*>(handle);
  std::lock_guard<std::mutex> l(g);
  // Handle and object are the same pointer; the extra reference needs its own ObDereferenceObject
  // besides the ZwClose of the handle.
  ++t->refs;
  *object = t;
  return STATUS_SUCCESS;
}

// The last reference of a thread that has ended frees it; a thread that runs
// on keeps its object.
void ObDereferenceObject(PVOID object) {
  auto* t = static_cast<ThreadObject*>(object);
  {
    std::lock_guard<std::mutex> l(g);
    if (--t->refs > 0 || !t->ended) return;
  }
  // Destroying a std::thread that is still joinable would end the program.
  if (t->thread.joinable()) t->thread.join();
  delete t;
}

ULONG RtlLengthRequiredSid(ULONG n) { return 8 + 4 * n; }

// Writes the 8-byte head only; the caller fills in the sub-authorities through RtlSubAuthoritySid.
NTSTATUS RtlInitializeSid(PSID sid, PSID_IDENTIFIER_AUTHORITY authority, UCHAR n) {
  auto* b = static_cast<UCHAR*>(sid);
  b[0] = 1;
  b[1] = n;
  std::memcpy(b + 2, authority->Value, 6);
  return STATUS_SUCCESS;
}

PULONG RtlSubAuthoritySid(PSID sid, ULONG i) { return reinterpret_cast<PULONG>(static_cast<UCHAR*>(sid) + 8 + 4 * i); }

ULONG RtlLengthSid(PSID sid) { return RtlLengthRequiredSid(static_cast<UCHAR*>(sid)[1]); }

NTSTATUS RtlCreateAcl(PACL acl, ULONG length, ULONG revision) {
  // The size is stored in 16 bits, hence the upper limit.
  if (length < sizeof(ACL) || length > 0xffff) return STATUS_BUFFER_TOO_SMALL;
  std::memset(acl, 0, sizeof *acl);
  acl->AclRevision = UCHAR(revision);
  acl->AclSize = USHORT(length);
  return STATUS_SUCCESS;
}

NTSTATUS RtlAddAccessAllowedAce(PACL acl, ULONG, ACCESS_MASK mask, PSID sid) {
  auto* base = reinterpret_cast<UCHAR*>(acl);
  // Entries have different lengths, so the free space is found by stepping over each one's size.
  size_t used = sizeof(ACL);
  for (int i = 0; i < acl->AceCount; ++i) {
    AceHeader h;
    std::memcpy(&h, base + used, sizeof h);
    used += h.size;
  }
  // With one sub-authority the SID takes 8 + 4 = 12 bytes and the entry 8 + 12 = 20.
  ULONG need = sizeof(AceHeader) + RtlLengthSid(sid);
  if (used + need > acl->AclSize) return STATUS_BUFFER_TOO_SMALL;
  AceHeader h{ACCESS_ALLOWED_ACE_TYPE, 0, USHORT(need), mask};
  std::memcpy(base + used, &h, sizeof h);
  std::memcpy(base + used + sizeof h, sid, RtlLengthSid(sid));
  ++acl->AceCount;
  return STATUS_SUCCESS;
}

NTSTATUS RtlCreateSecurityDescriptor(PSECURITY_DESCRIPTOR sd, ULONG revision) {
  auto* d = static_cast<SECURITY_DESCRIPTOR*>(sd);
  std::memset(d, 0, sizeof *d);
  d->Revision = UCHAR(revision);
  return STATUS_SUCCESS;
}

NTSTATUS RtlSetDaclSecurityDescriptor(PSECURITY_DESCRIPTOR sd, BOOLEAN present, PACL dacl, BOOLEAN) {
  auto* d = static_cast<SECURITY_DESCRIPTOR*>(sd);
  d->Control = present ? 0x4 : 0;
  // Only the pointer is kept, so the list must stay alive until ZwSetSecurityObject has read it.
  d->Dacl = present ? dacl : nullptr;
  return STATUS_SUCCESS;
}

NTSTATUS ObOpenObjectByPointer(PVOID object, ULONG, PVOID, ACCESS_MASK, POBJECT_TYPE, KPROCESSOR_MODE,
                               PHANDLE handle) {
  *handle = new ObjectHandle{kObjectHandle, object};
  return STATUS_SUCCESS;
}

NTSTATUS ZwSetSecurityObject(HANDLE handle, SECURITY_INFORMATION info, PSECURITY_DESCRIPTOR sd) {
  auto* h = static_cast<ObjectHandle*>(handle);
  std::lock_guard<std::mutex> l(g);
  // A forced failure comes first and leaves the recorded list as it was.
  if (securityFailure != STATUS_SUCCESS) return securityFailure;
  if (h->kind != kObjectHandle || info != DACL_SECURITY_INFORMATION) return STATUS_INVALID_PARAMETER;
  auto* d = static_cast<SECURITY_DESCRIPTOR*>(sd);
  std::vector<ntk::Ace> aces;
  if (d->Dacl != nullptr) {
    auto* base = reinterpret_cast<const UCHAR*>(d->Dacl);
    size_t at = sizeof(ACL);
    for (int i = 0; i < d->Dacl->AceCount; ++i) {
      AceHeader a;
      std::memcpy(&a, base + at, sizeof a);
      aces.push_back({a.type, a.mask, sidText(base + at + sizeof a)});
      at += a.size;
    }
  }
  // Stores decoded copies, so the driver may free its list afterwards. A null DACL is recorded as
  // an empty one.
  dacls[h->object] = aces;
  return STATUS_SUCCESS;
}

NTSTATUS ZwClose(HANDLE handle) {
  // An object handle is freed here; a thread handle gives up one reference instead.
  if (*static_cast<int*>(handle) == kObjectHandle) {
    delete static_cast<ObjectHandle*>(handle);
    return STATUS_SUCCESS;
  }
  ObDereferenceObject(handle);
  return STATUS_SUCCESS;
}

NTSTATUS ZwWaitForSingleObject(HANDLE handle, BOOLEAN alertable, PLARGE_INTEGER timeout) {
  return KeWaitForSingleObject(handle, Executive, KernelMode, alertable, timeout);
}

ULONG DbgPrint(const char* fmt, ...) {
  char line[512];
  va_list ap;
  va_start(ap, fmt);
  // Longer output is cut to 511 characters.
  std::vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  std::lock_guard<std::mutex> l(g);
  debug.emplace_back(line);
  return 0;
}

}  // extern "C"

namespace ntk {

// The counts of timed waits and running threads are left alone, since they belong to live threads
// that lower them on their own.
void reset() {
  std::lock_guard<std::mutex> l(g);
  clock100ns = 132000000000000000LL;
  waits = 0;
  halted = false;
  bug = {};
  entries.clear();
  debug.clear();
  links.clear();
  dacls.clear();
  securityFailure = STATUS_SUCCESS;
}

std::vector<Ace> deviceDacl(PDRIVER_OBJECT driver) {
  std::lock_guard<std::mutex> l(g);
  auto it = dacls.find(driver->DeviceObject);
  return it == dacls.end() ? std::vector<Ace>{} : it->second;
}

void failSecurity(NTSTATUS s) {
  std::lock_guard<std::mutex> l(g);
  securityFailure = s;
}

NTSTATUS load(PDRIVER_OBJECT driver, NTSTATUS (*entry)(PDRIVER_OBJECT, PUNICODE_STRING)) {
  // Dispatch entries the driver does not set stay null.
  std::memset(driver, 0, sizeof *driver);
  UNICODE_STRING path;
  RtlInitUnicodeString(&path, u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\hadeadman");
  return entry(driver, &path);
}

void unload(PDRIVER_OBJECT driver) {
  if (driver->DriverUnload) driver->DriverUnload(driver);
}

IoResult ioctl(PDRIVER_OBJECT driver, ULONG code, const std::vector<char>& in, ULONG inLen, ULONG outLen) {
  // The system buffer holds the input's bytes and room for the output.
  std::vector<char> buf(std::max(std::max(size_t(inLen), size_t(outLen)), size_t(1)), '\0');
  // Copies no more than either length allows; the rest stays zero. With 4 bytes in, inLen 8 and
  // outLen 16, the buffer has 16 bytes of which 4 are copied.
  if (!in.empty()) std::memcpy(buf.data(), in.data(), std::min(in.size(), size_t(inLen)));
  // The request and its buffer last only for this call, so the driver must finish with them before
  // it returns.
  IRP irp{};
  irp.AssociatedIrp.SystemBuffer = buf.data();
  irp.ntk_stack.MajorFunction = IRP_MJ_DEVICE_CONTROL;
  irp.ntk_stack.Parameters.DeviceIoControl = {outLen, inLen, code};
  IoResult r{};
  try {
    r.status = driver->MajorFunction[IRP_MJ_DEVICE_CONTROL](driver->DeviceObject, &irp);
  } catch (const Halt&) {
    // The status keeps its initial 0 in this case, so callers have to look at halted first.
    r.halted = true;
  }
  r.information = irp.IoStatus.Information;
  r.completed = irp.ntk_completed != 0;
  r.buffer = std::move(buf);
  return r;
}

NTSTATUS create(PDRIVER_OBJECT driver) {
  IRP irp{};
  irp.ntk_stack.MajorFunction = IRP_MJ_CREATE;
  // A non-zero start value shows whether the driver clears the field. The result is -1 unless the
  // request was completed with 0 there and with the returned status.
  irp.IoStatus.Information = 77;
  NTSTATUS s = driver->MajorFunction[IRP_MJ_CREATE](driver->DeviceObject, &irp);
  return irp.ntk_completed && irp.IoStatus.Information == 0 && irp.IoStatus.Status == s ? s : -1;
}

void advanceMs(int64_t ms) {
  std::lock_guard<std::mutex> l(g);
  // The clock counts units of 100 ns, 10000 to a millisecond.
  clock100ns += ms * 10000;
  cv.notify_all();
}

bool awaitTimedWait(uint64_t afterWaits) {
  std::unique_lock<std::mutex> l(g);
  // Take waitsStarted() before the action that leads to the wait and pass it here, so that an
  // earlier wait still in progress is not taken for the new one.
  return cv.wait_for(l, std::chrono::seconds(5), [&] { return timed > 0 && waits > afterWaits; });
}

uint64_t waitsStarted() {
  std::lock_guard<std::mutex> l(g);
  return waits;
}

int timedWaiters() {
  std::lock_guard<std::mutex> l(g);
  return timed;
}

int threadsRunning() {
  std::lock_guard<std::mutex> l(g);
  return running;
}

bool awaitBugCheck(BugCheck* out) {
  std::unique_lock<std::mutex> l(g);
  bool got = cv.wait_for(l, std::chrono::seconds(5), [] { return halted; });
  // The record is written only after a bug check; out may be null.
  if (got && out) *out = bug;
  return got;
}

bool bugChecked(BugCheck* out) {
  std::lock_guard<std::mutex> l(g);
  if (halted && out) *out = bug;
  return halted;
}

std::vector<LogEntry> log() {
  std::lock_guard<std::mutex> l(g);
  return entries;
}

std::vector<std::string> debugLines() {
  std::lock_guard<std::mutex> l(g);
  return debug;
}

bool symbolicLinkExists(const std::u16string& name) {
  std::lock_guard<std::mutex> l(g);
  return links.count(name) != 0;
}

}  // namespace ntk
