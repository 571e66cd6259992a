// Byte order of update buffers and versions messages. A receiver converts
// a buffer or message of the other byte order in place, field by field,
// before reading it; only the 16-byte header form (version 2 or 3) is
// converted. Every length, offset and count is converted before it is used
// and bounded by its record and the buffer end.
#pragma once

#include <cstdint>

#include "update/RMUpdFormat.h"
#include "qz_cu_types.h"
#include "qz_rmf_export.h"
#include "rmf_version.h"

namespace RMF_NS {

struct RMVerData;

// Converts an update buffer in place. 0, or the offset of a record whose
// next_o is 0. A buffer that does not hold together (a record or field past
// its record or the buffer, a header length past bufLen) throws
// RMInternalError 2645-064, as does a version-1 buffer of the other byte
// order. bufLen is the number of readable bytes at pBuffer.
QZ_RMF_EXPORT int swapUpdByteOrder(RMVerData* pData, void* pBuffer, uint32_t bufLen);
// The reverse: a buffer in local order (16-byte header) to the other
// order, marked so; for a peer or a test that needs the foreign form.
QZ_RMF_EXPORT int swapUpdToOtherOrder(void* pBuffer, uint32_t bufLen);
// Converts a versions message of msgLen readable bytes in place; a bad one
// throws as above.
QZ_RMF_EXPORT void swapVerMsgByteOrder(kelvo_rmf::RMVersionInfo* pMsg, uint32_t msgLen);
// Converts count packed values at *ppIn (advanced past them), not past pEnd.
QZ_RMF_EXPORT void swapPackedValues(char** ppIn, const char* pEnd, const qz_data_type_t* pTypes, uint32_t count);
QZ_RMF_EXPORT void swapRH(qz_resource_handle_t* pRH);

// Checks that a buffer in local byte order holds together: the header,
// every next_o, len_sd, payload length, nam_ofs and count within its record
// and the buffer; RMInternalError 2645-064 otherwise.
QZ_RMF_EXPORT void checkUpdBuffer(const void* pBuffer, uint32_t bufLen);

}  // namespace RMF_NS
