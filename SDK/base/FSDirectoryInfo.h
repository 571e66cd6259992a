// FSDirectoryInfo: a snapshot of one directory, the name and status of every
// entry other than "." and "..", their count and the sum of their sizes.
// The snapshot owns its entries; it can be reordered in place and searched.
#pragma once

#include "FSFileInfo.h"
#include "qz_dev_export.h"

namespace kelvo_base {

struct FSDirectoryInfoData;

class QZ_DEV_EXPORT FSDirectoryInfo {
 public:
  // Reads the directory. Throws CNoMemory, CInvalidParameter (null or empty
  // path, or an entry whose path is too long), CBadOpenDir or CBadStat with
  // the error number.
  explicit FSDirectoryInfo(const char* theDirectory);
  ~FSDirectoryInfo();
  FSDirectoryInfo(const FSDirectoryInfo&) = delete;
  FSDirectoryInfo& operator=(const FSDirectoryInfo&) = delete;

  // Newest modification time first; equal times by name (strcoll).
  void MostRecentOrder();
  // By name ascending / descending (strcoll).
  void LexicographicalOrder();
  void ReverseLexOrder();

  // Index of the first entry, in the current order, named theName; or -1.
  int FindFileEntry(const char* theName) const;
  // Index of the first entry whose name is theBase followed by theSuffix,
  // the suffix being the name's part from its last "." on; or -1.
  int FindFileEntry(const char* theBase, const char* theSuffix) const;

  // The directory path, always ending with "/".
  const char* getPath() const;
  int getNumberOfEntries() const;
  // Sum of the entries' sizes when the snapshot was taken.
  long getTotalDiskUsage() const;
  // The entry at index, or null when index is not below the entry count.
  FSFileInfoPtr getEntry(unsigned int index) const;

 private:
  FSDirectoryInfoData* pItsData;  // owned
};

}  // namespace kelvo_base
