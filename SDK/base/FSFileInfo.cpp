#include "FSFileInfo.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "CException.h"

namespace kelvo_base {

namespace {

constexpr size_t kPathBuffer = 512;

// The one stat failure that keeps the entry, with a zero status: a value of
// the file that the status record cannot hold.
constexpr int kKeepWithZeroStatus = EOVERFLOW;

}  // namespace

struct FSFileInfoData {
  char* pItsName = nullptr;
  struct stat64 itsStat = {};
};

FSFileInfo::FSFileInfo(const char* theDirectory, const char* theName)
    : pItsData(new (std::nothrow) FSFileInfoData) {
  if (pItsData == nullptr) throw CNoMemory();
  try {
    if (theName == nullptr || theName[0] == '\0') throw CInvalidParameter();
    const char* dir = theDirectory != nullptr ? theDirectory : "";
    size_t dirLen = strlen(dir);
    size_t nameLen = strlen(theName);
    if (dirLen + nameLen + 2 > kPathBuffer) throw CInvalidParameter();

    pItsData->pItsName = strdup(theName);
    if (pItsData->pItsName == nullptr) throw CNoMemory();

    char path[kPathBuffer];
    memcpy(path, dir, dirLen);
    size_t at = dirLen;
    if (dirLen > 0 && dir[dirLen - 1] != '/') path[at++] = '/';
    memcpy(path + at, theName, nameLen + 1);

    if (stat64(path, &pItsData->itsStat) != 0) {
      int err = errno;
      if (err != kKeepWithZeroStatus) throw CBadStat(err);
      memset(&pItsData->itsStat, 0, sizeof pItsData->itsStat);
    }
  } catch (...) {
    free(pItsData->pItsName);
    delete pItsData;
    throw;
  }
}

FSFileInfo::~FSFileInfo() {
  free(pItsData->pItsName);
  delete pItsData;
}

const char* FSFileInfo::getName() const { return pItsData->pItsName; }

off_t FSFileInfo::getSize() const { return off_t(pItsData->itsStat.st_size); }

int64_t FSFileInfo::getSize64() const { return int64_t(pItsData->itsStat.st_size); }

time_t FSFileInfo::getModTime() const { return pItsData->itsStat.st_mtime; }

}  // namespace kelvo_base
