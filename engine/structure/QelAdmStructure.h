// QelAdmStructure: the administration structure. Its base is the Admin
// partition, whose pools and dictionary it brings with it. It owns the
// engine's persistent storage (per-image-file media, 4000-byte segments),
// the schedule structure and the configuration manager, made in this order
// and deleted in the reverse one. There is one at most; it is reached
// through current.
//
// It also keeps the diagnostic recording: a file that starts with a
// snapshot of the storage and then holds records, each at a multiple of 80
// bytes (never before 80): a 12-byte header (type, subtype, data length, in
// the machine's byte order), the data, and zero bytes up to the next
// multiple of 80 (80 of them when header and data end on one). A recording
// ended in order closes with a RECORD_END record without data; a failed
// append closes the file without one and is reported. Recording is on
// exactly while the file is open. Destinations of recordings and snapshots
// are confined to their configured directories (QelConfinedPath).
//
// QelAdmStructure::AdminInterpreter carries out the administration
// instructions (read and apply a configuration, diagnostic recording and
// snapshots, processing switches) on current. QelAdmStructure::WorkItem is
// the configuration manager's work item over an interpreter context: it
// preprocesses and runs the "MAIN" of each configuration part (structure
// parts with an updater interpreter, schedule parts with the schedule
// interpreter) and records part data while a recording runs.
//
// Layering: the administration interpreter, its context and the work item
// build on the p-code execution context (pcode/qelpcode_context.h, also
// through config/qelcfg_workitem.h); the updater interpreter that runs
// structure parts is reached from the source only.
#pragma once

#include <stdint.h>

#include <memory>

#include "base/IString.h"
#include "base/QelTime.h"
#include "config/qelcfg.h"
#include "config/qelcfg_workitem.h"
#include "memory/QelPart.h"
#include "pcode/qelpcode_context.h"
#include "persistent/QelPersistentLoadReport.h"

class IFile;
class QelSchStructure;
namespace QelPersistent {
class Storage;
}

class QelAdmStructure : public QelPart::Admin {
 public:
  class AdminInterpreter;
  class WorkItem;

  // Types of the records of a diagnostic recording. The configuration
  // manager writes the part records, the end of a recording writes
  // RECORD_END; the others are for outside callers of recordDiagInfo.
  enum RECORD_TYPE : uint32_t {
    RECORD_CONFIG_PART_STRUC = 0,
    RECORD_CONFIG_PART_SCHED = 1,
    RECORD_HANDLE_REQUEST = 2,
    RECORD_HANDLE_COMPLETED_REQUEST = 3,
    RECORD_HANDLE_EXPIRED_TIMER = 4,
    RECORD_COMPLETE_REQUEST = 5,
    RECORD_SEND = 6,
    RECORD_END = 7
  };
  // The head of every record; uRecordLength data bytes follow it.
  struct DiagInfoRecordHeader {
    uint32_t uRecordType;
    uint32_t uRecordSubType;
    uint32_t uRecordLength;
  };
  static_assert(sizeof(DiagInfoRecordHeader) == 12, "the record header is three 32-bit words");
  // Records start at multiples of this, the first at this.
  static constexpr uint32_t kRecordAlignment = 80;

  // Deletes the live administration structure, if any, then creates a new one.
  static void createInstance();
  // Deletes the live administration structure, if any.
  static void destroyInstance();

  // The administration structure of the process, null while none exists.
  static QelAdmStructure* current;

  QelAdmStructure(const QelAdmStructure&) = delete;
  QelAdmStructure& operator=(const QelAdmStructure&) = delete;

  // The owned configuration manager, persistent storage and schedule
  // structure.
  QelConfig::Manager* getConfigManager() const { return iv_pConfigManager; }
  QelPersistent::Storage* getPersistentStorage() const { return iv_pPersistentStorage; }
  QelSchStructure* getScheduleStructure() const { return iv_pScheduleStructure; }

  // Segment size of the engine's storage.
  static constexpr unsigned int kSegmentSize = 4000;

  // Diagnostic recording.
  //
  // Whether a recording file is open.
  bool isRecordingDiagInfo() const { return iv_pDiagInfoRecordingFile != nullptr; }
  // Destination (empty), start time (null) and file (null) of the
  // recording; the values in parentheses while none runs.
  const IString& getDiagInfoRecordDest() const { return iv_strDiagInfoRecordDest; }
  const QelTime::Stamp& getDiagInfoRecordStart() const { return iv_tmDiagInfoRecordingStart; }
  IFile* getDiagInfoRecordingFile() const { return iv_pDiagInfoRecordingFile; }
  // Enters the recording state with the destination and the open file,
  // which the structure takes over; the start time is now (GMT). A
  // recording still running is ended in order first.
  void enableDiagInfoRecording(const char* szDestination, IFile* pFile);
  // Ends a running recording in order: a RECORD_END record, then stop.
  void disableDiagInfoRecording();
  // Closes the file of a running recording and leaves the recording state.
  void stopDiagInfoRecording();
  // Appends one record while a recording runs; false when none runs or the
  // append failed. A failure stops the recording (no end record) and is
  // reported: into pReport as 8 "DiagInfo recording failure" when given,
  // else as a host trace line.
  bool recordDiagInfo(uint32_t uRecordType, uint32_t uRecordSubType, const void* pData, uint32_t uDataLength,
                      QelPersistent::LoadReport* pReport = nullptr);
  // Writes a snapshot of the storage into a new file at the destination
  // (under the directory of recordings when fStartRecording, else of
  // snapshots); with fStartRecording the file stays open as the recording.
  // Failures are reported into pContext (8, "DiagInfo recording failure").
  void recordDiagInfoSnapshot(QelPCode::Interpreter::Context* pContext, const char* szDestination,
                              int fStartRecording);

 private:
  // Only createInstance makes one, so two never live at once.
  QelAdmStructure();
  // Ends a running recording in order, then deletes the manager, the
  // schedule structure and the storage.
  ~QelAdmStructure() override;
  void release();

  QelConfig::Manager* iv_pConfigManager = nullptr;
  QelPersistent::Storage* iv_pPersistentStorage = nullptr;
  QelSchStructure* iv_pScheduleStructure = nullptr;
  // Diagnostic recording: destination, open file, start (none while not recording).
  IString iv_strDiagInfoRecordDest;
  IFile* iv_pDiagInfoRecordingFile = nullptr;
  QelTime::Stamp iv_tmDiagInfoRecordingStart;
};

// The interpreter of administration procedures. Nothing in the engine makes
// one; a caller that runs administration procedures does, with a Context.
class QelAdmStructure::AdminInterpreter final : public QelPCode::Interpreter {
 public:
  class Context;
  typedef QelPCode::Interpreter::Context BaseContext;

  AdminInterpreter() = default;
  ~AdminInterpreter() = default;

  // Read action 0 (initial) or 1 (refresh): the manager reads the set of
  // the id at the location; 2: it recovers ('F': from the takeover file);
  // any other: nothing.
  void readConfiguration(BaseContext* pContext, const String& strConfigLocation, const String& strConfigId,
                         u32 uAction, u32 uActionArgs) override;
  // 1: the manager applies the pending read; otherwise it cancels it.
  void applyConfiguration(BaseContext* pContext, u32 uAction) override;
  // Nothing to do in this system.
  void reset(BaseContext* pContext) override;
  void startProcessing(BaseContext* pContext) override;
  void stopProcessing(BaseContext* pContext) override;
  // A snapshot file, no recording.
  void recordDiagInfoSnapshot(BaseContext* pContext, const String& strDestination) override;
  // A recording that starts with a snapshot; one running already: 8,
  // "Already in DiagInfo recording mode".
  void startDiagInfoRecording(BaseContext* pContext, const String& strDestination) override;
  // Ends the recording in order; none: 4, "Not in DiagInfo recording mode".
  void stopDiagInfoRecording(BaseContext* pContext) override;
  void enableQueueProcessing(BaseContext* pContext, u32 uQueueId) override;
  void disableQueueProcessing(BaseContext* pContext, u32 uQueueId) override;
};

// The administration view of an interpreter context; no state of its own.
class QelAdmStructure::AdminInterpreter::Context : public QelPCode::Interpreter::Context {
 public:
  explicit Context(AdminInterpreter* pInterpreter) : QelPCode::Interpreter::Context(pInterpreter) {}

  // Switches processing; nothing to switch in this system.
  void enableProcessing(int fEnable, int fSecond);
  // The structure's snapshot file at the destination, kept open as the
  // recording with fStartRecording.
  void recordDiagInfoSnapshot(const char* szDestination, int fStartRecording);
};

// The configuration manager's work item over the context of an
// administration procedure: reports and the read response go into the
// context's work item; each part is preprocessed with a fresh context of
// its type's interpreter and, at the apply, its "MAIN" runs on a temporary
// context of that interpreter (a structure part's evaluated with
// harvesting, its agent proxy messages sent). A part's own code comes back
// to the manager, which shows a failing part as a warning.
class QelAdmStructure::WorkItem : public QelConfig::ContextWorkItem {
 public:
  explicit WorkItem(QelPCode::Interpreter::Context* pContext);
  ~WorkItem() override;

  unsigned int processPart(int nPartType, QelConfig::PartMessage* pMessage) override;
  // The structure evaluated (with harvesting) on a fresh updater context
  // over the work item's input message.
  void evaluateStructure() override;
  // The part's data as a record while the structure records; a failed
  // append is reported into the work item.
  void recordDiagInfo(DiagRecordType type, const QelConfig::PartData* pData) override;

 protected:
  std::unique_ptr<QelPCode::Interpreter::Context> newPreprocessingContext(int nPartType) override;

 private:
  struct Interpreters;
  // A part's "MAIN" (may be null) on a temporary context; its return code.
  unsigned int processStructurePart(QelDataVector::InpMsg* pInpMsg, QelPCode::Procedure* pProcedure);
  unsigned int processSchedulerPart(QelDataVector::InpMsg* pInpMsg, QelPCode::Procedure* pProcedure);
  // A higher code of a temporary context shows as a warning in the work item.
  void raiseFrom(const QelPCode::Interpreter::Context& context);

  std::unique_ptr<Interpreters> iv_pInterpreters;
};
