// Update records: the writers that append records to an update buffer and
// the reader that turns a record back into an unpacked update.
//
// Values are packed 4-byte aligned without their data type (the column,
// attribute or element gives it). Row and resource lengths are written
// from the size estimates, so a reader steps by the length fields. The
// reader bounds every length, offset and count by its record and refuses a
// bad record with RMInternalError 2645-064; unpacked strings, binaries and
// handles point into the buffer (8-byte qz_value_t slots), arrays and
// structured data are allocated.
#pragma once

#include <cstdint>

#include "update/RMUpdFormat.h"
#include "update/RMVerUpd.h"
#include "qz_cu_types.h"
#include "qz_rmf_export.h"
#include "rm_api.h"
#include "rmf_version.h"

namespace RMF_NS {

struct UnpackedUpdate {
  UnpackedUpdate* pNext;
  uint16_t type;   // record kind, or RMUPD_V1_* / RMUPD_REP_CLASS_TABLE
  uint16_t flags;  // 0 when unpacked
  kelvo_rmf::RMUpdHdr* pUpdHdr;
  qz_structured_data_t* pOptions;  // null without caller options
  RMVuObjectInt* pObjInfo;         // null when this node lacks the object
  union {
    struct {
      qz_resource_handle_t* pRH;
      rm_attribute_value_t* pAttrs;
      uint32_t numAttrs;
    } chgResource;  // 8, 10, 0x80, 0x82
    struct {
      qz_resource_handle_t* pRH;
    } delResource;  // 9, 0x81
    struct {
      char* pClsName;
      rm_attribute_value_t* pAttrs;
      uint32_t numAttrs;
    } chgClass;  // 11, 0x83
    struct {
      char** pColumnNames;
      qz_value_t* pValues;
      qz_value_t** ppValues;
      qz_data_type_t* pTypes;
      uint32_t numValues;  // the key or row index is entry numValues
    } chgRow;  // 3, 4, 5
    struct {
      char* pSelectString;
    } delRows;  // 6
    struct {
      void* pData;
      uint32_t length;
    } repFile;  // 1
  };
};

// Grows the buffer so that needed bytes fit at the write offset (in steps
// of 4096) and, while it holds no record, brings the header form in line
// with update_v. RMOperError ("getSpace", "realloc"); the buffer is then
// unchanged. Result 0.
QZ_RMF_EXPORT int getSpace(kelvo_rmf::RMUpdBufInfo* pBuf, uint32_t needed);

// Size estimates (never below the packed length) and packing.
QZ_RMF_EXPORT uint32_t sizePackedValue(qz_data_type_t type, const qz_value_t* pValue);
QZ_RMF_EXPORT uint32_t sizePackedValues(qz_value_t* const* ppValues, const qz_data_type_t* pTypes, uint32_t count);
QZ_RMF_EXPORT void packValue(char** ppOut, qz_data_type_t type, const qz_value_t* pValue);
QZ_RMF_EXPORT void packValues(char** ppOut, qz_value_t* const* ppValues, const qz_data_type_t* pTypes, uint32_t count);
// Options area length: the options plus numExtra leading elements, given
// as (int data type, const qz_value_t* value) pairs.
QZ_RMF_EXPORT uint32_t sizeOptions(const qz_structured_data_t* pOptions, uint32_t numExtra, ...);
QZ_RMF_EXPORT void packOptions(char** ppOut, const qz_structured_data_t* pOptions, uint32_t numExtra, ...);
QZ_RMF_EXPORT void packRow(kelvo_rmf::RMUpdBufInfo* pBuf, qz_value_t* const* ppValues, const qz_data_type_t* pTypes,
                           uint32_t count);
QZ_RMF_EXPORT uint32_t sizeAttrs(const rm_attribute_value_t* pAttrs, uint32_t count);
QZ_RMF_EXPORT void packResAttrsV1(kelvo_rmf::RMUpdBufInfo* pBuf, const rm_attribute_value_t* pAttrs, uint32_t count);
QZ_RMF_EXPORT void packResAttrsV3(kelvo_rmf::RMUpdBufInfo* pBuf, const qz_resource_handle_t* pRH,
                                  const rm_attribute_value_t* pAttrs, uint32_t count);

// Record writers. Those without a buffer write into the recording buffer
// and mark the slot. A table or class beyond the 16-bit limits of the
// format (rows, columns, attributes, names area) is refused with
// RMInternalError 2645-064; nothing is ever cut. Whatever fails, the
// buffer keeps complete records only.
// kind 3, 4 (keyType and pKey) or 5 (rowIndex).
QZ_RMF_EXPORT void buildRowReqV1(RMVerData* pData, uint32_t kind, uint32_t objectId, char* const* pNames,
                                 qz_value_t* const* ppValues, const qz_data_type_t* pTypes, int count,
                                 const qz_structured_data_t* pOptions, qz_data_type_t keyType = QZ_UNKNOWN,
                                 const qz_value_t* pKey = nullptr, uint32_t rowIndex = 0);
// kind 3, 4 or 5 (objectId with 0x10000 for 5).
QZ_RMF_EXPORT void buildResReqV1(RMVerData* pData, uint32_t kind, uint32_t objectId, const qz_resource_handle_t* pRH,
                                 const rm_attribute_value_t* pAttrs, uint32_t count,
                                 const qz_structured_data_t* pOptions);
// kind 8, 10 or 11 (objectId with 0x10000 for 11).
QZ_RMF_EXPORT void buildResReqV3(RMVerData* pData, uint32_t kind, uint32_t objectId, const qz_resource_handle_t* pRH,
                                 const rm_attribute_value_t* pAttrs, uint32_t count,
                                 const qz_structured_data_t* pOptions);
QZ_RMF_EXPORT void buildRepFileReq(RMVerData* pData, kelvo_rmf::RMUpdBufInfo* pBuf, uint32_t objectId,
                                   const char* pFileName, const qz_structured_data_t* pOptions);
QZ_RMF_EXPORT void buildRepTableReq(RMVerData* pData, kelvo_rmf::RMUpdBufInfo* pBuf, uint32_t objectId,
                                    const char* pTableName, kelvo_rmf::RMTree* pTree,
                                    const qz_structured_data_t* pOptions);
QZ_RMF_EXPORT void buildRepClassReq(RMVerData* pData, kelvo_rmf::RMUpdBufInfo* pBuf, uint32_t slotId,
                                    kelvo_rmf::RMTree* pTree, const qz_structured_data_t* pOptions);

// Reader. The record's next_o must lie within the buffer (checkUpdBuffer
// or the walk of unpackBuffer sees to it); everything inside is bounded by
// next_o. *ppOut is null for kinds 0, 12 and above 13, else the update,
// appended to the data block's list.
QZ_RMF_EXPORT void unpackCommon(RMVerData* pData, kelvo_rmf::RMUpdHdr* pRecord, UnpackedUpdate** ppOut);
// Reads count values from *ppIn, which must not pass pEnd.
QZ_RMF_EXPORT void unpackValues(char** ppIn, const char* pEnd, qz_value_t* pValues, const qz_data_type_t* pTypes,
                                uint32_t count);
QZ_RMF_EXPORT void unpackFields(RMVerData* pData, UnpackedUpdate* pUpd);
QZ_RMF_EXPORT void unpackAttrValuesV1(UnpackedUpdate* pUpd, kelvo_rmf::RMUpdHdr* pRecord, int classFlag);
QZ_RMF_EXPORT void unpackAttrValuesV3(UnpackedUpdate* pUpd, kelvo_rmf::RMUpdHdr* pRecord, int classFlag);
// Checks a buffer in local byte order (checkUpdBuffer: its header length
// within bufLen) and unpacks and completes every record onto the data
// block's list; on a failure the whole list is freed and emptied. With a
// null data block each update is completed and freed at once.
QZ_RMF_EXPORT void unpackBuffer(RMVerData* pData, void* pBuffer, uint32_t bufLen);

QZ_RMF_EXPORT void freeUnpackedValues(qz_value_t* pValues, const qz_data_type_t* pTypes, uint32_t count);
QZ_RMF_EXPORT void freeUnpackedAttrValues(rm_attribute_value_t* pAttrs, uint32_t count);
QZ_RMF_EXPORT void freeUnpackedUpdates(UnpackedUpdate* pList);

}  // namespace RMF_NS
