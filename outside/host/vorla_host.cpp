// Trace stand-in: lines are kept in memory in the order they arrive.
#include "vorla_host.h"

#include <string.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "byte_order.h"

namespace {

// One kept trace line. The plain list and the history list both use this type but stay separate
// vectors, so their indexes and counts are independent.
struct Line {
  unsigned int category;
  unsigned int level;
  std::string text;
};

// The vector is built on the first call, so a trace that arrives during another file's static
// initialisation still finds it ready.
std::vector<Line>& lines() {
  static std::vector<Line> kept;
  return kept;
}
bool g_keep = true;
bool g_keepHistory = true;
unsigned int g_count = 0;

}  // namespace

void vorla_daemon_zandu_trace(unsigned int category, unsigned int level, const char* text) {
  ++g_count;
  if (g_keep) lines().push_back({category, level, text != nullptr ? text : ""});
}

// While keeping is on this is the number of stored lines, otherwise the number of calls since the
// last clear. With 3 lines stored, then keep(0) and 2 more calls, the answer is 5, and after
// keep(1) it is 3 again.
unsigned int qel_host_trace_count(void) { return g_keep ? static_cast<unsigned int>(lines().size()) : g_count; }

// The returned text belongs to the list. Adding a line may move the strings and clearing destroys
// them, so callers copy the text before either happens.
const char* qel_host_trace_line(unsigned int i, unsigned int* category, unsigned int* level) {
  if (i >= lines().size()) return nullptr;
  if (category != nullptr) *category = lines()[i].category;
  if (level != nullptr) *level = lines()[i].level;
  return lines()[i].text.c_str();
}

// Declared early because qel_host_trace_clear uses it ahead of its definition.
static std::vector<Line>& historyLines();

// Forgets plain and history lines and the call count. The two keep switches and the numbered
// records stay as they are.
void qel_host_trace_clear(void) {
  lines().clear();
  historyLines().clear();
  g_count = 0;
}

void qel_host_trace_keep(int keep) { g_keep = keep != 0; }

static std::vector<Line>& historyLines() {
  static std::vector<Line> kept;
  return kept;
}

void vorla_daemon_zandu_trace_temps(unsigned int category, unsigned int level, unsigned int record,
                                    const char* text1, const char* text2) {
  // History needs both switches on, so turning plain keeping off silences it too. Dropped history
  // lines are not counted anywhere.
  if (!g_keep || !g_keepHistory) return;
  // Record 7 with no first text and a second text "abc" becomes "7|(none)|abc".
  std::string text = std::to_string(record) + "|" + (text1 != nullptr ? text1 : "(none)") + "|" +
                     (text2 != nullptr ? text2 : "(none)");
  historyLines().push_back({category, level, text});
}

void qel_host_history_trace_keep(int keep) { g_keepHistory = keep != 0; }

unsigned int qel_host_history_trace_count(void) { return static_cast<unsigned int>(historyLines().size()); }

const char* qel_host_history_trace_line(unsigned int i, unsigned int* category, unsigned int* level) {
  if (i >= historyLines().size()) return nullptr;
  if (category != nullptr) *category = historyLines()[i].category;
  if (level != nullptr) *level = historyLines()[i].level;
  return historyLines()[i].text.c_str();
}

void qel_host_history_trace_clear(void) { historyLines().clear(); }

namespace {

struct Notice {
  void* pHost = nullptr;
  unsigned int uPriority = 0;
  unsigned int uOrderId = 0;
  std::string strSourceId;
  unsigned int uKind = 0;
};

std::vector<void*>& hostObjects() {
  static std::vector<void*> objects;
  return objects;
}
Notice g_last;
unsigned int g_notices = 0;

}  // namespace

int VORLA_notifyNewRequest(void* pHost, unsigned int uPriority, unsigned int uOrderId, const char* szSourceId,
                           unsigned int uKind) {
  std::vector<void*>& objects = hostObjects();
  // The pointer is only compared with the registered ones and never dereferenced, so a stale or
  // arbitrary value is harmless here. A refusal leaves the count and the last notice unchanged but
  // adds a plain trace line.
  if (std::find(objects.begin(), objects.end(), pHost) == objects.end()) {
    vorla_daemon_zandu_trace(1, 1, "VORLA_notifyNewRequest: unknown host object ignored");
    return 0;
  }
  ++g_notices;
  // The source id is copied into the notice, so the caller's buffer may go away after the call. A
  // null id is stored as empty text.
  g_last = Notice{pHost, uPriority, uOrderId, szSourceId != nullptr ? szSourceId : "", uKind};
  return 1;
}

void qel_host_register_object(void* pHost) { hostObjects().push_back(pHost); }

// Removes each entry equal to the pointer, so one call undoes several registrations of the same
// object.
void qel_host_unregister_object(void* pHost) {
  std::vector<void*>& objects = hostObjects();
  objects.erase(std::remove(objects.begin(), objects.end(), pHost), objects.end());
}

unsigned int qel_host_notify_count(void) { return g_notices; }

// The source id pointer refers to text inside g_last and holds only until the next accepted notice
// or a clear.
void qel_host_last_notify(void** ppHost, unsigned int* puPriority, unsigned int* puOrderId, const char** pszSourceId,
                          unsigned int* puKind) {
  if (ppHost != nullptr) *ppHost = g_last.pHost;
  if (puPriority != nullptr) *puPriority = g_last.uPriority;
  if (puOrderId != nullptr) *puOrderId = g_last.uOrderId;
  if (pszSourceId != nullptr) *pszSourceId = g_last.strSourceId.c_str();
  if (puKind != nullptr) *puKind = g_last.uKind;
}

// Resets the count and the last notice; registered objects stay registered.
void qel_host_notify_clear(void) {
  g_notices = 0;
  g_last = Notice{};
}

// Events: copies of the vectors received.

namespace {

std::vector<std::vector<unsigned char>>& eventVectors() {
  static std::vector<std::vector<unsigned char>> kept;
  return kept;
}
void (*g_eventsHook)(const void*, void*) = nullptr;
void* g_eventsHookData = nullptr;

constexpr unsigned int kSameOrder = 0x12345678u;
constexpr unsigned int kOtherOrder = 0x78563412u;
constexpr unsigned int kMaxKept = 16u << 20;

}  // namespace

int publish_events(const void* pData) {
  if (pData == nullptr) return 0;
  unsigned int prefix[3];
  // Copying the three words out avoids any alignment demand on the caller's pointer.
  memcpy(prefix, pData, sizeof prefix);
  unsigned int uLength = prefix[2];
  // A vector in the other byte order has its length word reversed too: 0x40000000 read here
  // becomes 0x40, or 64 bytes.
  if (prefix[0] == kOtherOrder) uLength = plat::swap32(uLength);
  // With an unknown first word or a length below 12 the length can't be used, so just the 12-byte
  // prefix is kept.
  if ((prefix[0] != kSameOrder && prefix[0] != kOtherOrder) || uLength < sizeof prefix) uLength = sizeof prefix;
  if (uLength > kMaxKept) uLength = kMaxKept;
  const unsigned char* p = static_cast<const unsigned char*>(pData);
  eventVectors().emplace_back(p, p + uLength);
  // The hook runs after the copy is stored and gets the engine's own pointer, so it sees the
  // vector uncut by kMaxKept but must not hold on to it.
  if (g_eventsHook != nullptr) g_eventsHook(pData, g_eventsHookData);
  return 0;
}

unsigned int qel_host_events_count(void) { return static_cast<unsigned int>(eventVectors().size()); }

// The bytes stay at the same place when more vectors arrive, since growing the outer list moves
// the inner vectors without copying their storage. Clearing ends their life.
const void* qel_host_events_data(unsigned int i, unsigned int* puLength) {
  if (i >= eventVectors().size()) return nullptr;
  if (puLength != nullptr) *puLength = static_cast<unsigned int>(eventVectors()[i].size());
  return eventVectors()[i].data();
}

void qel_host_events_clear(void) { eventVectors().clear(); }

void qel_host_set_events_hook(void (*hook)(const void*, void*), void* pHookData) {
  g_eventsHook = hook;
  g_eventsHookData = pHookData;
}

// Numbered trace records: kept under a mutex, since the lock's records come
// from any thread of the host.

namespace {

struct TempRecord {
  unsigned int category;
  unsigned int level;
  unsigned int uTemplate;
  unsigned int uValue;
};

// Guards the numbered records and g_tempHook.
std::mutex& tempMutex() {
  static std::mutex m;
  return m;
}
std::vector<TempRecord>& tempRecords() {
  static std::vector<TempRecord> kept;
  return kept;
}
void (*g_tempHook)(unsigned int, unsigned int, unsigned int, unsigned int) = nullptr;

}  // namespace

void vorla_daemon_zandu_trace_temp(unsigned int category, unsigned int level, unsigned int uTemplate,
                                   unsigned int uValue) {
  void (*hook)(unsigned int, unsigned int, unsigned int, unsigned int);
  {
    std::lock_guard<std::mutex> guard(tempMutex());
    tempRecords().push_back({category, level, uTemplate, uValue});
    // Also a history trace line "template=value".
    if (g_keep && g_keepHistory)
      historyLines().push_back({category, level, std::to_string(uTemplate) + "=" + std::to_string(uValue)});
    hook = g_tempHook;
  }
  // The hook is called after the mutex is released, because std::mutex is not recursive and a hook
  // that reads the records would otherwise deadlock.
  if (hook != nullptr) hook(category, level, uTemplate, uValue);
}

unsigned int qel_host_temp_count(void) {
  std::lock_guard<std::mutex> guard(tempMutex());
  return static_cast<unsigned int>(tempRecords().size());
}

// Values are copied out under the lock rather than returned by pointer, as another thread may grow
// the list right after.
int qel_host_temp_record(unsigned int i, unsigned int* category, unsigned int* level, unsigned int* puTemplate,
                         unsigned int* puValue) {
  std::lock_guard<std::mutex> guard(tempMutex());
  if (i >= tempRecords().size()) return 0;
  const TempRecord& r = tempRecords()[i];
  if (category != nullptr) *category = r.category;
  if (level != nullptr) *level = r.level;
  if (puTemplate != nullptr) *puTemplate = r.uTemplate;
  if (puValue != nullptr) *puValue = r.uValue;
  return 1;
}

// Drops the numbered records only; their "template=value" history lines remain until the history
// is cleared.
void qel_host_temp_clear(void) {
  std::lock_guard<std::mutex> guard(tempMutex());
  tempRecords().clear();
}

void qel_host_set_temp_hook(void (*hook)(unsigned int, unsigned int, unsigned int, unsigned int)) {
  std::lock_guard<std::mutex> guard(tempMutex());
  g_tempHook = hook;
}
