// The update handlers of phase one and phase two: one apply, commit and
// abort handler per record kind, and what they share. Internal to the
// versioned update object.
#pragma once

#include <cstdint>

#include "update/RMUpdRecords.h"
#include "update/RMVerUpd.h"
#include "qz_rmf_export.h"
#include "rm_api.h"
#include "rmf_version.h"

namespace RMF_NS {

class RMRccp;
class RMRcp;

// The columns of one class or resource table row made from attribute
// values; one block, freed with free. The names and value pointers point
// into the class definition and the values.
struct RegInfo {
  const char** pColumnNames;
  qz_data_type_t* pTypes;
  qz_value_t** ppValues;
  uint32_t numValues;
};

// Dispatch by kind. Apply checks that the record addresses an object of
// the kind's type (RMInternalError 2645-064 otherwise) and passes every
// exception on; commit and abort pass on only the exceptions of the row
// kinds' hooks.
QZ_RMF_EXPORT void applyUpdate(RMVerUpd* pVu, UnpackedUpdate* pUpd, int merge);
// Checks a list of unpacked updates before any is applied: every record
// that this node holds the object of addresses an object of its kind's
// type, and every value it writes into a table has the type of the
// table's column of that name (a name the table lacks is dropped by the
// write, so it is not checked), the key of a change by key the type of
// the key column. RMInternalError 2645-064 otherwise.
QZ_RMF_EXPORT void checkUpdates(const UnpackedUpdate* pHead);
QZ_RMF_EXPORT void commitUpdate(RMVerUpd* pVu, UnpackedUpdate* pUpd);
QZ_RMF_EXPORT void abortUpdate(RMVerUpd* pVu, UnpackedUpdate* pUpd);

QZ_RMF_EXPORT void applyRepFile(RMVerUpd* pVu, UnpackedUpdate* pUpd);
QZ_RMF_EXPORT void applyRepTable(RMVerUpd* pVu, UnpackedUpdate* pUpd);
QZ_RMF_EXPORT void applyRepClass(RMVerUpd* pVu, UnpackedUpdate* pUpd, int merge);
QZ_RMF_EXPORT void applyNewResource(RMVerUpd* pVu, UnpackedUpdate* pUpd);
QZ_RMF_EXPORT void applyDelResource(RMVerUpd* pVu, UnpackedUpdate* pUpd);
QZ_RMF_EXPORT void applyChgResource(RMVerUpd* pVu, UnpackedUpdate* pUpd);
QZ_RMF_EXPORT void applyChgClass(RMVerUpd* pVu, UnpackedUpdate* pUpd);

// Attribute values to table columns (class attributes when classFlag).
QZ_RMF_EXPORT RegInfo* createRegInfo(const RMClassDef* pDef, rm_attribute_value_t* pValues, uint32_t count,
                                     int classFlag);
// Creates the resource control point of a new resource from its required
// attributes, reading those the values lack from the resource table.
QZ_RMF_EXPORT RMRcp* makeRcp(qz_resource_handle_t* pHandle, RMRccp* pRccp, const RMClassDef* pDef,
                             RMVuObjectInt* pObj, rm_attribute_value_t* pValues, uint32_t count);
// A versions record (at pRecord, recLen bytes): mode 0 sets the applied
// global version, mode 1 the applied versions of the listed slots.
// formatByte 1 is the version-1 layout. False when the record is too
// short for its count.
QZ_RMF_EXPORT bool applyNewVersions(RMVerUpd* pVu, const char* pRecord, uint32_t recLen, int mode,
                                    uint8_t formatByte);

// Test probe of control-file writes: called with 0 once the temporary
// file is open, 1 after it is written, 2 after it is flushed, 3 after the rename.
QZ_RMF_EXPORT extern void (*pRMCtlWriteProbe)(int step);
// Writes the control-file image through "<path>.tmp", fdatasync and
// rename; the descriptor then names the new file. RMOperError on failure,
// the old file unchanged.
QZ_RMF_EXPORT void writeControlFile(RMVerData* pData);

}  // namespace RMF_NS
