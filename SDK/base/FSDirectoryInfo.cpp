#include "FSDirectoryInfo.h"

#include <dirent.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "CException.h"

namespace kelvo_base {

struct FSDirectoryInfoData {
  char* itsPath = nullptr;
  int itsNumberOfEntries = 0;
  long itsDiskUsage = 0;
  FSFileInfoPtr* itsFileInfoTable = nullptr;  // null when the directory is empty
};

namespace {

bool isDotOrDotDot(const char* n) {
  return n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'));
}

const FSFileInfo* at(const void* p) { return *static_cast<const FSFileInfoPtr*>(p); }

int byName(const void* a, const void* b) { return strcoll(at(a)->getName(), at(b)->getName()); }

int byNameDescending(const void* a, const void* b) {
  int c = strcoll(at(b)->getName(), at(a)->getName());
  // Names of one directory differ, so the byte order always decides.
  return c != 0 ? c : strcmp(at(b)->getName(), at(a)->getName());
}

int byNewest(const void* a, const void* b) {
  time_t ta = at(a)->getModTime(), tb = at(b)->getModTime();
  if (ta != tb) return ta > tb ? -1 : 1;
  return byName(a, b);
}

struct DirCloser {
  DIR* d = nullptr;
  ~DirCloser() {
    if (d != nullptr) closedir(d);
  }
};

}  // namespace

FSDirectoryInfo::FSDirectoryInfo(const char* theDirectory)
    : pItsData(new (std::nothrow) FSDirectoryInfoData) {
  if (pItsData == nullptr) throw CNoMemory();
  if (theDirectory == nullptr || theDirectory[0] == '\0') {
    delete pItsData;
    throw CInvalidParameter();
  }
  DirCloser dir;
  try {
    size_t len = strlen(theDirectory);
    pItsData->itsPath = static_cast<char*>(malloc(len + 2));
    if (pItsData->itsPath == nullptr) throw CNoMemory();
    memcpy(pItsData->itsPath, theDirectory, len + 1);
    if (theDirectory[len - 1] != '/') {
      pItsData->itsPath[len] = '/';
      pItsData->itsPath[len + 1] = '\0';
    }

    dir.d = opendir(pItsData->itsPath);
    if (dir.d == nullptr) throw CBadOpenDir(errno);

    // readdir on a stream of our own is safe from other threads' streams.
    int count = 0;
    for (dirent* e; (e = readdir(dir.d)) != nullptr;)
      if (!isDotOrDotDot(e->d_name)) ++count;

    if (count > 0) {
      pItsData->itsFileInfoTable = new (std::nothrow) FSFileInfoPtr[count];
      if (pItsData->itsFileInfoTable == nullptr) throw CNoMemory();
      rewinddir(dir.d);
      for (dirent* e; pItsData->itsNumberOfEntries < count && (e = readdir(dir.d)) != nullptr;) {
        if (isDotOrDotDot(e->d_name)) continue;
        FSFileInfoPtr info = new (std::nothrow) FSFileInfo(pItsData->itsPath, e->d_name);
        if (info == nullptr) throw CNoMemory();
        pItsData->itsFileInfoTable[pItsData->itsNumberOfEntries++] = info;
        pItsData->itsDiskUsage += long(info->getSize());
      }
    }
  } catch (...) {
    for (int i = 0; i < pItsData->itsNumberOfEntries; ++i) delete pItsData->itsFileInfoTable[i];
    delete[] pItsData->itsFileInfoTable;
    free(pItsData->itsPath);
    delete pItsData;
    throw;
  }
}

FSDirectoryInfo::~FSDirectoryInfo() {
  for (int i = 0; i < pItsData->itsNumberOfEntries; ++i) delete pItsData->itsFileInfoTable[i];
  delete[] pItsData->itsFileInfoTable;
  free(pItsData->itsPath);
  delete pItsData;
}

void FSDirectoryInfo::MostRecentOrder() {
  if (pItsData->itsNumberOfEntries > 1)
    qsort(pItsData->itsFileInfoTable, size_t(pItsData->itsNumberOfEntries), sizeof(FSFileInfoPtr),
          byNewest);
}

void FSDirectoryInfo::LexicographicalOrder() {
  if (pItsData->itsNumberOfEntries > 1)
    qsort(pItsData->itsFileInfoTable, size_t(pItsData->itsNumberOfEntries), sizeof(FSFileInfoPtr),
          byName);
}

void FSDirectoryInfo::ReverseLexOrder() {
  if (pItsData->itsNumberOfEntries > 1)
    qsort(pItsData->itsFileInfoTable, size_t(pItsData->itsNumberOfEntries), sizeof(FSFileInfoPtr),
          byNameDescending);
}

int FSDirectoryInfo::FindFileEntry(const char* theName) const {
  if (theName == nullptr) return -1;
  for (int i = 0; i < pItsData->itsNumberOfEntries; ++i)
    if (strcmp(pItsData->itsFileInfoTable[i]->getName(), theName) == 0) return i;
  return -1;
}

int FSDirectoryInfo::FindFileEntry(const char* theBase, const char* theSuffix) const {
  if (theBase == nullptr || theSuffix == nullptr) return -1;
  size_t baseLen = strlen(theBase);
  for (int i = 0; i < pItsData->itsNumberOfEntries; ++i) {
    const char* name = pItsData->itsFileInfoTable[i]->getName();
    const char* dot = strrchr(name, '.');
    if (dot == nullptr || size_t(dot - name) != baseLen) continue;
    if (memcmp(name, theBase, baseLen) == 0 && strcmp(dot, theSuffix) == 0) return i;
  }
  return -1;
}

const char* FSDirectoryInfo::getPath() const { return pItsData->itsPath; }

int FSDirectoryInfo::getNumberOfEntries() const { return pItsData->itsNumberOfEntries; }

long FSDirectoryInfo::getTotalDiskUsage() const { return pItsData->itsDiskUsage; }

FSFileInfoPtr FSDirectoryInfo::getEntry(unsigned int index) const {
  if (index >= unsigned(pItsData->itsNumberOfEntries)) return nullptr;
  return pItsData->itsFileInfoTable[index];
}

}  // namespace kelvo_base
