// Feeds update buffers and versions messages from any node to the byte-order
// converter and the record reader.
//
// Input: one selector byte, then the bytes. Selector bit 0 clear: an update
// buffer, converted (or checked) and then unpacked against an object set of
// a table (id 1), a resource class (id 2) and a file (id 3); bit 0 set: a
// versions message. The bytes are copied into an allocation of exactly their
// size, 4-byte aligned as buffers are.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "errors/RMExceptions.h"
#include "update/RMUpdByteOrder.h"
#include "update/RMUpdRecords.h"
#include "update/RMVerUpd.h"

using namespace kelvo_rmf3v;

namespace {

// A class definition with the fields used here; the others zero.
inline kelvo_rmf::RMClassDef classDef(const char* name, const kelvo_rmf::RMPersAttrDefs* pCls, uint32_t nCls,
                                      const kelvo_rmf::RMDynAttrDefs* pDynCls, uint32_t nDynCls,
                                      const kelvo_rmf::RMPersAttrDefs* pRes, uint32_t nRes) {
  kelvo_rmf::RMClassDef d{};
  d.pClassName = name;
  d.pPersClassAttrs = pCls;
  d.persClassAttrCount = nCls;
  d.pDynClassAttrs = pDynCls;
  d.dynClassAttrCount = nDynCls;
  d.pPersResAttrs = pRes;
  d.persResAttrCount = nRes;
  return d;
}

kelvo_rmf::RMPersAttrDefs clsAttrs[] = {{"Variety", QZ_UINT32, nullptr, nullptr, 0, 0x1000, {}},
                                        {"Note", QZ_CHAR_PTR, nullptr, nullptr, 0, 0, {}}};
kelvo_rmf::RMPersAttrDefs resAttrs[] = {{"Name", QZ_CHAR_PTR, nullptr, nullptr, 0, 0, {}},
                                        {"ResourceHandle", QZ_RSRC_HANDLE_PTR, nullptr, nullptr, 0, 0, {}},
                                        {"Count", QZ_INT32, nullptr, nullptr, 0, 0, {}}};
RMClassDef gClassDef = classDef("Kv.A", clsAttrs, 2, nullptr, 0, resAttrs, 3);
char tablePath[] = "/T", clsName[] = "/Kv/A/Class", resName[] = "/Kv/A/Resources", filePath[] = "/f";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  uint8_t sel = data[0];
  uint32_t len = uint32_t(size - 1);
  char* buf = static_cast<char*>(malloc(len == 0 ? 1 : len));
  if (len != 0) memcpy(buf, data + 1, len);
  try {
    if ((sel & 1) == 0) {
      RMVuObjectInt objs[3] = {};
      objs[0].type = 2;
      objs[0].object_id = 1;
      objs[0].table.pPath = tablePath;
      objs[1].type = 0xff;
      objs[1].object_id = 2;
      objs[1].cls.pDef = &gClassDef;
      objs[1].cls.pClsTableName = clsName;
      objs[1].cls.clsObjNdx = 1;
      objs[1].cls.pResTableName = resName;
      objs[1].cls.resObjNdx = 2;
      objs[2].type = 1;
      objs[2].object_id = 3;
      objs[2].file.objNdx = 3;
      objs[2].file.pPath = filePath;
      RMVerData d = {};
      d.pItsObjects = objs;
      d.itsNumObjects = 3;
      d.itsNumCtlObjects = 4;
      try {
        if (swapUpdByteOrder(&d, buf, len) == 0) unpackBuffer(&d, buf, len);
      } catch (...) {
        freeUnpackedUpdates(d.pItsUnpkdUpdHead);
        throw;
      }
      freeUnpackedUpdates(d.pItsUnpkdUpdHead);
    } else {
      swapVerMsgByteOrder(reinterpret_cast<kelvo_rmf::RMVersionInfo*>(buf), len);
    }
  } catch (const kelvo_base::CErrorException&) {
    // refused
  }
  free(buf);
  return 0;
}
