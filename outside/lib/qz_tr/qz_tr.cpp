// The trace library stand-in. One mutex guards the registry and the file.
//
// Records collect in a per-process buffer that goes to the file when it is
// full, when a record of category 0 (errors) arrives, at file, spool and
// registration changes, at exit, on a crash signal, on tr_flush_1, and a few
// milliseconds after it starts to fill (a writer thread), so a reader of the
// file of a live process sees its records.
#include "qz_tr.h"
#include "qz_tr_ext.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <system_error>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <list>
#include <mutex>
#include <string>
#include <vector>

namespace {

struct Component;

// A per-category handle: what a record call needs to name the category.
struct Handle {
  Component* component;
  uint32_t category;
};

struct Component {
  std::string name;
  unsigned char* detail;
  std::vector<std::string> categoryNames;
  std::vector<uint32_t> minimum;
  std::vector<Handle> handleStore;
  std::vector<void*> handles;  // what the caller indexes by category
};

struct State {
  std::mutex lock;
  std::list<Component> components;
  std::string fileName;
  int fd = -1;
  uint32_t maxSize = 0;  // 0: no limit
  off_t written = 0;
  std::string spoolDir;
  bool spoolDirSet = false;
  int registerResult = TR_OK;
  tr_test_record_hook_t hook = nullptr;
  void* hookUser = nullptr;
  tr_test_register_hook_t registerHook = nullptr;
  void* registerHookUser = nullptr;
  std::string registerLevels;  // a setting applied to each component as it registers
  std::string pending;  // records not yet in the file
  bool exiting = false;  // after the exit flush every record goes out at once
  bool signalsSet = false;
  bool writerStarted = false;
  std::atomic<bool> taken{false};  // a file or a hook takes records
  int pid = getpid();
  std::atomic<unsigned> forks{0};
  std::condition_variable filled;  // the buffer is no longer empty
};

constexpr auto kWriterDelay = std::chrono::milliseconds(5);

constexpr size_t kPendingMax = 64 * 1024;

void atExit();
void atForkPrepare();
void atForkParent();
void atForkChild();

State& state() {
  // Lives to the end: records may come from exit handlers.
  static State* s = [] {
    auto* st = new State;
    atexit(atExit);
    pthread_atfork(atForkPrepare, atForkParent, atForkChild);
    return st;
  }();
  return *s;
}

// Writes what is pending; what cannot be written is dropped.
void flushLocked(State& s) {
  size_t at = 0;
  while (s.fd >= 0 && at < s.pending.size()) {
    ssize_t n = write(s.fd, s.pending.data() + at, s.pending.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    at += size_t(n);
  }
  s.pending.clear();
}

void atExit() {
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  s.exiting = true;
  flushLocked(s);
}

// A fork copies the buffer; the parent alone writes it.
void atForkPrepare() { state().lock.lock(); }
void atForkParent() { state().lock.unlock(); }
void atForkChild() {
  State& s = state();
  s.pid = getpid();
  s.forks.fetch_add(1);
  s.pending.clear();
  s.writerStarted = false;  // threads do not survive a fork
  s.lock.unlock();
}

constexpr int kFatalSignals[] = {SIGABRT, SIGSEGV, SIGBUS, SIGILL, SIGFPE};

// Writes the buffer (unless the interrupted code holds the lock) and dies
// of the signal as it would have.
void onFatalSignal(int sig) {
  State& s = state();
  if (s.lock.try_lock()) {
    size_t at = 0;
    while (s.fd >= 0 && at < s.pending.size()) {
      ssize_t n = write(s.fd, s.pending.data() + at, s.pending.size() - at);
      if (n <= 0) break;
      at += size_t(n);
    }
    s.pending.clear();
    s.lock.unlock();
  }
  signal(sig, SIG_DFL);
  raise(sig);
}

// Writes the buffer a little after it starts to fill, so that records of
// an idle process reach the file.
void writerMain() {
  State& s = state();
  std::unique_lock<std::mutex> g(s.lock);
  for (;;) {
    s.filled.wait(g, [&] { return !s.pending.empty(); });
    g.unlock();
    std::this_thread::sleep_for(kWriterDelay);
    g.lock();
    flushLocked(s);
  }
}

// With every signal blocked, so that the program's signals go elsewhere.
void startWriterLocked(State& s) {
  if (s.writerStarted) return;
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  try {
    std::thread(writerMain).detach();
    s.writerStarted = true;
  } catch (const std::system_error&) {
    // No writer: the other ways out still write the buffer.
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

// Only where the program keeps the default action.
void catchFatalSignalsLocked(State& s) {
  if (s.signalsSet) return;
  s.signalsSet = true;
  for (int sig : kFatalSignals) {
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) != 0 || (old.sa_flags & SA_SIGINFO) != 0 || old.sa_handler != SIG_DFL)
      continue;
    struct sigaction sa {};
    sa.sa_handler = onFatalSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESETHAND;
    sigaction(sig, &sa, nullptr);
  }
}

Component* findLocked(State& s, const char* name) {
  for (Component& c : s.components)
    if (c.name == name) return &c;
  return nullptr;
}

void writeHeaderLocked(State& s) {
  char line[64];
  int n = snprintf(line, sizeof line, "#qz_tr pid=%d\n", s.pid);
  if (write(s.fd, line, size_t(n)) == n) s.written = n;
}

// Nobody takes records: the callers need not format them.
bool untaken() { return !state().taken.load(std::memory_order_relaxed); }

void updateTakenLocked(State& s) { s.taken.store(s.fd >= 0 || s.hook != nullptr, std::memory_order_relaxed); }

// The calling thread's id, asked once per thread (and again after a fork).
long threadId() {
  thread_local long tid = -1;
  thread_local unsigned forks = 0;
  unsigned now = state().forks.load(std::memory_order_relaxed);
  if (tid < 0 || forks != now) {
    tid = long(gettid());
    forks = now;
  }
  return tid;
}

// One record: "pid tid component category id: text".
void emit(const char* name, uint32_t traceId, void* pHandle, const std::string& text) {
  State& s = state();
  if (untaken()) return;
  auto* h = static_cast<Handle*>(pHandle);
  uint32_t category = h != nullptr ? h->category : 0;
  char head[96];
  int n = snprintf(head, sizeof head, "%d %ld ", s.pid, threadId());
  char tail[32];
  int m = snprintf(tail, sizeof tail, " %u %u: ", category, traceId);
  std::string line;
  line.reserve(size_t(n) + size_t(m) + text.size() + 32);
  line.append(head, size_t(n)).append(name != nullptr ? name : "?").append(tail, size_t(m)).append(text) += '\n';
  std::lock_guard<std::mutex> g(s.lock);
  if (s.fd >= 0) {
    if (s.maxSize != 0 && s.written + off_t(line.size()) > off_t(s.maxSize)) {
      // Full: the file starts over, and what is pending goes with it.
      s.pending.clear();
      if (ftruncate(s.fd, 0) == 0) {
        lseek(s.fd, 0, SEEK_SET);
        writeHeaderLocked(s);
      }
    }
    catchFatalSignalsLocked(s);
    startWriterLocked(s);
    if (s.pending.empty()) s.filled.notify_one();
    s.pending += line;
    s.written += off_t(line.size());
    if (category == 0 || s.exiting || s.pending.size() >= kPendingMax) flushLocked(s);
  }
  if (s.hook != nullptr) {
    tr_test_record_t r{name, traceId, category, text.c_str()};
    s.hook(&r, s.hookUser);
  }
}

std::string hex(const void* p, uint32_t len) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  auto* b = static_cast<const unsigned char*>(p);
  for (uint32_t i = 0; b != nullptr && i < len; ++i) {
    out += digits[b[i] >> 4];
    out += digits[b[i] & 15];
  }
  return out;
}

bool matches(const std::string& pattern, const std::string& name) {
  return pattern == "*" || pattern == name;
}

std::string trim(std::string s) {
  size_t b = s.find_first_not_of(" \t");
  size_t e = s.find_last_not_of(" \t");
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// Applies a level setting to every component, or to `only` alone.
int applyLevelsLocked(State& s, const std::string& all, Component* only) {
  int rc = TR_OK;
  size_t at = 0;
  while (at <= all.size()) {
    size_t comma = all.find(',', at);
    std::string item = trim(all.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
    at = comma == std::string::npos ? all.size() + 1 : comma + 1;
    if (item.empty()) continue;
    size_t colon = item.find(':');
    size_t eq = item.find('=', colon == std::string::npos ? 0 : colon);
    if (colon == std::string::npos || eq == std::string::npos) {
      rc = TR_EINVAL;
      continue;
    }
    std::string comp = trim(item.substr(0, colon));
    std::string cat = trim(item.substr(colon + 1, eq - colon - 1));
    std::string lvl = trim(item.substr(eq + 1));
    char* end = nullptr;
    errno = 0;
    unsigned long level = lvl.empty() ? 0 : strtoul(lvl.c_str(), &end, 10);
    if (comp.empty() || cat.empty() || lvl.empty() || *end != '\0' || errno != 0 || level > 255 ||
        lvl[0] == '-') {
      rc = TR_EINVAL;
      continue;
    }
    for (Component& c : s.components) {
      if ((only != nullptr && &c != only) || !matches(comp, c.name)) continue;
      for (size_t i = 0; i < c.categoryNames.size(); ++i) {
        if (!matches(cat, c.categoryNames[i])) continue;
        unsigned long l = level < c.minimum[i] ? c.minimum[i] : level;
        c.detail[i] = static_cast<unsigned char>(l);
      }
    }
  }
  return rc;
}

}  // namespace

extern "C" {

int tr_ms_register_component_1(const char* pName, unsigned char* pDetail,
                               const tr_category_description_t* pCategories, uint32_t count,
                               void** pHandles) {
  if (pName == nullptr || pDetail == nullptr || pHandles == nullptr ||
      (pCategories == nullptr && count > 0))
    return TR_EINVAL;
  State& s = state();
  tr_test_register_hook_t registerHook;
  void* registerHookUser;
  {
    std::lock_guard<std::mutex> g(s.lock);
    registerHook = s.registerHook;
    registerHookUser = s.registerHookUser;
  }
  if (registerHook != nullptr) registerHook(pName, registerHookUser);
  std::lock_guard<std::mutex> g(s.lock);
  flushLocked(s);
  if (s.registerResult != TR_OK && s.registerResult != TR_ALREADY) return s.registerResult;
  Component* c = findLocked(s, pName);
  int rc = s.registerResult;
  if (c == nullptr) {
    c = &s.components.emplace_back();
    c->name = pName;
  } else {
    rc = TR_ALREADY;
  }
  c->detail = pDetail;
  c->categoryNames.clear();
  c->minimum.clear();
  c->handleStore.assign(count, Handle{c, 0});
  c->handles.assign(count, nullptr);
  for (uint32_t i = 0; i < count; ++i) {
    c->categoryNames.emplace_back(pCategories[i].category_name != nullptr ? pCategories[i].category_name : "");
    c->minimum.push_back(pCategories[i].minimum_level_of_detail);
    uint32_t level = pCategories[i].default_level_of_detail;
    if (level < pCategories[i].minimum_level_of_detail) level = pCategories[i].minimum_level_of_detail;
    pDetail[i] = static_cast<unsigned char>(level > 255 ? 255 : level);
    c->handleStore[i].category = i;
    c->handles[i] = &c->handleStore[i];
  }
  if (!s.registerLevels.empty()) (void)applyLevelsLocked(s, s.registerLevels, c);
  *pHandles = c->handles.data();
  return rc;
}

int tr_unregister_component_1(const char* pName) {
  if (pName == nullptr) return TR_EINVAL;
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  flushLocked(s);
  for (auto it = s.components.begin(); it != s.components.end(); ++it) {
    if (it->name == pName) {
      s.components.erase(it);
      return TR_OK;
    }
  }
  return TR_EINVAL;
}

void tr_ms_record_id_1(const char* pName, uint32_t traceId, void* pHandle) {
  if (untaken()) return;
  emit(pName, traceId, pHandle, "");
}

void tr_ms_record_data_1(const char* pName, uint32_t traceId, void* pHandle, uint32_t count,
                         const void* pData, uint32_t length) {
  if (untaken()) return;
  emit(pName, traceId, pHandle, hex(pData, length));
}

void tr_ms_record_data_v_1(const char* pName, uint32_t traceId, void* pHandle, uint32_t count, ...) {
  if (untaken()) return;
  va_list ap;
  va_start(ap, count);
  std::string text;
  for (uint32_t i = 0; i < count; ++i) {
    const void* p = va_arg(ap, const void*);
    uint32_t len = va_arg(ap, uint32_t);
    if (i > 0) text += ' ';
    text += hex(p, len);
  }
  va_end(ap);
  emit(pName, traceId, pHandle, text);
}

void tr_ms_record_strings_1(const char* pName, uint32_t traceId, void* pHandle, uint32_t count,
                            const char* pString) {
  if (untaken()) return;
  emit(pName, traceId, pHandle, pString != nullptr ? pString : "(null)");
}

void tr_ms_record_strings_v_1(const char* pName, uint32_t traceId, void* pHandle, uint32_t count, ...) {
  if (untaken()) return;
  va_list ap;
  va_start(ap, count);
  std::string text;
  for (uint32_t i = 0; i < count; ++i) {
    const char* p = va_arg(ap, const char*);
    if (i > 0) text += ' ';
    text += p != nullptr ? p : "(null)";
  }
  va_end(ap);
  emit(pName, traceId, pHandle, text);
}

void tr_ms_record_vfmt_string_1(const char* pName, uint32_t traceId, void* pHandle,
                                const char* pFormat, va_list pArg) {
  if (untaken()) return;
  if (pFormat == nullptr) return emit(pName, traceId, pHandle, "(null)");
  char buf[4096];
  va_list ap;
  va_copy(ap, pArg);
  vsnprintf(buf, sizeof buf, pFormat, ap);
  va_end(ap);
  emit(pName, traceId, pHandle, buf);
}

void tr_ms_record_values_32_1(const char* pName, uint32_t traceId, void* pHandle, uint32_t count,
                              uint32_t value) {
  if (untaken()) return;
  emit(pName, traceId, pHandle, std::to_string(int32_t(value)));
}

void tr_ms_record_values_32_v_1(const char* pName, uint32_t traceId, void* pHandle, uint32_t count, ...) {
  if (untaken()) return;
  va_list ap;
  va_start(ap, count);
  std::string text;
  for (uint32_t i = 0; i < count; ++i) {
    if (i > 0) text += ' ';
    text += std::to_string(int32_t(va_arg(ap, uint32_t)));
  }
  va_end(ap);
  emit(pName, traceId, pHandle, text);
}

void tr_ms_record_error_1(const char* pName, uint32_t traceId, void* pHandle, const char* pFuncName,
                          uint32_t lineNumber, const char* pFileName, cu_error_t** ppError) {
  if (untaken()) return;
  std::string text = std::string(pFuncName != nullptr ? pFuncName : "?") + " " +
                     (pFileName != nullptr ? pFileName : "?") + ":" + std::to_string(lineNumber);
  if (ppError != nullptr && *ppError != nullptr) {
    text += " error " + std::to_string((*ppError)->cu_error_id);
    char* msg = nullptr;
    if (cu_get_error_message_1(*ppError, &msg) == 0 && msg != nullptr) {
      std::string m = msg;
      while (!m.empty() && m.back() == '\n') m.pop_back();
      text += ": " + m;
    }
    free(msg);
  }
  emit(pName, traceId, pHandle, text);
}

int tr_set_trace_levels_1(const char* pSetting) {
  if (pSetting == nullptr) return TR_EINVAL;
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  return applyLevelsLocked(s, pSetting, nullptr);
}

int tr_set_filename_1(const char* pPath) {
  if (pPath == nullptr || pPath[0] == '\0' || strlen(pPath) >= 512) return TR_EINVAL;
  int fd = open(pPath, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return TR_EIO;
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  flushLocked(s);
  if (s.fd >= 0) close(s.fd);
  s.fd = fd;
  s.fileName = pPath;
  updateTakenLocked(s);
  writeHeaderLocked(s);
  return TR_OK;
}

int tr_get_filename_1(char* pBuffer512) {
  if (pBuffer512 == nullptr) return TR_EINVAL;
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  snprintf(pBuffer512, 512, "%s", s.fileName.c_str());
  return TR_OK;
}

int tr_set_size_1(uint32_t size) {
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  s.maxSize = size;
  return TR_OK;
}

int tr_set_file_map_1(const char* pFileName, const char* pSelect) {
  return pFileName != nullptr && pSelect != nullptr ? TR_OK : TR_EINVAL;
}

int tr_set_file_size_1(const char* pFileName, uint32_t size) {
  return pFileName != nullptr ? TR_OK : TR_EINVAL;
}

const char* tr_get_spool_dir_1(const char* pTracePath) {
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  if (!s.spoolDirSet) {
    const char* env = getenv("QZ_TR_SPOOL_DIR");
    if (env != nullptr && env[0] != '\0') s.spoolDir = env;
    s.spoolDirSet = true;
  }
  return s.spoolDir.empty() ? nullptr : s.spoolDir.c_str();
}

int tr_copy_file_1(const char* pSpoolDir, const char* pPath, int flag) {
  if (pSpoolDir == nullptr || pPath == nullptr) return TR_EINVAL;
  tr_flush_1();
  namespace fs = std::filesystem;
  std::error_code ec;
  std::string base = fs::path(pPath).filename().string();
  fs::path target;
  for (unsigned n = 0;; ++n) {
    target = fs::path(pSpoolDir) / (base + "." + std::to_string(n) + ".sp");
    if (!fs::exists(target, ec)) break;
    if (n > 100000) return TR_EIO;
  }
  if (!fs::copy_file(pPath, target, ec) || ec) return TR_EIO;
  if (flag == 1) fs::remove(pPath, ec);
  return TR_OK;
}

struct tr_query {
  int pid;
};

int tr_open_query_1(const char* pPath, tr_query_t* pQuery) {
  if (pPath == nullptr || pQuery == nullptr) return TR_EINVAL;
  *pQuery = nullptr;
  tr_flush_1();
  std::ifstream in(pPath);
  std::string first;
  if (!in || !std::getline(in, first)) return TR_EIO;
  int pid = 0;
  if (sscanf(first.c_str(), "#qz_tr pid=%d", &pid) != 1) return TR_EIO;
  *pQuery = new (std::nothrow) tr_query{pid};
  return *pQuery != nullptr ? TR_OK : TR_ENOMEM;
}

int tr_query_pid_1(tr_query_t query, int* pPid) {
  if (query == nullptr || pPid == nullptr) return TR_EINVAL;
  *pPid = query->pid;
  return TR_OK;
}

int tr_close_query_1(tr_query_t query) {
  delete query;
  return TR_OK;
}

void tr_flush_1(void) {
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  flushLocked(s);
}

void tr_test_set_record_hook(tr_test_record_hook_t hook, void* pUser) {
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  s.hook = hook;
  s.hookUser = pUser;
  updateTakenLocked(s);
}

void tr_test_set_spool_dir(const char* pDir) {
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  s.spoolDir = pDir != nullptr ? pDir : "";
  s.spoolDirSet = true;
}

void tr_test_set_register_result(int result) {
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  s.registerResult = result;
}

void tr_test_set_register_hook(tr_test_register_hook_t hook, void* pUser) {
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  s.registerHook = hook;
  s.registerHookUser = pUser;
}

void tr_test_set_register_levels(const char* pSetting) {
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  s.registerLevels = pSetting != nullptr ? pSetting : "";
}

int tr_test_is_registered(const char* pName) {
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  return pName != nullptr && findLocked(s, pName) != nullptr ? 1 : 0;
}

int tr_get_current_trace_levels_1(uint32_t* pCount, tr_comp_info_t** ppInfo) {
  if (pCount == nullptr || ppInfo == nullptr) return TR_EINVAL;
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  uint32_t n = uint32_t(s.components.size());
  auto* info = static_cast<tr_comp_info_t*>(calloc(n > 0 ? n : 1, sizeof(tr_comp_info_t)));
  if (info == nullptr) return TR_ENOMEM;
  uint32_t i = 0;
  bool ok = true;
  for (Component& c : s.components) {
    tr_comp_info_t& r = info[i++];
    r.name = strdup(c.name.c_str());
    r.category_count = uint32_t(c.categoryNames.size());
    r.categories = static_cast<tr_category_level_t*>(
        calloc(r.category_count > 0 ? r.category_count : 1, sizeof(tr_category_level_t)));
    ok = ok && r.name != nullptr && r.categories != nullptr;
    for (uint32_t k = 0; ok && k < r.category_count; ++k) {
      r.categories[k].name = strdup(c.categoryNames[k].c_str());
      r.categories[k].level = c.detail[k];
      ok = r.categories[k].name != nullptr;
    }
    if (!ok) break;
  }
  if (!ok) {
    tr_release_comp_info_1(n, info);
    return TR_ENOMEM;
  }
  *pCount = n;
  *ppInfo = info;
  return TR_OK;
}

void tr_release_comp_info_1(uint32_t count, tr_comp_info_t* pInfo) {
  if (pInfo == nullptr) return;
  for (uint32_t i = 0; i < count; ++i) {
    if (pInfo[i].categories != nullptr)
      for (uint32_t k = 0; k < pInfo[i].category_count; ++k) free(pInfo[i].categories[k].name);
    free(pInfo[i].categories);
    free(pInfo[i].name);
  }
  free(pInfo);
}

int tr_get_current_spooling_status_1(uint32_t* pCount, tr_spool_info_t** ppInfo) {
  if (pCount == nullptr || ppInfo == nullptr) return TR_EINVAL;
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  *pCount = 0;
  *ppInfo = nullptr;
  flushLocked(s);
  if (s.spoolDir.empty() || s.fileName.empty()) return TR_OK;
  auto* info = static_cast<tr_spool_info_t*>(calloc(1, sizeof(tr_spool_info_t)));
  if (info == nullptr) return TR_ENOMEM;
  snprintf(info->file, sizeof info->file, "%s", s.fileName.c_str());
  snprintf(info->destination, sizeof info->destination, "%s", s.spoolDir.c_str());
  *pCount = 1;
  *ppInfo = info;
  return TR_OK;
}

void tr_release_spool_info_1(uint32_t, tr_spool_info_t* pInfo) { free(pInfo); }

}  // extern "C"
