// Media access of the persistent storage: the objects that move the
// storage's images (descriptor, segment-map nodes, segments) to and from
// their media, and the load error that a failed load throws.
//
//  - FilesMediaAccess: one file per image, "RECOVERY\" and a letter and seven
//    hex digits taken from the image key, in the storage's media directory.
//    An update never overwrites a committed image: every image goes to a
//    staging file (the name plus ".NEW"), flushed to disk; the descriptor is
//    saved last, and saving it commits: a journal naming the staged images is
//    written under a temporary name, flushed and renamed to "RECOVERY\COMMIT"
//    (the commit point), then the staged files are renamed over their images
//    and the journal removed. A journal found at the next update or load is
//    rolled forward first, so a crash at any moment leaves the previous
//    committed state or the new one.
//  - FileMediaAccess: one file of fixed-size records, two slots per image;
//    a rewrite goes to the slot that does not hold the committed copy, and
//    the commit record (record 1) written last publishes the update's
//    transaction id.
//  - SnapshotLoader and MemFileLoader read a sequential stream; loads only.
//
// Every file operation goes through a MediaIO, which tests replace to count
// or break calls. One media access serves one update or one load.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/IFile.h"
#include "base/IString.h"
#include "persistent/QelPersistentStorage.h"

namespace QelPersistent {

// The file operations of the media, POSIX in their plain form. Results and
// errno as the functions of the same name.
class MediaIO {
 public:
  virtual ~MediaIO();
  virtual int open(const char* pszPath, int nFlags, mode_t mode);
  virtual ssize_t pwrite(int fd, const void* pData, size_t nSize, off_t nOffset);
  virtual ssize_t pread(int fd, void* pBuffer, size_t nSize, off_t nOffset);
  virtual int fsync(int fd);
  virtual int close(int fd);
  virtual int rename(const char* pszFrom, const char* pszTo);
  virtual int remove(const char* pszPath);
  // Flushes the directory's entries (after renames and removals).
  virtual int fsyncDirectory(const char* pszDirectory);
  // Size of the open file, -1 on failure.
  virtual off_t fileSize(int fd);

  // The process-wide plain instance.
  static MediaIO* standard();
};

// A memory-resident file; it holds nothing, so both transfers fail.
class Storage::MemFile {
 public:
  // Success flags.
  bool write(const void* pData, unsigned int uSize);
  bool read(void* pBuffer, unsigned int uSize);
};

class Storage::MediaAccess {
 public:
  // The failure of a load, with its return-code reason and detail text.
  class LoadError {
   public:
    LoadError(unsigned int uRetCodeReason, const char* pszDetails);
    unsigned int getRetCodeReason() const { return iv_uRetCodeReason; }
    const char* getDetails() const { return iv_strDetails.c_str(); }
    // Sends the notification and writes "!!!!Error: " and the details to
    // standard output.
    void notify() const;

   private:
    unsigned int iv_uRetCodeReason;
    std::string iv_strDetails;
  };

  MediaAccess(Media media, unsigned int uUpdateErrorMsgId);
  virtual ~MediaAccess();
  MediaAccess(const MediaAccess&) = delete;
  MediaAccess& operator=(const MediaAccess&) = delete;

  // Prepares an update that will write pDescriptor last; 0 on failure.
  virtual int startUpdate(Descriptor* pDescriptor) = 0;
  // Fills pBuffer with uLength bytes of the image named by ref; may replace
  // ref with the image's key. Throws LoadError.
  virtual void loadImage(Handle& ref, void* pBuffer, uint32_t uLength) = 0;
  // Writes one image; 0 on failure. A null key names the descriptor, whose
  // save commits the update.
  virtual int saveImage(Handle key, const void* pData, uint32_t uLength, int fWasSaved,
                        int32_t& nLocation, const QelBTree::Scopes* pNodeScope) = 0;
  // Removes the image of key; nonzero when it is gone.
  virtual int deleteImage(Handle key) = 0;
  // Throws LoadError (reason 87) when the image named by ref cannot hold
  // uLength bytes; checked before a buffer of that size is set aside.
  virtual void checkImageSize(Handle ref, uint32_t uLength);

  // Collects a key to delete once the update is committed.
  void addObsoleteImage(Handle key) { iv_collOfObsoleteImages.insert(key); }
  // Deletes the collected images, largest key first; 0 at the first failure,
  // which keeps that key and every smaller one.
  int deleteObsoleteImages();
  // Keys collected and not yet deleted.
  const std::set<uint32_t>& obsoleteImages() const { return iv_collOfObsoleteImages; }

  Media getMedia() const { return iv_media; }
  const char* getErrorDescription() const { return iv_strError.c_str(); }
  unsigned int getUpdateErrorMsgId() const { return iv_uUpdateErrorMsgId; }
  unsigned int getError() const { return iv_uError; }
  // The image id built by setImageId.
  const char* getImageId() const { return iv_strImageId.c_str(); }

  // Builds the image id: prefix, a letter "A" to "P" from the key's top four
  // bits, its low 28 bits as seven upper-case hex digits, suffix (or none).
  void setImageId(Handle key, const char* pszPrefix, const char* pszSuffix);

 protected:
  Media iv_media;
  unsigned int iv_uError;
  std::string iv_strError;
  std::string iv_strImageId;
  unsigned int iv_uUpdateErrorMsgId;
  std::set<uint32_t> iv_collOfObsoleteImages;
};

class Storage::FilesMediaAccess : public MediaAccess {
 public:
  // Images in pszDirectory (empty: the working directory) through pIO.
  FilesMediaAccess(const char* pszDirectory = "", MediaIO* pIO = nullptr);
  ~FilesMediaAccess() override;

  // Rolls a committed journal forward first.
  int startUpdate(Descriptor* pDescriptor) override;
  void loadImage(Handle& ref, void* pBuffer, uint32_t uLength) override;
  int saveImage(Handle key, const void* pData, uint32_t uLength, int fWasSaved, int32_t& nLocation,
                const QelBTree::Scopes* pNodeScope) override;
  int deleteImage(Handle key) override;
  void checkImageSize(Handle ref, uint32_t uLength) override;

  // The image id of key, "RECOVERY\" and the letter and digits.
  void setImageId(Handle key) { MediaAccess::setImageId(key, "RECOVERY\\", nullptr); }
  // Path of a file of the media directory.
  std::string pathOf(const std::string& name) const;
  // Finishes a commit whose journal exists; false (error text set) when a
  // step fails.
  bool recover();

  static const char* const kJournalName;

  // Closes the file it holds when it goes out of scope.
  class FileCloser {
   public:
    FileCloser(MediaIO* pIO, int fd) : iv_pIO(pIO), iv_fd(fd) {}
    ~FileCloser() {
      if (iv_fd >= 0) iv_pIO->close(iv_fd);
    }
    // Closes now; the close's result.
    int close();
    FileCloser(const FileCloser&) = delete;
    FileCloser& operator=(const FileCloser&) = delete;

   private:
    MediaIO* iv_pIO;
    int iv_fd;
  };

 private:
  bool writeFile(const std::string& path, const void* pData, size_t nSize, unsigned int uOpenError,
                 unsigned int uWriteError);
  bool commit();
  void setSystemError(unsigned int uError, const std::string& name, int nErrno);

  std::string iv_strDirectory;
  MediaIO* iv_pIO;
  bool iv_fRecovered;
  // Keys staged by this update, in the order saved.
  std::vector<Handle> iv_collOfStagedImages;
};

class Storage::FileMediaAccess : public MediaAccess {
 public:
  // Load mode with pImageFile (not owned), update mode without one; the
  // media file is pszPath in both cases when a path is given.
  FileMediaAccess(IFile* pImageFile, const char* pszPath = nullptr, MediaIO* pIO = nullptr);
  ~FileMediaAccess() override;

  int startUpdate(Descriptor* pDescriptor) override;
  void loadImage(Handle& ref, void* pBuffer, uint32_t uLength) override;
  int saveImage(Handle key, const void* pData, uint32_t uLength, int fWasSaved, int32_t& nLocation,
                const QelBTree::Scopes* pNodeScope) override;
  // The single file reuses its slots: nothing is ever removed.
  int deleteImage(Handle) override { return 0; }
  void checkImageSize(Handle ref, uint32_t uLength) override;

  // Writes the commit record (record 1) from the descriptor image.
  int commitUpdate(const void* pDescriptor);
  // Record transfer; nonzero on success. A load returns the bytes last saved
  // to the record; bytes behind a shorter saved record read as zero.
  int loadRecord(int32_t nRecord, void* pBuffer, int32_t nLength);
  int saveRecord(int fUpdate, int32_t nRecord, const void* pData, int32_t nLength,
                 int fCommitAndClose);
  void saveRecordIOErrorInfo(int32_t nRecord, const char* pszOperation, int32_t nSize,
                             int32_t nIOSize, int nErrno);

  bool isUpdateMode() const { return iv_fUpdate; }
  int32_t getBlockSize() const { return iv_nBlockSize; }
  size_t getTransferBufferSize() const { return iv_collTransferBuffer.size(); }
  // Bytes of one slot record: header and the largest image.
  int32_t slotRecordSize() const { return iv_nBlockSize / 2; }
  // The signed location of the slot a load chose for each loaded location:
  // positive for the first slot, negative for the second.
  const std::map<int32_t, int32_t>& loadedSlots() const { return iv_collOfLoadedSlots; }

  // The transaction id of the update under way or of the last loaded commit.
  static uint32_t cv_uCommitedTransactionIdLO;
  static uint32_t cv_uCommitedTransactionIdHI;
  static constexpr int kHeaderSize = 12;
  static constexpr int kCommitRecordSize = 80;

 private:
  bool openFile(bool fWrite);
  int32_t dataLength() const { return slotRecordSize() - kHeaderSize; }

  bool iv_fUpdate;
  int32_t iv_nBlockSize;
  IFile* iv_pImageFile;
  std::vector<unsigned char> iv_collTransferBuffer;
  std::string iv_strPath;
  MediaIO* iv_pIO;
  int iv_fd;
  bool iv_fLoaded;
  // The loaded file comes from a machine of the other byte order.
  bool iv_fSwapped = false;
  // Bytes the last record load found in the file.
  int32_t iv_nLastRecordBytes = 0;
  std::map<int32_t, int32_t> iv_collOfLoadedSlots;
};

class Storage::SnapshotLoader : public MediaAccess {
 public:
  // Reads pImageFile (positioned at its start; not owned) sequentially.
  explicit SnapshotLoader(IFile* pImageFile);
  int startUpdate(Descriptor*) override { return 0; }
  void loadImage(Handle& ref, void* pBuffer, uint32_t uLength) override;
  int saveImage(Handle, const void*, uint32_t, int, int32_t&, const QelBTree::Scopes*) override {
    return 0;
  }
  int deleteImage(Handle) override { return 0; }
  // Refuses a part longer than what is left of a file of known length.
  void checkImageSize(Handle ref, uint32_t uLength) override;
  // Bytes read so far.
  uint64_t bytesRead() const { return iv_uBytesRead; }
  // Whether the stream ends where the reads have got to.
  bool atEnd();

 private:
  IFile* iv_pImageFile;
  uint64_t iv_uBytesRead = 0;
  // The file's length when it can be found without reading (-1: unknown).
  long iv_nLength = -1;
};

class Storage::MemFileLoader : public MediaAccess {
 public:
  // Owns pMemFile.
  explicit MemFileLoader(MemFile* pMemFile);
  ~MemFileLoader() override;
  int startUpdate(Descriptor*) override { return 0; }
  void loadImage(Handle& ref, void* pBuffer, uint32_t uLength) override;
  int saveImage(Handle, const void*, uint32_t, int, int32_t&, const QelBTree::Scopes*) override {
    return 0;
  }
  int deleteImage(Handle) override { return 0; }

 private:
  MemFile* iv_pMemFile;
};

}  // namespace QelPersistent
