// Fuzz target: arbitrary bytes against the scanner's templates. The first
// octet picks a template, the rest is the data (copied, since joining an
// indefinite value rewrites it). An element the scanner accepted whole is
// also given to the helpers that trust a checked header.
#include <stdint.h>
#include <string.h>

#include <vector>

#include "FyraAsn1.h"
#include "FyraKeys.h"

namespace {

const char* const kTemplates[] = {
    "30(02[0]02[1])",
    "30(06[0]X[1+])",
    "30(30(06[0]X[1+])03(00*[2]))",
    "30(02[4]30(06[0]X[1+])04[2]A0?[3])",
    "30(02[0]02[1]02[2]02[3]02[4]02[5]02[6]02[7]02[8])",
    "30(30(A0?:02:30:30:30:30:30[0+]A1?:A2?:A3?:)30:03:)",
    "30(30(02[1]30:30[0+]A0:)30:03:)",
    "30@[0](X@[1+]*[2])",
    "24@[0](*[1])",
    "X@[0+]*[1]",
    "31(X?[0]30?[1](06[2]X[3+])*[4])",
    "X[0]",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 65536) return 0;
  const char* format = kTemplates[data[0] % (sizeof kTemplates / sizeof kTemplates[0])];
  std::vector<uint8_t> buf(data + 1, data + size);
  buf.push_back(0);  // keeps data() valid for an empty input; not scanned
  const int32_t len = static_cast<int32_t>(size - 1);
  Fyra_asn1_item items[10] = {};
  Fyra_asn1_scan(format, buf.data(), len, items);

  std::vector<uint8_t> copy(data + 1, data + size);
  copy.push_back(0);
  Fyra_asn1_item whole[2] = {};
  if (Fyra_asn1_scan("X[0+]*[1]", copy.data(), len, whole) >= 0) {
    uint8_t* element = whole[0].data;
    if (element[0] == 0x17 || element[0] == 0x18) {
      Fyra_time t;
      asn1_parseTime(element, &t);
    }
    if (element[0] == 0x31 || element[0] == 0x30) {
      static const uint8_t oid[] = {0x06, 0x03, 0x55, 0x04, 0x03};
      uint8_t* out = nullptr;
      Fyra_asn1_findAttribute(element, oid, 0, &out);
      Fyra_asn1_findAttribute(element, oid, -1, &out);
    }
    if (element[1] < 0x80) {
      asn1_oidcrc(element);
      asn1_cntElements(element + 2, element + 2 + element[1]);
    }
  }
  std::vector<uint8_t> material(data + 1, data + size);
  material.push_back(0);
  Fyra_key_material m[8];
  Fyra_key_decodeMaterial(material.data(), len, m);
  return 0;
}
