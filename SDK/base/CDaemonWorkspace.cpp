// Working space of a daemon: the file calls of WorkspaceFiles.h and
// CDaemon::ManageWorkingSpace.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "CDaemon.h"
#include "CException.h"
#include "FSDirectoryInfo.h"
#include "WorkspaceFiles.h"
#include "qz_tr.h"

namespace kelvo_base {

const char* const theTraceFileName = "trace";
const char* const theTracePrefix = "trace.";
const char* const theTraceSpoolSuffix = ".sp";
const char* const theCoreFileName = "core";

namespace {

constexpr size_t kPathBuffer = 512;
constexpr int kMaxSeqNum = 999;

// Directory, "/" unless it ends with one, name: the offset of the name in
// buf, or -1 when it does not fit.
long buildPath(char (&buf)[kPathBuffer], const char* dir, const char* name) {
  size_t dirLen = strlen(dir);
  size_t at = dirLen;
  if (dirLen >= kPathBuffer) return -1;
  memcpy(buf, dir, dirLen);
  if (dirLen > 0 && dir[dirLen - 1] != '/') buf[at++] = '/';
  size_t nameLen = strlen(name);
  if (at + nameLen >= kPathBuffer) return -1;
  memcpy(buf + at, name, nameLen + 1);
  return long(at);
}

// Appends ".seq" at pos; false when it does not fit.
bool appendSeq(char (&buf)[kPathBuffer], size_t pos, int seq) {
  if (seq < 0) {
    buf[pos] = '\0';
    return true;
  }
  int n = snprintf(buf + pos, kPathBuffer - pos, ".%d", seq);
  return n > 0 && size_t(n) < kPathBuffer - pos;
}

// Canonical decimal 0..max (no sign, no leading zero): the value, else -1.
int canonicalNumber(const char* s, int max) {
  if (s[0] < '0' || s[0] > '9' || (s[0] == '0' && s[1] != '\0')) return -1;
  long v = 0;
  for (const char* p = s; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return -1;
    v = v * 10 + (*p - '0');
    if (v > max) return -1;
  }
  return int(v);
}

bool allDigits(const char* s) {
  if (*s == '\0') return false;
  for (; *s != '\0'; ++s)
    if (*s < '0' || *s > '9') return false;
  return true;
}

bool endsWith(const char* s, const char* suffix) {
  size_t n = strlen(s), m = strlen(suffix);
  return n >= m && memcmp(s + n - m, suffix, m) == 0;
}

// The leading decimal digits of s equal pid (pid positive).
bool startsWithPid(const char* s, int pid) {
  if (pid <= 0 || *s < '0' || *s > '9') return false;
  long long v = 0;
  for (; *s >= '0' && *s <= '9'; ++s) {
    v = v * 10 + (*s - '0');
    if (v > pid) return false;
  }
  return v == pid;
}

// One move that keeps an existing destination: a missing source or a taken
// name changes nothing.
bool moveNoReplace(const char* from, const char* to) {
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without the flag: link and unlink never replace either.
  if (link(from, to) != 0) return false;
  (void)unlink(from);
  return true;
}

std::string seqName(const char* base, int seq) { return std::string(base) + "." + std::to_string(seq); }

}  // namespace

int renameFileWithSeq(const char* theDirName, const char* pName, int oldSeqNum, int newSeqNum) {
  if (oldSeqNum > kMaxSeqNum || newSeqNum > kMaxSeqNum) return -1;
  if (strlen(theDirName) >= kPathBuffer) return 0;
  char oldPath[kPathBuffer];
  long nameAt = buildPath(oldPath, theDirName, pName);
  if (nameAt < 0) return -1;
  char newPath[kPathBuffer];
  memcpy(newPath, oldPath, sizeof newPath);
  const char* dot = strchr(newPath + nameAt, '.');
  size_t cut = dot != nullptr ? size_t(dot - newPath) : strlen(newPath);
  if (kPathBuffer - cut < 5) return -1;
  if (!appendSeq(oldPath, strlen(oldPath), oldSeqNum)) return -1;
  if (!appendSeq(newPath, cut, newSeqNum)) return -1;
  (void)moveNoReplace(oldPath, newPath);
  return 0;
}

void deleteFile(const char* theDirName, const char* pName) {
  char path[kPathBuffer];
  if (buildPath(path, theDirName, pName) >= 0) (void)unlink(path);
}

void copyToSpool(const char* theDirName, const char* pName, const char* theSpoolDirectory) {
  if (theSpoolDirectory == nullptr) return;
  char path[kPathBuffer];
  if (buildPath(path, theDirName, pName) >= 0) (void)tr_copy_file_1(theSpoolDirectory, path, 1);
}

void deleteCoreFile(const char* theDirName, const char* pName, const char* theSpoolDirectory) {
  if (theSpoolDirectory != nullptr)
    copyToSpool(theDirName, pName, theSpoolDirectory);
  else
    deleteFile(theDirName, pName);
}

int renameCoreFileWithSeq(const char* theDirName, const char* pName, int oldSeqNum, int newSeqNum,
                          const char* theSpoolDirectory) {
  if (theSpoolDirectory == nullptr)
    return renameFileWithSeq(theDirName, pName, oldSeqNum, newSeqNum);
  // The file that exists is the one with its sequence suffix.
  if (oldSeqNum > kMaxSeqNum) return 0;
  std::string name = oldSeqNum >= 0 ? seqName(pName, oldSeqNum) : std::string(pName);
  copyToSpool(theDirName, name.c_str(), theSpoolDirectory);
  return 0;
}

namespace {

struct Slot {
  bool present = false;
  long size = 0;
};

// The saved generations of both directories.
struct Generations {
  Slot trace[kWorkspaceGenerations];
  Slot core[kWorkspaceGenerations];
  bool any(int g) const { return trace[g].present || core[g].present; }
};

std::unique_ptr<FSDirectoryInfo> listDirectory(const char* dir) {
  std::unique_ptr<FSDirectoryInfo> d(new (std::nothrow) FSDirectoryInfo(dir));
  if (!d) throw CNoMemory();
  return d;
}

// Moves generation from to generation to in both directories.
void moveGeneration(Generations& gens, int from, int to, const char* runDir, const char* traceDir,
                    const char* spoolDir) {
  if (gens.core[from].present) {
    renameCoreFileWithSeq(runDir, theCoreFileName, from, to, spoolDir);
    if (spoolDir == nullptr) gens.core[to] = gens.core[from];
    gens.core[from] = Slot();
  }
  if (gens.trace[from].present) {
    renameFileWithSeq(traceDir, theTraceFileName, from, to);
    gens.trace[to] = gens.trace[from];
    gens.trace[from] = Slot();
  }
}

void dropGeneration(Generations& gens, int g, const char* runDir, const char* traceDir,
                    const char* spoolDir, long& used) {
  if (gens.core[g].present) {
    deleteCoreFile(runDir, seqName(theCoreFileName, g).c_str(), spoolDir);
    used -= gens.core[g].size;
    gens.core[g] = Slot();
  }
  if (gens.trace[g].present) {
    deleteFile(traceDir, seqName(theTraceFileName, g).c_str());
    used -= gens.trace[g].size;
    gens.trace[g] = Slot();
  }
}

}  // namespace

int CDaemon::ManageWorkingSpace(const char* theRuntimeDirectory, const char* theTraceDirectory,
                                long theWorkspaceAllowance, unsigned int theTraceSize,
                                const char* theSpoolDirectory) {
  const char* runDir = theRuntimeDirectory;
  const char* traceDir = theTraceDirectory;
  const char* spoolDir = theSpoolDirectory;
  const long target = theWorkspaceAllowance - long(theTraceSize);

  Generations gens;
  int lowest = kWorkspaceGenerations + 1;
  int highest = -1;
  bool currentTrace = false;
  long currentTraceSize = 0;
  std::string currentCore;
  bool haveCurrentCore = false;
  int writerPid = 0;

  // Both listings first: a directory that cannot be read changes nothing.
  std::unique_ptr<FSDirectoryInfo> traceList = listDirectory(traceDir);
  std::unique_ptr<FSDirectoryInfo> runList = listDirectory(runDir);

  const size_t prefixLen = strlen(theTracePrefix);
  for (unsigned i = 0; FSFileInfo* e = traceList->getEntry(i); ++i) {
    const char* name = e->getName();
    if (strcmp(name, theTraceFileName) == 0) {
      char path[kPathBuffer];
      if (buildPath(path, traceDir, theTraceFileName) < 0) continue;
      tr_query_t query = nullptr;
      if (tr_open_query_1(path, &query) == 0 && query != nullptr) {
        int pid = 0;
        if (tr_query_pid_1(query, &pid) == 0) writerPid = pid;
        tr_close_query_1(query);
        currentTrace = true;
        currentTraceSize = long(e->getSize());
      }
    } else if (strncmp(name, theTracePrefix, prefixLen) == 0 &&
               !endsWith(name, theTraceSpoolSuffix)) {
      int n = canonicalNumber(name + prefixLen, kWorkspaceGenerations - 1);
      if (n < 0) continue;
      gens.trace[n] = {true, long(e->getSize())};
      if (n < lowest) lowest = n;
      if (n > highest) highest = n;
    }
  }

  const size_t coreLen = strlen(theCoreFileName);
  for (unsigned i = 0; FSFileInfo* e = runList->getEntry(i); ++i) {
    const char* name = e->getName();
    if (strncmp(name, theCoreFileName, coreLen) != 0) continue;
    const char* rest = name + coreLen;
    bool isCurrent = false;
    if (*rest == '\0') {
      isCurrent = true;
    } else if (*rest == '.') {
      const char* text = rest + 1;
      if (strchr(text, '.') != nullptr) {
        if (startsWithPid(text, writerPid))
          isCurrent = true;
        else
          deleteCoreFile(runDir, name, spoolDir);  // a stray core file
      } else if (allDigits(text)) {
        int n = canonicalNumber(text, kWorkspaceGenerations - 1);
        if (n >= 0 && gens.trace[n].present) {
          gens.core[n] = {true, long(e->getSize())};
          if (n < lowest) lowest = n;
          if (n > highest) highest = n;
        } else {
          isCurrent = true;
        }
      }
    }
    if (isCurrent) {
      currentCore = name;
      haveCurrentCore = true;
    }
  }

  long used = traceList->getTotalDiskUsage() + runList->getTotalDiskUsage();

  // Saved trace files without their core go first, oldest first.
  for (int g = highest; g >= 0 && g >= lowest && used > target; --g) {
    if (gens.trace[g].present && !gens.core[g].present) {
      deleteFile(traceDir, seqName(theTraceFileName, g).c_str());
      used -= gens.trace[g].size;
      gens.trace[g] = Slot();
    }
  }

  // A trace file without a core file is not saved; it may go.
  if (used > target && currentTrace && !haveCurrentCore) {
    deleteFile(traceDir, theTraceFileName);
    used -= currentTraceSize;
    currentTrace = false;
  }

  // Whole generations, oldest first; without a new core file the newest
  // saved core and everything newer stay.
  if (used > target) {
    int lowestToGo = lowest;
    if (!haveCurrentCore) {
      for (int g = 0; g < kWorkspaceGenerations; ++g)
        if (gens.core[g].present) {
          lowestToGo = g + 1;
          break;
        }
    }
    for (int g = highest; g >= 0 && g >= lowestToGo && used > target; --g)
      dropGeneration(gens, g, runDir, traceDir, spoolDir, used);
  }

  int firstFree = highest + 1;
  for (int g = 0; g <= highest; ++g)
    if (!gens.any(g)) {
      firstFree = g;
      break;
    }

  if (haveCurrentCore) {
    if (firstFree == kWorkspaceGenerations) {
      const int last = kWorkspaceGenerations - 1;
      dropGeneration(gens, last, runDir, traceDir, spoolDir, used);
      firstFree = last;
    }
    // A last-run core named like a generation the shift fills moves aside
    // first; when it cannot, nothing is shifted this time.
    bool canShift = true;
    const int k = strncmp(currentCore.c_str(), "core.", 5) == 0
                      ? canonicalNumber(currentCore.c_str() + 5, kWorkspaceGenerations)
                      : -1;
    if (spoolDir == nullptr && k >= 1 && k <= firstFree) {
      std::string aside = currentCore + "." + std::to_string(getpid());
      char from[kPathBuffer], to[kPathBuffer];
      canShift = buildPath(from, runDir, currentCore.c_str()) >= 0 &&
                 buildPath(to, runDir, aside.c_str()) >= 0 && moveNoReplace(from, to);
      if (canShift) currentCore = aside;
    }
    if (canShift) {
      for (int g = firstFree - 1; g >= 0; --g)
        moveGeneration(gens, g, g + 1, runDir, traceDir, spoolDir);
      renameCoreFileWithSeq(runDir, currentCore.c_str(), -1, 0, spoolDir);
      if (spoolDir == nullptr) gens.core[0] = {true, 0};
      if (currentTrace) {
        renameFileWithSeq(traceDir, theTraceFileName, -1, 0);
        gens.trace[0] = {true, currentTraceSize};
      }
    }
  }

  // Close the gaps, keeping the order.
  int next = 0;
  for (int g = 0; g < kWorkspaceGenerations; ++g) {
    if (!gens.any(g)) continue;
    if (g != next) moveGeneration(gens, g, next, runDir, traceDir, spoolDir);
    if (gens.any(next)) ++next;  // a spooled core leaves its number free
  }
  return 0;
}

}  // namespace kelvo_base
