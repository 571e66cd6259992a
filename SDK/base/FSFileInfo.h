// FSFileInfo: one entry of a directory snapshot, its name and the file's
// status taken once when the entry is made.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>

#include "qz_dev_export.h"

namespace kelvo_base {

struct FSFileInfoData;

class QZ_DEV_EXPORT FSFileInfo {
 public:
  // Takes the status of theDirectory + "/" + theName. Throws CNoMemory,
  // CInvalidParameter (empty name, or a full path over 511 characters) or
  // CBadStat with the error number of the stat.
  FSFileInfo(const char* theDirectory, const char* theName);
  ~FSFileInfo();
  FSFileInfo(const FSFileInfo&) = delete;
  FSFileInfo& operator=(const FSFileInfo&) = delete;

  // The entry's name, without the directory.
  const char* getName() const;
  // The file size as a native file offset.
  off_t getSize() const;
  int64_t getSize64() const;
  // Modification time in seconds.
  time_t getModTime() const;

 private:
  FSFileInfoData* pItsData;  // owned
};

typedef FSFileInfo* FSFileInfoPtr;

}  // namespace kelvo_base
