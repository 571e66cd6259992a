// The administration structure: its lifetime and the diagnostic recording.
#include "structure/QelAdmStructure.h"

#include <errno.h>

#include <cstring>
#include <string>

#include "base/IFile.h"
#include "base/QelNotification.h"
#include "config/qelcfg_path.h"
#include "persistent/QelPersistentStorage.h"
#include "structure/QelSchStructure.h"
#include "vorla_host.h"

// Set by the constructor and cleared by release(). It is null while no instance exists, so users
// have to check it.
QelAdmStructure* QelAdmStructure::current = nullptr;

namespace {

// An empty string is answered without calling c_str() on it.
std::string text(const IString& s) { return s.empty() ? std::string() : std::string(s.c_str()); }

void notify(long nNumber, const char* szInsert1, const char* szInsert2 = nullptr) {
  QelNotification(nNumber, szInsert1, szInsert2, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr)
      .send();
}

}  // namespace

QelAdmStructure::QelAdmStructure() {
  // Set before the members are created, so code reached from their constructors already finds this
  // instance.
  current = this;
  try {
    iv_pPersistentStorage = new QelPersistent::Storage(QelPersistent::MEDIA_FILES, kSegmentSize);
    iv_pScheduleStructure = new QelSchStructure();
    iv_pConfigManager = new QelConfig::Manager();
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, so the members created
    // so far are freed here. Those not reached yet must be null for this to work.
    release();
    throw;
  }
}

QelAdmStructure::~QelAdmStructure() {
  // A recording still running ends in order, while the storage stands.
  disableDiagInfoRecording();
  release();
}

// Deletes in the reverse order of creation, so the storage goes last.
void QelAdmStructure::release() {
  // The manager's parts own sources of the Schedule partition.
  delete iv_pConfigManager;
  iv_pConfigManager = nullptr;
  delete iv_pScheduleStructure;
  iv_pScheduleStructure = nullptr;
  delete iv_pPersistentStorage;
  iv_pPersistentStorage = nullptr;
  // The check leaves the pointer alone if it already refers to another instance.
  if (current == this) current = nullptr;
}

void QelAdmStructure::createInstance() {
  destroyInstance();
  // The result needs no variable, because the constructor registers the object in current.
  new QelAdmStructure();
}

// Deleting null does nothing, so this may be called without an instance. The destructor resets
// current through release().
void QelAdmStructure::destroyInstance() { delete current; }

// ---------------------------------------------------------------------------
// Diagnostic recording.

void QelAdmStructure::enableDiagInfoRecording(const char* szDestination, IFile* pFile) {
  // A recording already running ends in order first; its file is not leaked.
  const std::string dest = szDestination != nullptr ? szDestination : "";
  // The destination was copied first because ending the old recording erases
  // iv_strDiagInfoRecordDest, and szDestination may point into it.
  disableDiagInfoRecording();
  iv_strDiagInfoRecordDest = dest.c_str();
  // The recording owns the file from here on; stopDiagInfoRecording closes and deletes it.
  iv_pDiagInfoRecordingFile = pFile;
  iv_tmDiagInfoRecordingStart.setToCurrentGMT();
  notify(1102, iv_strDiagInfoRecordDest.c_str());
}

void QelAdmStructure::disableDiagInfoRecording() {
  if (!isRecordingDiagInfo()) return;
  // A failed end record has stopped the recording already.
  if (recordDiagInfo(RECORD_END, 0, nullptr, 0)) stopDiagInfoRecording();
}

void QelAdmStructure::stopDiagInfoRecording() {
  if (!isRecordingDiagInfo()) return;
  IFile::fclose(iv_pDiagInfoRecordingFile);
  delete iv_pDiagInfoRecordingFile;
  iv_pDiagInfoRecordingFile = nullptr;
  iv_tmDiagInfoRecordingStart.setToNull();
  // Copied before the erase, since the notification still needs the name.
  const std::string dest = text(iv_strDiagInfoRecordDest);
  iv_strDiagInfoRecordDest.erase();
  notify(1103, dest.c_str());
}

// Returns true only for a record that was written and flushed completely. False means either that
// no recording is running or that this write failed and ended it.
bool QelAdmStructure::recordDiagInfo(uint32_t uRecordType, uint32_t uRecordSubType, const void* pData,
                                     uint32_t uDataLength, QelPersistent::LoadReport* pReport) {
  if (!isRecordingDiagInfo()) return false;
  IFile* pFile = iv_pDiagInfoRecordingFile;
  static const char kZeros[kRecordAlignment] = {};
  const DiagInfoRecordHeader header = {uRecordType, uRecordSubType, uDataLength};
  // The padding is 1 to 80 bytes, never 0, so the write of the zeros below always has something to
  // write. With a 12-byte header, 100 bytes of data make 112 and get 48 bytes of padding, while 68
  // make exactly 80 and get 80. The sum is taken in 64 bits so that a very large length cannot
  // wrap.
  const uint32_t uPadding =
      kRecordAlignment - static_cast<uint32_t>((uint64_t{uDataLength} + sizeof header) % kRecordAlignment);

  // Cleared so that an old error is not reported for a failure that sets no errno; such a failure
  // is reported as EIO.
  errno = 0;
  const char* szStep = nullptr;
  const long nPosition = IFile::ftell(pFile);
  if (nPosition < 0) {
    szStep = "TELL";
  } else {
    // The first multiple of 80 at or after the end, never before 80.
    const long nOffset = nPosition == 0 ? long{kRecordAlignment}
                                        : ((nPosition - 1) / kRecordAlignment) * kRecordAlignment + kRecordAlignment;
    // Position 0 gives offset 80, 160 stays at 160 and 161 moves up to 240. The steps form a
    // chain, so the first one to fail names the error and the rest are skipped.
    if (IFile::fseek(pFile, nOffset, SEEK_SET) != 0)
      szStep = "SEEK";
    else if (IFile::fwrite(&header, sizeof header, 1, pFile) != 1)
      szStep = "WRITE";
    else if (uDataLength != 0 && (pData == nullptr || IFile::fwrite(pData, uDataLength, 1, pFile) != 1))
      szStep = "WRITE";
    else if (IFile::fwrite(kZeros, uPadding, 1, pFile) != 1)
      szStep = "WRITE";
    else if (IFile::fflush(pFile) != 0)
      szStep = "FLUSH";
  }
  if (szStep == nullptr) return true;

  // The record is lost and the recording ends without an end record.
  const int nErrno = errno != 0 ? errno : EIO;
  const std::string dest = text(iv_strDiagInfoRecordDest);
  const std::string error = std::string(szStep) + " ERROR " + std::to_string(nErrno) + ": " + std::strerror(nErrno);
  // Uses stop rather than disable, because disable would try to write an end record and come back
  // here with the same broken file. The destination was copied above because stopping erases it.
  stopDiagInfoRecording();
  notify(1104, dest.c_str(), error.c_str());
  const std::string details = dest + ": " + error;
  // Without a report to carry the error, the failure goes to the trace.
  if (pReport != nullptr)
    pReport->setRetCode(QelDataVector::rcInstructionError, QelDataVector::rsnDiagInfoRecordingFailure,
                        details.c_str());
  else
    vorla_daemon_zandu_trace(1, 2, ("DiagInfo recording failure: " + details).c_str());
  return false;
}

void QelAdmStructure::recordDiagInfoSnapshot(QelPCode::Interpreter::Context* pContext, const char* szDestination,
                                             int fStartRecording) {
  const std::string dest = szDestination != nullptr ? szDestination : "";
  const QelConfinedPath::Kind kind = fStartRecording ? QelConfinedPath::DiagRecording : QelConfinedPath::DiagSnapshot;
  errno = 0;
  FILE* pStream = QelConfinedPath::open(kind, dest.c_str(), "wb+");
  IFile* pFile = pStream != nullptr ? IFile::fadopt(pStream, dest.c_str(), nullptr) : nullptr;
  if (pFile == nullptr) {
    // Saved before the message is built, since building it may change errno.
    const int nErrno = errno;
    const std::string details = dest + ": OPEN ERROR " + std::to_string(nErrno) + ": " + std::strerror(nErrno);
    pContext->setRetCode(QelDataVector::rcInstructionError, QelDataVector::rsnDiagInfoRecordingFailure,
                         details.c_str());
    return;
  }
  try {
    // Thrown as an IString so that the handler below closes the file and reports it like a write
    // error.
    if (iv_pPersistentStorage == nullptr) throw IString("NO STORAGE");
    iv_pPersistentStorage->recordSnapshot(pFile, fStartRecording ? 1 : 0);
  } catch (const IString& error) {
    IFile::fclose(pFile);
    delete pFile;
    const std::string details = dest + ": WRITE ERROR " + text(error);
    pContext->setRetCode(QelDataVector::rcInstructionError, QelDataVector::rsnDiagInfoRecordingFailure,
                         details.c_str());
    return;
  } catch (...) {
    // Other exceptions go on to the caller, but the file is still owned here and has to be freed
    // first.
    IFile::fclose(pFile);
    delete pFile;
    throw;
  }
  // The recording continues in the same file after the snapshot. Ownership passes to it, so the
  // file must not be closed here. A recording already running is ended by this call.
  if (fStartRecording) {
    enableDiagInfoRecording(dest.c_str(), pFile);
    return;
  }
  IFile::fclose(pFile);
  delete pFile;
  notify(1101, dest.c_str());
}
