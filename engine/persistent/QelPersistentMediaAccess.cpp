// Media access of the persistent storage: per-image files with staged,
// journalled commits, the single file of two-slot records, and the two
// sequential loaders.
#include "persistent/QelPersistentMediaAccess.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/QelNotification.h"
#include "byte_order.h"
#include "dvect/qeldvect.h"

namespace QelPersistent {

namespace {

// Largest image a load sets a buffer aside for.
const uint32_t kMaxImageSize = 64u << 20;
// Images and the journal itself are first written under their name plus this suffix. Only a rename
// gives them their final name, so a half-written file never stands under a name that a load opens.
const char kStagingSuffix[] = ".NEW";
// The journal is this magic, a count word, that many image keys and a check word over the keys.
// Two keys make 8 + 4 + 8 + 4 = 24 bytes.
const char kJournalMagic[8] = {'Q', 'E', 'L', 'J', 'R', 'N', 'L', '1'};

// Copied bytewise because callers pass positions in char buffers, which need not be aligned for a
// 32-bit access.
uint32_t getWord(const void* p) {
  uint32_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

void putWord(void* p, uint32_t w) { std::memcpy(p, &w, sizeof w); }

using plat::swap32;

std::string systemErrorText(int nErrno) {
  return std::to_string(nErrno) + ": " + std::strerror(nErrno);
}

// Check word of a journal: the words rotated and summed.
uint32_t journalCheck(const std::vector<uint32_t>& words) {
  // The rotation makes the order of the keys count, and the nonzero start makes even key 0 change
  // the result: the list {0} gives 0xDDA2468B, the empty list gives the start value itself.
  uint32_t c = 0x5EED1234u;
  for (uint32_t w : words) c = ((c << 5) | (c >> 27)) + w;
  return c;
}

// Repeats short and interrupted writes until everything is out. The offset is explicit, so the
// position of the descriptor plays no part. On false, errno holds the reason for the caller's
// message.
bool writeAll(MediaIO* pIO, int fd, const void* pData, size_t nSize, off_t nOffset) {
  const char* p = static_cast<const char*>(pData);
  while (nSize > 0) {
    ssize_t n = pIO->pwrite(fd, p, nSize, nOffset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write of 0 bytes sets no errno, so one is supplied here; the loop would otherwise have
      // to spin or report a stale error.
      if (n == 0) errno = EIO;
      return false;
    }
    p += n;
    nSize -= static_cast<size_t>(n);
    nOffset += n;
  }
  return true;
}

// Bytes read, stopping early only at the end of the file; -1 on an error.
ssize_t readAll(MediaIO* pIO, int fd, void* pBuffer, size_t nSize, off_t nOffset) {
  char* p = static_cast<char*>(pBuffer);
  size_t nDone = 0;
  while (nDone < nSize) {
    // A short read is continued behind the bytes already there. Callers compare the returned count
    // with what they asked for, since the end of the file is not an error here.
    ssize_t n = pIO->pread(fd, p + nDone, nSize - nDone, nOffset + static_cast<off_t>(nDone));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    nDone += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(nDone);
}

}  // namespace

// Plain file operations.

MediaIO::~MediaIO() = default;
int MediaIO::open(const char* pszPath, int nFlags, mode_t mode) { return ::open(pszPath, nFlags, mode); }
ssize_t MediaIO::pwrite(int fd, const void* pData, size_t nSize, off_t nOffset) {
  return ::pwrite(fd, pData, nSize, nOffset);
}
ssize_t MediaIO::pread(int fd, void* pBuffer, size_t nSize, off_t nOffset) {
  return ::pread(fd, pBuffer, nSize, nOffset);
}
int MediaIO::fsync(int fd) { return ::fsync(fd); }
int MediaIO::close(int fd) { return ::close(fd); }
int MediaIO::rename(const char* pszFrom, const char* pszTo) { return ::rename(pszFrom, pszTo); }
int MediaIO::remove(const char* pszPath) { return ::unlink(pszPath); }
int MediaIO::fsyncDirectory(const char* pszDirectory) {
  // An empty name stands for the working directory, matching pathOf, which leaves names without a
  // prefix in that case.
  int fd = ::open(*pszDirectory != '\0' ? pszDirectory : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  int rc = ::fsync(fd);
  // close may change errno, so the value belonging to fsync is kept across it for the caller's
  // message.
  int nErrno = errno;
  ::close(fd);
  errno = nErrno;
  return rc;
}
off_t MediaIO::fileSize(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 ? st.st_size : -1;
}

// One shared object for every access that was given no MediaIO of its own; callers must not delete
// it.
MediaIO* MediaIO::standard() {
  static MediaIO s_io;
  return &s_io;
}

// Memory file.

bool Storage::MemFile::write(const void*, unsigned int) { return false; }
// The base class transfers nothing. A MemFileLoader over a MemFile that does not override this
// ends in an "EOF" load error at its first image.
bool Storage::MemFile::read(void*, unsigned int) { return false; }

// Load error.

Storage::MediaAccess::LoadError::LoadError(unsigned int uRetCodeReason, const char* pszDetails)
    : iv_uRetCodeReason(uRetCodeReason), iv_strDetails(pszDetails != nullptr ? pszDetails : "") {}

// Reports the error twice, as a notification and on standard output. The flush brings the text out
// even if the process ends soon afterwards.
void Storage::MediaAccess::LoadError::notify() const {
  QelNotification(1105, iv_strDetails.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                  nullptr, nullptr)
      .send();
  std::printf("!!!!Error: %s\n", iv_strDetails.c_str());
  std::fflush(stdout);
}

// Base.

Storage::MediaAccess::MediaAccess(Media media, unsigned int uUpdateErrorMsgId)
    : iv_media(media), iv_uError(0), iv_uUpdateErrorMsgId(uUpdateErrorMsgId) {}

Storage::MediaAccess::~MediaAccess() = default;

// The general upper bound: 64 MB (67108864 bytes) still passes, one byte more throws. The
// overrides for files, records and snapshots call this first and then compare with what their
// medium can hold.
void Storage::MediaAccess::checkImageSize(Handle, uint32_t uLength) {
  if (uLength > kMaxImageSize)
    throw LoadError(QelDataVector::rsnPersistentStateImagePartIsNotValid,
                    ("IMAGE SIZE " + std::to_string(uLength)).c_str());
}

// Works from the end of the collection and drops an entry only after its image is deleted. When a
// deletion fails, that entry and those before it stay, so a later call can take up the work there.
int Storage::MediaAccess::deleteObsoleteImages() {
  while (!iv_collOfObsoleteImages.empty()) {
    auto last = std::prev(iv_collOfObsoleteImages.end());
    if (!deleteImage(*last)) return 0;
    iv_collOfObsoleteImages.erase(last);
  }
  return 1;
}

// Turns a key into a name of eight characters: the top four bits become a letter counted from A,
// the other 28 bits seven hex digits. Key 0 gives A0000000, key 0x1000002A gives B000002A.
// Different keys give different names, and recover relies on getting the same name from the same
// key.
void Storage::MediaAccess::setImageId(Handle key, const char* pszPrefix, const char* pszSuffix) {
  char sz[16];
  std::snprintf(sz, sizeof sz, "%c%07X", static_cast<char>(0x41 + (key >> 28)),
                static_cast<unsigned>(key & 0x0FFFFFFFu));
  iv_strImageId = pszPrefix != nullptr ? pszPrefix : "";
  iv_strImageId += sz;
  if (pszSuffix != nullptr) iv_strImageId += pszSuffix;
}

// Per-image files.

const char* const Storage::FilesMediaAccess::kJournalName = "RECOVERY\\COMMIT";

// Forgets the descriptor whatever the result, so a second call closes nothing and returns 0. That
// matters because the number may by then belong to another open file.
int Storage::FilesMediaAccess::FileCloser::close() {
  int rc = iv_fd >= 0 ? iv_pIO->close(iv_fd) : 0;
  iv_fd = -1;
  return rc;
}

Storage::FilesMediaAccess::FilesMediaAccess(const char* pszDirectory, MediaIO* pIO)
    : MediaAccess(MEDIA_FILES, 0),
      iv_strDirectory(pszDirectory != nullptr ? pszDirectory : ""),
      iv_pIO(pIO != nullptr ? pIO : MediaIO::standard()),
      iv_fRecovered(false) {}

Storage::FilesMediaAccess::~FilesMediaAccess() = default;

std::string Storage::FilesMediaAccess::pathOf(const std::string& name) const {
  return iv_strDirectory.empty() ? name : iv_strDirectory + "/" + name;
}

// The error number comes in as an argument, so the string building here cannot change the value
// that gets reported.
void Storage::FilesMediaAccess::setSystemError(unsigned int uError, const std::string& name,
                                               int nErrno) {
  iv_uError = uError;
  iv_strError = name + ": ERROR " + systemErrorText(nErrno);
}

// True only when the whole content is synced to the disk and the file is closed. Callers rely on
// this order: a rename after it never publishes a name whose data is still unwritten. Failures to
// open and failures to write are reported under separate reasons.
bool Storage::FilesMediaAccess::writeFile(const std::string& name, const void* pData, size_t nSize,
                                          unsigned int uOpenError, unsigned int uWriteError) {
  const std::string path = pathOf(name);
  errno = 0;
  int fd = iv_pIO->open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    setSystemError(uOpenError, name, errno);
    return false;
  }
  FileCloser closer(iv_pIO, fd);
  if (!writeAll(iv_pIO, fd, pData, nSize, 0) || iv_pIO->fsync(fd) != 0) {
    setSystemError(uWriteError, name, errno);
    return false;
  }
  // Closed by hand because the result counts: an error reported only at close is a failed write
  // too.
  if (closer.close() != 0) {
    setSystemError(uWriteError, name, errno);
    return false;
  }
  return true;
}

// Finishes a commit that was decided but not completed. A valid journal lists the images whose
// staged files must replace the current ones; without a journal nothing was committed and staged
// files are ignored. A damaged journal changes no image and returns false with iv_uError and
// iv_strError set.
bool Storage::FilesMediaAccess::recover() {
  iv_fRecovered = true;
  const std::string journal = pathOf(kJournalName);
  int fd = iv_pIO->open(journal.c_str(), O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) {
    // No journal is the normal case: the last commit was completed, or there was none.
    if (errno == ENOENT) return true;
    setSystemError(QelDataVector::rsnPersistentStateImagePartCouldNotBeOpened, kJournalName, errno);
    return false;
  }
  std::vector<uint32_t> keys;
  {
    FileCloser closer(iv_pIO, fd);
    off_t nSize = iv_pIO->fileSize(fd);
    // The fixed part is 8 bytes of magic, the count and the check word, 16 bytes in all; each key
    // adds 4.
    const off_t nFixed = sizeof kJournalMagic + 2 * sizeof(uint32_t);
    char head[sizeof kJournalMagic + sizeof(uint32_t)];
    if (nSize < nFixed || readAll(iv_pIO, fd, head, sizeof head, 0) != static_cast<ssize_t>(sizeof head) ||
        std::memcmp(head, kJournalMagic, sizeof kJournalMagic) != 0) {
      iv_uError = QelDataVector::rsnPersistentStateImagePartIsNotValid;
      iv_strError = kJournalName;
      return false;
    }
    uint32_t uCount = getWord(head + sizeof kJournalMagic);
    // The file size must fit the count exactly, so 3 keys need 28 bytes. The sum is formed in 64
    // bits, where a huge count cannot wrap, and the test comes before the buffer is sized by that
    // count.
    if (static_cast<uint64_t>(nSize) != static_cast<uint64_t>(nFixed) + 4ull * uCount) {
      iv_uError = QelDataVector::rsnPersistentStateImagePartIsNotValid;
      iv_strError = kJournalName;
      return false;
    }
    // Room for the keys and the check word behind them, read in one go from the position after the
    // count.
    std::vector<uint32_t> words(uCount + 1);
    if (readAll(iv_pIO, fd, words.data(), words.size() * 4, sizeof head) !=
        static_cast<ssize_t>(words.size() * 4)) {
      setSystemError(QelDataVector::rsnPersistentStateImagePartReadError, kJournalName, errno);
      return false;
    }
    const uint32_t uCheck = words.back();
    words.pop_back();
    if (journalCheck(words) != uCheck) {
      iv_uError = QelDataVector::rsnPersistentStateImagePartIsNotValid;
      iv_strError = kJournalName;
      return false;
    }
    keys.swap(words);
  }
  // Renaming is repeated safely: a staged file already renamed is missing.
  for (uint32_t key : keys) {
    // This overwrites iv_strImageId, hence the copy of the name on the next line.
    setImageId(key);
    const std::string name = iv_strImageId;
    // The rename replaces the old image in one step. The keys come in the order of staging, so the
    // descriptor, key 0, changes last.
    if (iv_pIO->rename(pathOf(name + kStagingSuffix).c_str(), pathOf(name).c_str()) != 0 &&
        errno != ENOENT) {
      setSystemError(QelDataVector::rsnPersistentStateImagePartWriteError, name, errno);
      return false;
    }
  }
  // The order matters. The first directory sync puts the renames on the disk before the journal
  // goes; otherwise a crash could lose both. The second makes the removal last: a journal that
  // came back could rename files staged by a later update that never committed.
  if (iv_pIO->fsyncDirectory(iv_strDirectory.c_str()) != 0 ||
      (iv_pIO->remove(journal.c_str()) != 0 && errno != ENOENT) ||
      iv_pIO->fsyncDirectory(iv_strDirectory.c_str()) != 0) {
    setSystemError(QelDataVector::rsnPersistentStateImagePartWriteError, kJournalName, errno);
    return false;
  }
  return true;
}

int Storage::FilesMediaAccess::startUpdate(Descriptor*) {
  // Forgets what an update that did not reach its commit has staged; its files are overwritten or
  // stay unused.
  iv_collOfStagedImages.clear();
  // A pending journal must be worked off before anything is staged, because new staged files would
  // overwrite the ones it still has to rename. If that fails the update does not start.
  return recover() ? 1 : 0;
}

// Stages one image beside the current one, which stays untouched until the commit. Key 0, the
// descriptor, must come last: saving it commits everything staged since startUpdate, and its
// result is that of the commit.
int Storage::FilesMediaAccess::saveImage(Handle key, const void* pData, uint32_t uLength, int,
                                         int32_t&, const QelBTree::Scopes*) {
  setImageId(key);
  if (!writeFile(iv_strImageId + kStagingSuffix, pData, uLength,
                 QelDataVector::rsnPersistentStateImagePartCouldNotBeOpened,
                 QelDataVector::rsnPersistentStateImagePartWriteError))
    return 0;
  iv_collOfStagedImages.push_back(key);
  return key != 0 ? 1 : (commit() ? 1 : 0);
}

// The rename of the finished journal to its final name is the point of decision. Before it, a
// crash leaves the old state in force; once it is on the disk, recover can complete the new state
// from the staged files.
bool Storage::FilesMediaAccess::commit() {
  // The descriptor was staged last, so it is renamed last.
  std::vector<uint32_t> words(iv_collOfStagedImages.begin(), iv_collOfStagedImages.end());
  // Two extra words hold the count and the check: 3 staged images give 8 + 4 * 5 = 28 bytes, the
  // size recover demands.
  std::vector<char> journal(sizeof kJournalMagic + 4 * (words.size() + 2));
  std::memcpy(journal.data(), kJournalMagic, sizeof kJournalMagic);
  putWord(journal.data() + sizeof kJournalMagic, static_cast<uint32_t>(words.size()));
  if (!words.empty())
    std::memcpy(journal.data() + sizeof kJournalMagic + 4, words.data(), words.size() * 4);
  putWord(journal.data() + journal.size() - 4, journalCheck(words));
  const std::string tmp = std::string(kJournalName) + kStagingSuffix;
  // The journal is written and synced under a temporary name, so recover never finds a partly
  // written one under the real name.
  if (!writeFile(tmp, journal.data(), journal.size(),
                 QelDataVector::rsnPersistentStateImagePartCouldNotBeOpened,
                 QelDataVector::rsnPersistentStateImagePartWriteError))
    return false;
  if (iv_pIO->rename(pathOf(tmp).c_str(), pathOf(kJournalName).c_str()) != 0) {
    setSystemError(QelDataVector::rsnPersistentStateImagePartWriteError, kJournalName, errno);
    return false;
  }
  if (iv_pIO->fsyncDirectory(iv_strDirectory.c_str()) != 0) {
    // The rename may or may not be on the disk: the outcome is open until the
    // next recovery, which finishes it if it is.
    setSystemError(QelDataVector::rsnPersistentStateImagePartWriteError, kJournalName, errno);
    return false;
  }
  // Committed. A failure from here on leaves the journal, which the next
  // update or load rolls forward.
  iv_collOfStagedImages.clear();
  recover();
  return true;
}

// The first load through this object completes a pending commit, so that the images read belong to
// one state. The key in ref is left as it is. A file longer than uLength is accepted, a shorter
// one throws.
void Storage::FilesMediaAccess::loadImage(Handle& ref, void* pBuffer, uint32_t uLength) {
  if (!iv_fRecovered && !recover())
    throw LoadError(iv_uError != 0 ? iv_uError : QelDataVector::rsnPersistentStateImagePartReadError,
                    iv_strError.c_str());
  setImageId(ref);
  const std::string name = iv_strImageId;
  errno = 0;
  int fd = iv_pIO->open(pathOf(name).c_str(), O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0)
    throw LoadError(QelDataVector::rsnPersistentStateImagePartCouldNotBeOpened,
                    (name + ": ERROR " + systemErrorText(errno)).c_str());
  FileCloser closer(iv_pIO, fd);
  ssize_t n = readAll(iv_pIO, fd, pBuffer, uLength, 0);
  if (n < 0)
    throw LoadError(QelDataVector::rsnPersistentStateImagePartReadError,
                    (name + ": ERROR " + systemErrorText(errno)).c_str());
  if (static_cast<size_t>(n) < uLength)
    throw LoadError(QelDataVector::rsnPersistentStateImagePartIsNotValid, name.c_str());
}

// Compares the wanted length with the size of the file on the disk, so a length the file cannot
// supply is refused before any of it is read.
void Storage::FilesMediaAccess::checkImageSize(Handle ref, uint32_t uLength) {
  MediaAccess::checkImageSize(ref, uLength);
  if (!iv_fRecovered && !recover())
    throw LoadError(iv_uError != 0 ? iv_uError : QelDataVector::rsnPersistentStateImagePartReadError,
                    iv_strError.c_str());
  setImageId(ref);
  const std::string name = iv_strImageId;
  int fd = iv_pIO->open(pathOf(name).c_str(), O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0)
    throw LoadError(QelDataVector::rsnPersistentStateImagePartCouldNotBeOpened,
                    (name + ": ERROR " + systemErrorText(errno)).c_str());
  FileCloser closer(iv_pIO, fd);
  off_t nSize = iv_pIO->fileSize(fd);
  if (nSize < 0)
    throw LoadError(QelDataVector::rsnPersistentStateImagePartReadError,
                    (name + ": ERROR " + systemErrorText(errno)).c_str());
  if (static_cast<uint64_t>(nSize) < uLength)
    throw LoadError(QelDataVector::rsnPersistentStateImagePartIsNotValid, name.c_str());
}

// Succeeds for a missing file too, so deleteObsoleteImages can be repeated after an interruption.
int Storage::FilesMediaAccess::deleteImage(Handle key) {
  setImageId(key);
  // An image that is not there any more is deleted.
  if (iv_pIO->remove(pathOf(iv_strImageId).c_str()) == 0 || errno == ENOENT) return 1;
  setSystemError(QelDataVector::rsnPersistentStateImagePartWriteError, iv_strImageId, errno);
  return 0;
}

// Single file of records.

uint32_t Storage::FileMediaAccess::cv_uCommitedTransactionIdLO = 0;
uint32_t Storage::FileMediaAccess::cv_uCommitedTransactionIdHI = 0;

namespace {

// The diagnostic hook of the record transfer: no output.
void diagMessage(const char*, int32_t, int32_t) {}

// The high word leads, so ids compare in the order they were given out: high 1 and low 5 give
// 4294967301, above every id with high 0.
uint64_t transactionId(uint32_t lo, uint32_t hi) { return (static_cast<uint64_t>(hi) << 32) | lo; }

}  // namespace

Storage::FileMediaAccess::FileMediaAccess(IFile* pImageFile, const char* pszPath, MediaIO* pIO)
    : MediaAccess(MEDIA_FILE, 1105),
      iv_fUpdate(pImageFile == nullptr),
      iv_nBlockSize(0),
      iv_pImageFile(pImageFile),
      iv_strPath(pszPath != nullptr ? pszPath : ""),
      iv_pIO(pIO != nullptr ? pIO : MediaIO::standard()),
      iv_fd(-1),
      iv_fLoaded(false) {
  // A slot holds its header and the largest image: a segment, or the
  // descriptor when segments are smaller.
  uint32_t uImage = CurrentStorage::current != nullptr ? CurrentStorage::current->getSegmentSize() : 0;
  // The descriptor goes through the same slots as the segments, so a slot must never be smaller
  // than it.
  if (uImage < sizeof(Descriptor)) uImage = sizeof(Descriptor);
  // A block is the pair of slots of one image, each a header and the image area.
  iv_nBlockSize = static_cast<int32_t>(2 * uImage + 2 * kHeaderSize);
  // Loading reads both slots of a pair to compare them, while an update writes one slot at a time
  // and needs half the room.
  iv_collTransferBuffer.resize(static_cast<size_t>(pImageFile != nullptr ? iv_nBlockSize : iv_nBlockSize / 2));
}

Storage::FileMediaAccess::~FileMediaAccess() {
  // A successful commit has already closed the file and set -1; this catches loads and updates
  // that did not get that far.
  if (iv_fd >= 0) iv_pIO->close(iv_fd);
  // The loaded commit's id stays: the next update continues above it, so its
  // slots are the newest ones.
}

bool Storage::FileMediaAccess::openFile(bool fWrite) {
  if (iv_fd >= 0) return true;
  if (iv_strPath.empty()) {
    // Callers build their message from errno, so a missing path has to leave a value there.
    errno = ENOENT;
    return false;
  }
  // The file is created when missing but never truncated, because it holds the slots of the last
  // committed state while new ones are written.
  iv_fd = iv_pIO->open(iv_strPath.c_str(), fWrite ? O_RDWR | O_CREAT | O_CLOEXEC : O_RDONLY | O_CLOEXEC,
                       0666);
  return iv_fd >= 0;
}

void Storage::FileMediaAccess::saveRecordIOErrorInfo(int32_t nRecord, const char* pszOperation,
                                                     int32_t, int32_t, int nErrno) {
  iv_strError = "THIS THREAD RECORD(" + std::to_string(nRecord) + "): " + pszOperation + "_ERROR " +
                systemErrorText(nErrno);
}

// Records count from 1 and all start at multiples of the slot size. Record 1 is the commit record;
// records 2 and 3 are the first pair, 4 and 5 the second, and so on.
int Storage::FileMediaAccess::loadRecord(int32_t nRecord, void* pBuffer, int32_t nLength) {
  diagMessage("LOAD", nRecord, nLength);
  // Whatever the file does not supply reads as zero instead of as the rest of an earlier record.
  std::memset(pBuffer, 0, static_cast<size_t>(nLength));
  const off_t nOffset = static_cast<off_t>(nRecord - 1) * slotRecordSize();
  // The record's header (or the whole of a shorter record) must be there.
  const int32_t nNeeded = nLength < kCommitRecordSize ? nLength : (nRecord == 1 ? kCommitRecordSize : kHeaderSize);
  ssize_t n;
  if (iv_pImageFile != nullptr) {
    if (IFile::fseek(iv_pImageFile, static_cast<long>(nOffset), SEEK_SET) != 0) {
      saveRecordIOErrorInfo(nRecord, "LOAD", nLength, 0, errno != 0 ? errno : ESPIPE);
      return 0;
    }
    n = IFile::fread(pBuffer, 1, static_cast<unsigned>(nLength), iv_pImageFile);
    // A short count alone may just be the end of the file, which is judged below; only a stream
    // error counts as a failed read.
    if (n < nLength && IFile::ferror(iv_pImageFile)) n = -1;
  } else {
    if (!openFile(false)) {
      saveRecordIOErrorInfo(nRecord, "LOAD", nLength, 0, errno);
      return 0;
    }
    n = readAll(iv_pIO, iv_fd, pBuffer, static_cast<size_t>(nLength), nOffset);
  }
  if (n < 0) {
    saveRecordIOErrorInfo(nRecord, "LOAD", nLength, 0, errno);
    return 0;
  }
  // A record may be short, since saveImage writes only a header into the second slot of a new pair
  // and that can be the end of the file. The count lets loadImage check the slot it chooses.
  iv_nLastRecordBytes = static_cast<int32_t>(n);
  if (n < nNeeded) {
    saveRecordIOErrorInfo(nRecord, "LOAD", nLength, static_cast<int32_t>(n), ENODATA);
    return 0;
  }
  return 1;
}

// Writes one record at its place in the file. fUpdate only chooses the operation name in error
// texts. fCommitAndClose is for the commit record, which is enclosed by two syncs.
int Storage::FileMediaAccess::saveRecord(int fUpdate, int32_t nRecord, const void* pData,
                                         int32_t nLength, int fCommitAndClose) {
  const char* pszOperation = fUpdate ? "UPDATE-OLD" : "SAVE-NEW";
  diagMessage(pszOperation, nRecord, nLength);
  if (!openFile(true)) {
    saveRecordIOErrorInfo(nRecord, pszOperation, nLength, 0, errno);
    return 0;
  }
  const off_t nOffset = static_cast<off_t>(nRecord - 1) * slotRecordSize();
  // The commit record goes out only once every slot record is on the disk.
  if (fCommitAndClose && iv_pIO->fsync(iv_fd) != 0) {
    saveRecordIOErrorInfo(nRecord, pszOperation, nLength, 0, errno);
    return 0;
  }
  if (!writeAll(iv_pIO, iv_fd, pData, static_cast<size_t>(nLength), nOffset)) {
    saveRecordIOErrorInfo(nRecord, pszOperation, nLength, 0, errno);
    return 0;
  }
  if (fCommitAndClose) {
    // Success may be reported only when the commit record itself is on the disk.
    if (iv_pIO->fsync(iv_fd) != 0) {
      saveRecordIOErrorInfo(nRecord, pszOperation, nLength, 0, errno);
      return 0;
    }
    int rc = iv_pIO->close(iv_fd);
    // The descriptor is given up even if close failed, so it is not closed a second time.
    iv_fd = -1;
    if (rc != 0) {
      saveRecordIOErrorInfo(nRecord, pszOperation, nLength, 0, errno);
      return 0;
    }
  }
  return 1;
}

int Storage::FileMediaAccess::startUpdate(Descriptor* pDescriptor) {
  // The low word skips 0xFFFFFFFF: after 0xFFFFFFFE with high 0 comes low 0 with high 1, so the
  // combined id still grows.
  if (++cv_uCommitedTransactionIdLO == 0xFFFFFFFFu) {
    ++cv_uCommitedTransactionIdHI;
    cv_uCommitedTransactionIdLO = 0;
  }
  pDescriptor->chTakeoverMode = 'F';
  // The descriptor carries the new id; commitUpdate writes its beginning as record 1, where a load
  // learns which id was committed last.
  pDescriptor->uCommitedTransactionIdLO = cv_uCommitedTransactionIdLO;
  pDescriptor->uCommitedTransactionIdHI = cv_uCommitedTransactionIdHI;
  return 1;
}

// The size of nLocation is the number of the slot pair, its sign the slot holding the newest
// image: positive for the first, negative for the second. Each save goes to the other slot, so the
// committed image survives until the commit. A saved image at 5 goes to record 11 and becomes -5;
// the next save goes to record 10 and makes it 5 again. 0 names no pair and is refused.
int Storage::FileMediaAccess::saveImage(Handle key, const void* pData, uint32_t uLength,
                                        int fWasSaved, int32_t& nLocation, const QelBTree::Scopes*) {
  if (uLength > static_cast<uint32_t>(dataLength()) || nLocation == 0) {
    iv_strError = "THIS THREAD RECORD(0): SAVE-NEW_ERROR " + systemErrorText(EINVAL);
    return 0;
  }
  unsigned char* pBuffer = iv_collTransferBuffer.data();
  putWord(pBuffer, key);
  // The id marks the slot as part of this update. Until the commit record carries the same id,
  // loadImage passes over the slot.
  putWord(pBuffer + 4, cv_uCommitedTransactionIdLO);
  putWord(pBuffer + 8, cv_uCommitedTransactionIdHI);
  int32_t nRecord;
  if (nLocation < 0) {
    nLocation = -nLocation;
    nRecord = 2 * nLocation;
  } else if (fWasSaved) {
    nRecord = 2 * nLocation + 1;
    nLocation = -nLocation;
  } else {
    nRecord = 2 * nLocation;
  }
  std::memcpy(pBuffer + kHeaderSize, pData, uLength);
  // The whole slot is always written, and clearing its tail keeps bytes of the previously saved
  // image out of it.
  if (static_cast<int32_t>(kHeaderSize + uLength) < slotRecordSize())
    std::memset(pBuffer + kHeaderSize + uLength, 0, static_cast<size_t>(slotRecordSize()) - kHeaderSize - uLength);
  if (!saveRecord(fWasSaved, nRecord, pBuffer, slotRecordSize(), 0)) return 0;
  // A new pair gets a header with id 0 in its second slot. It loses against the first slot in
  // loadImage and gives loadRecord the header bytes it insists on.
  if (!fWasSaved) {
    putWord(pBuffer + 4, 0);
    putWord(pBuffer + 8, 0);
    if (!saveRecord(0, nRecord + 1, pBuffer, kHeaderSize, 0)) return 0;
  }
  // As with the per-image files, the descriptor has key 0 and must be saved last, since it
  // triggers the commit.
  return key == 0 ? commitUpdate(pData) : 1;
}

// Overwrites record 1 with the beginning of the descriptor. This single write switches from the
// old slots to the new ones; if it does not happen, the old id stays valid and loads keep choosing
// the old slots.
int Storage::FileMediaAccess::commitUpdate(const void* pDescriptor) {
  if (!saveRecord(1, 1, pDescriptor, kCommitRecordSize, 1)) return 0;
  iv_fUpdate = false;
  iv_pImageFile = nullptr;
  return 1;
}

void Storage::FileMediaAccess::checkImageSize(Handle ref, uint32_t uLength) {
  MediaAccess::checkImageSize(ref, uLength);
  if (uLength > static_cast<uint32_t>(dataLength()))
    throw LoadError(QelDataVector::rsnPersistentStateImagePartIsNotValid,
                    ("RECORD(" + std::to_string(ref) + ") IMAGE SIZE " + std::to_string(uLength)).c_str());
}

// On entry ref is a slot location, or 0 for the descriptor; on return it is the key stored in the
// slot. The descriptor must be loaded first, because only that reads the commit record, which
// supplies the committed id and the byte order for all later headers.
void Storage::FileMediaAccess::loadImage(Handle& ref, void* pBuffer, uint32_t uLength) {
  if (uLength > static_cast<uint32_t>(dataLength()))
    throw LoadError(QelDataVector::rsnPersistentStateImagePartIsNotValid,
                    ("IMAGE SIZE " + std::to_string(uLength)).c_str());
  // A buffer made for an update holds one slot; both are needed here.
  if (iv_collTransferBuffer.size() < static_cast<size_t>(iv_nBlockSize))
    iv_collTransferBuffer.resize(static_cast<size_t>(iv_nBlockSize));
  // Widened to 64 bits so that negating the smallest 32-bit value and doubling the result below
  // cannot overflow.
  const int64_t v = static_cast<int32_t>(ref);
  int64_t k;
  if (v == 0) {
    unsigned char commit[kCommitRecordSize];
    if (!loadRecord(1, commit, kCommitRecordSize))
      throw LoadError(QelDataVector::rsnPersistentStateImagePartReadError, iv_strError.c_str());
    // If the first word does not read as kWordEncoding, the file is taken to have the other byte
    // order, and header words are swapped from here on.
    iv_fSwapped = getWord(commit) != kWordEncoding;
    uint32_t lo = getWord(commit + 36), hi = getWord(commit + 40);
    if (iv_fSwapped) {
      lo = swap32(lo);
      hi = swap32(hi);
    }
    cv_uCommitedTransactionIdLO = lo;
    cv_uCommitedTransactionIdHI = hi;
    iv_fLoaded = true;
    k = 0;
  } else {
    // The sign is ignored, because the ids in the slots decide. Location 5 gives k = 4 and so
    // records 10 and 11.
    k = (v > 0 ? v : -v) - 1;
  }
  // Record numbers are 32-bit: location 1073741823 still gives 2147483647 as its second record,
  // the next location is refused.
  if (2 * k + 3 > 0x7FFFFFFF)
    throw LoadError(QelDataVector::rsnPersistentStateImagePartIsNotValid,
                    ("RECORD(" + std::to_string(2 * k + 2) + ")").c_str());
  const int32_t nSlot = slotRecordSize();
  unsigned char* pFirst = iv_collTransferBuffer.data();
  unsigned char* pSecond = pFirst + nSlot;
  if (!loadRecord(static_cast<int32_t>(2 * k + 2), pFirst, nSlot))
    throw LoadError(QelDataVector::rsnPersistentStateImagePartReadError, iv_strError.c_str());
  // Kept aside because reading the second slot overwrites the member.
  const int32_t nFirstBytes = iv_nLastRecordBytes;
  if (!loadRecord(static_cast<int32_t>(2 * k + 3), pSecond, nSlot))
    throw LoadError(QelDataVector::rsnPersistentStateImagePartReadError, iv_strError.c_str());
  const int32_t nSecondBytes = iv_nLastRecordBytes;
  auto word = [&](const unsigned char* p) { return iv_fSwapped ? swap32(getWord(p)) : getWord(p); };
  const uint64_t a = transactionId(word(pFirst + 4), word(pFirst + 8));
  const uint64_t b = transactionId(word(pSecond + 4), word(pSecond + 8));
  const uint64_t c = transactionId(cv_uCommitedTransactionIdLO, cv_uCommitedTransactionIdHI);
  // Takes the newest slot that is not newer than the commit. With c = 7, ids 5 and 7 choose the
  // second; 7 and 8 choose the first, as 8 comes from an update that never committed; 8 and 6
  // choose the second for the same reason.
  const bool fSecond = (b > a && b <= c) ? true : !(a <= c);
  const unsigned char* pChosen = fSecond ? pSecond : pFirst;
  // Only the chosen slot must be complete; the other may be a bare header.
  if ((fSecond ? nSecondBytes : nFirstBytes) < static_cast<int32_t>(kHeaderSize + uLength))
    throw LoadError(QelDataVector::rsnPersistentStateImagePartIsNotValid,
                    ("RECORD(" + std::to_string(2 * k + (fSecond ? 3 : 2)) + ")").c_str());
  const int32_t nLocation = static_cast<int32_t>(k + 1);
  // Noted with the sign rule of saveImage, under which the next save goes to the slot not chosen
  // here.
  iv_collOfLoadedSlots[nLocation] = fSecond ? -nLocation : nLocation;
  // The stored key, in this machine's byte order.
  ref = word(pChosen);
  // Only header words were brought into local byte order; the image is handed over as stored.
  std::memcpy(pBuffer, pChosen + kHeaderSize, uLength);
}

// Sequential loaders.

Storage::SnapshotLoader::SnapshotLoader(IFile* pImageFile)
    : MediaAccess(MEDIA_SNAPS, 0), iv_pImageFile(pImageFile) {
  // A named file tells its length; a memory file cannot seek.
  const long nStart = IFile::ftell(pImageFile);
  // When the file cannot tell its position or seek, no length is set here, and the checks that
  // depend on it do not apply.
  if (nStart < 0 || IFile::fseek(pImageFile, 0, SEEK_END) != 0) return;
  const long nEnd = IFile::ftell(pImageFile);
  // The length counts from where the file stood on entry, and the position goes back there so that
  // loading starts at the right byte.
  if (IFile::fseek(pImageFile, nStart, SEEK_SET) == 0 && nEnd >= nStart) iv_nLength = nEnd - nStart;
}

void Storage::SnapshotLoader::checkImageSize(Handle ref, uint32_t uLength) {
  MediaAccess::checkImageSize(ref, uLength);
  // With 100 bytes in the file and 80 read, an image of 20 passes and one of 21 throws before
  // anything is read.
  if (iv_nLength >= 0 && iv_uBytesRead + uLength > static_cast<uint64_t>(iv_nLength))
    throw LoadError(QelDataVector::rsnPersistentStateImagePartIsNotValid, "EOF");
}

// Without a known length the end shows only by trying to read a byte, which consumes it if there
// is one. Call this only after the last image. A read error is not taken for the end.
bool Storage::SnapshotLoader::atEnd() {
  if (iv_nLength >= 0) return iv_uBytesRead == static_cast<uint64_t>(iv_nLength);
  char ch;
  return IFile::fread(&ch, 1, 1, iv_pImageFile) == 0 && IFile::feof(iv_pImageFile);
}

// Images come in the order of the file, so the key plays no part and the caller must ask in the
// order of saving.
void Storage::SnapshotLoader::loadImage(Handle&, void* pBuffer, uint32_t uLength) {
  // fread reports 0 items for a size of 0, which would look like a failure below.
  if (uLength == 0) return;
  errno = 0;
  if (IFile::fread(pBuffer, uLength, 1, iv_pImageFile) == 1) {
    iv_uBytesRead += uLength;
    return;
  }
  if (IFile::feof(iv_pImageFile))
    throw LoadError(QelDataVector::rsnPersistentStateImagePartIsNotValid, "EOF");
  throw LoadError(QelDataVector::rsnPersistentStateImagePartReadError,
                  ("ERROR " + systemErrorText(errno)).c_str());
}

Storage::MemFileLoader::MemFileLoader(MemFile* pMemFile)
    : MediaAccess(MEDIA_MEMFILE, 0), iv_pMemFile(pMemFile) {}

// The loader owns the memory file it was given; the caller must not delete it as well.
Storage::MemFileLoader::~MemFileLoader() { delete iv_pMemFile; }

// A missing memory file and a failed read end the same way, since read tells only success or
// failure.
void Storage::MemFileLoader::loadImage(Handle&, void* pBuffer, uint32_t uLength) {
  if (iv_pMemFile == nullptr || !iv_pMemFile->read(pBuffer, uLength))
    throw LoadError(QelDataVector::rsnPersistentStateImagePartIsNotValid, "EOF");
}

}  // namespace QelPersistent
