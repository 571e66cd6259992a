// Qel_ZANDU: the engine object. Its base brings up the p-code preprocessor,
// executive and dumper, then the global structures of the engine (the
// administration structure, then the resource structure, with usage tracking
// switched on for the resource structure's dictionary) and takes them down
// again in reverse; the engine object itself owns the request
// partition, which holds the transient data of every work item and lives as
// long as the engine object.
//
// Members are built in declaration order and destroyed in reverse, so the
// request partition goes before the structures of the base. Before either
// goes (and before a re-initialisation), a pending configuration read is
// thrown away: its parts' messages hold texts and procedures of both the
// request partition and the Structure partition.
#ifndef QEL_ZANDU_H
#define QEL_ZANDU_H

#include <stdint.h>

#include "base/IBoolean.h"
#include "qel_export.h"
#include "memory/QelPart.h"
#include "pcode/qelpcode_updater.h"

class IFile;
class IString;
class QelResource;
class Qel_ZANDU;

// Persistent state, binder controls, trace levels, queries: the host
// interface's types and exported functions.
QEL_C_BEGIN
// The engine's signed 32-bit integer of return codes, levels and numbers.
typedef int32_t Qel_Int;
// Requests and votes as the host holds them.
typedef void* QelRequest;
typedef void* QelVote;
// One history message: its history's token, begin date and time, end date
// and time, footprint (null for none), the message and the caller's
// parameter; 0 stops the walk.
typedef int (*QelHistoryMsgFunc)(uint32_t uToken, uint32_t uBegDate, uint32_t uBegTime, uint32_t uEndDate,
                                 uint32_t uEndTime, const char* szFootprint, const char* szMessage, void* pParam);
// One resource of the selection; 0 stops the walk.
typedef int (*QelSelectedResourceFunc)(QelResource* pResource, void* pParam);
typedef int (*QelRelationshipPartnerFunc)(const char* szRelName, const char* szPartnerName, void* pParam);
typedef int (*QelVariableFunc)(const char* szName, uint32_t uNumber, const char* szText, void* pParam);
typedef int (*QelRequestFunc)(QelRequest request, void* pParam);
typedef int (*QelVoteFunc)(QelVote vote, void* pParam);

// The exported functions. Each passes its arguments to the engine object's
// operation (or to the model) and returns its result; the engine owns every
// object and text handed out.
QEL_EXPORT Qel_Int QELsimulationInitLoad(Qel_ZANDU* _zandu, IString& strConfigSet, IString& strConfigLevel,
                                         IString& strConfigVersion, IString& strConfigLocation,
                                         IFile* pSnapshotImageFile, int* pfPlaybackInfoAvail);
QEL_EXPORT Qel_Int QELsimulationLoad(Qel_ZANDU* _zandu);
QEL_EXPORT Qel_Int QELsimulationRestore(Qel_ZANDU* _zandu);
QEL_EXPORT Qel_Int QELsimulationPersistencyCompletion(Qel_ZANDU* _zandu);
QEL_EXPORT Qel_Int QELsimulationRecordSnapshot(Qel_ZANDU* _zandu, IFile* pImageFile);
QEL_EXPORT void QELsetCodeLevel(Qel_ZANDU* _zandu, Qel_Int codeLevel);
QEL_EXPORT void QELsetTraceLevel(Qel_ZANDU* _zandu, Qel_Int traceLevel);
QEL_EXPORT Qel_Int QELnewBinderImplementation(Qel_ZANDU* _zandu);
QEL_EXPORT void* QELgetLastBinderResults(Qel_ZANDU* _zandu);
QEL_EXPORT IString* QELgetLastBinderLog(Qel_ZANDU* _zandu);
QEL_EXPORT void QELresetLoopProtection(Qel_ZANDU* _zandu);
QEL_EXPORT void QELsetSuspendResetLoopProtection(Qel_ZANDU* _zandu, int _suspend);
QEL_EXPORT void* QELsaveBindLoopProtectionData(Qel_ZANDU* _zandu);
QEL_EXPORT void QELrestoreBindLoopProtectionData(Qel_ZANDU* _zandu, void* _saveList);
QEL_EXPORT int QELforEachGlobalHistoryMsg(Qel_ZANDU* _zandu, QelHistoryMsgFunc callback, void* pParam);
QEL_EXPORT int QELforEachSelectedResource(Qel_ZANDU* _zandu, QelSelectedResourceFunc callback, void* pParam);
QEL_EXPORT intptr_t QELgetConfigPointerValue(Qel_ZANDU* _zandu);

// Requests and votes handed out by QELforEachRequest and QELforEachVote.
QEL_EXPORT const IString& QELRequestGetType(QelRequest _request);
QEL_EXPORT const char* QELRequestGetSource(QelRequest _request);
QEL_EXPORT Qel_Int QELRequestGetOrderId(QelRequest _request);
QEL_EXPORT Qel_Int QELRequestGetPriority(QelRequest _request);
QEL_EXPORT bool QELRequestIsLocked(QelRequest _request);
QEL_EXPORT const IString& QELVoteGetType(QelVote _vote);
QEL_EXPORT const char* QELVoteGetSource(QelVote _vote);
QEL_EXPORT const char* QELVoteGetOwnerResource(QelVote _vote);
QEL_EXPORT Qel_Int QELVoteGetOrderId(QelVote _vote);
QEL_EXPORT Qel_Int QELVoteGetPriority(QelVote _vote);
QEL_EXPORT bool QELVoteIsWinning(QelVote _vote, QelResource* _res);

// Resources. A variable number is a 32-bit word: it is set from the low 32
// bits of int_val and read back sign-extended.
QEL_EXPORT QelResource* QELfindResource(Qel_ZANDU* _zandu, const char* res_name);
QEL_EXPORT const char* QelResourceGetName(QelResource* _res);
QEL_EXPORT void QELResourceSetVar(QelResource* _res, const char* var_name, long int_val, const char* str_val);
QEL_EXPORT void QELResourceSetVarInt(QelResource* _res, const char* var_name, long int_val);
QEL_EXPORT long QELResourceGetVarInt(QelResource* _res, const char* var_name);
QEL_EXPORT const char* QELResourceGetVarStr(QelResource* _res, const char* var_name);
QEL_EXPORT void QELResourceRecordVariableHistory(QelResource* _res, const char* var_name);
QEL_EXPORT void QELResourceForEachRelationshipPartner(QelResource* _res, long direction,
                                                      QelRelationshipPartnerFunc callback, void* pContext);
QEL_EXPORT void QELResourceForEachVariable(QelResource* _res, QelVariableFunc callback, void* pContext);
QEL_EXPORT IBoolean QELforEachRequest(QelResource* _res, QelRequestFunc callback, void* pContext);
QEL_EXPORT IBoolean QELforEachVote(QelResource* _res, QelVoteFunc callback, void* pContext);
QEL_EXPORT IBoolean QELResourceForEachHistoryMsg(QelResource* _res, QelHistoryMsgFunc callback, void* pContext);
QEL_EXPORT IBoolean QELforEachResourceHistoryMsg(QelResource* _res, QelHistoryMsgFunc callback, void* pContext);
QEL_C_END

class Qel_ZANDU_Base {
 public:
  // Sets up the p-code preprocessor, executive and dumper, creates the
  // administration structure, then the resource structure, then switches
  // usage tracking on for the Structure partition's dictionary.
  Qel_ZANDU_Base();
  Qel_ZANDU_Base(const Qel_ZANDU_Base&) = delete;
  Qel_ZANDU_Base& operator=(const Qel_ZANDU_Base&) = delete;

 protected:
  // Destroys the resource structure, then the administration structure,
  // then the dumper, the executive and the preprocessor.
  ~Qel_ZANDU_Base();
};

class Qel_ZANDU : public Qel_ZANDU_Base {
 public:
  // The base's structures, then the request partition.
  Qel_ZANDU();
  Qel_ZANDU(const Qel_ZANDU&) = delete;
  Qel_ZANDU& operator=(const Qel_ZANDU&) = delete;
  // Throws a pending configuration read away (nothing saved), then the
  // request partition goes, then the base's structures.
  ~Qel_ZANDU();

  // Throws a pending configuration read away, recreates the resource
  // structure, then the administration structure, and switches usage
  // tracking on for the new Structure partition's dictionary.
  void reinit();

  // The request partition that every work item uses.
  QelPart::Request& getRequestPart() { return iv_requestPart; }

 private:
  QelPart::Request iv_requestPart;

 public:
  // Persistent state, binder controls, trace levels, queries
  //
  // The engine context: the work items' and direct instructions' context,
  // on which the persistent state reports too.
  typedef QelStructure::UpdaterInterpreter::Context Context;
  Context* getContext() { return &iv_context; }

  // The persistent state of the administration structure's storage. Each
  // answers the worst code recorded on the engine context so far (a load
  // that failed, a commit or snapshot that could not be written: 8); the
  // code stays there for the next direct instruction or end of a work item.
  //
  // Opens the state (the snapshot file's, else the storage's media) and
  // reads its descriptor; on success the four strings take its texts and
  // *pfPlaybackInfoAvail, when given, its playback flag.
  Qel_Int simulationInitLoad(IString& strConfigSet, IString& strConfigLevel, IString& strConfigVersion,
                             IString& strConfigLocation, IFile* pSnapshotImageFile, int* pfPlaybackInfoAvail);
  // The segment map, the segment images and the stores' data.
  Qel_Int simulationLoad();
  // The engine objects from the loaded images; the images are let go.
  Qel_Int simulationRestore();
  // Writes and commits the changed images, then drops the obsolete ones.
  Qel_Int simulationPersistencyCompletion();
  // A snapshot of the state into the file (no recording mode).
  Qel_Int simulationRecordSnapshot(IFile* pImageFile);

  // Code and trace level words of the structure; the trace level goes to
  // the binder too.
  void setCodeLevel(Qel_Int nCodeLevel);
  void setTraceLevel(Qel_Int nTraceLevel);
  // 1 when bit 3 of the code level word is set, else 0.
  Qel_Int newBinderImplementation() const;
  // The last bind cycle's problem, or null; valid until the next cycle.
  void* getLastBinderResults() const;
  // The bind log of the binder memory; null only while there is none.
  IString* getLastBinderLog() const;

  // Bind loop protection. The reset empties the list only while bit 3 of
  // the code level word is clear. A saved list is the caller's until it is
  // handed back; restoring consumes it (null: nothing happens).
  void resetLoopProtection();
  void setSuspendResetLoopProtection(int fSuspend);
  void* saveBindLoopProtectionData();
  void restoreBindLoopProtectionData(void* pSaveList);

  // The history messages of no existing resource, histories in key order;
  // 1 when walked to the end, 0 when the callback stopped it.
  int forEachGlobalHistoryMsg(QelHistoryMsgFunc callback, void* pParam);
  // The engine context's resource selection, in its order; 1 or 0 as above.
  int forEachSelectedResource(QelSelectedResourceFunc callback, void* pParam);
  // The history messages of the resource (null: of no existing resource);
  // 1 or 0 as above.
  static int forEachHistoryMsg(const QelResource* pResource, QelHistoryMsgFunc callback, void* pParam);
  // The address of the current administration structure, as wide as a
  // pointer (0 while there is none).
  intptr_t getConfigPointerValue() const;

 private:
  // The interpreter of the engine context keeps no state.
  struct Interpreter : QelStructure::UpdaterInterpreter {};
  Interpreter iv_interpreter;
  Context iv_context{&iv_interpreter};
};

#endif
