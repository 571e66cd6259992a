// 10,000 change-resource records of 10 mixed attributes (integers, a double,
// two strings, a binary, a handle, an integer array, a string array and a
// structured data value): packed into an update buffer, converted to the
// other byte order and back, and unpacked (checked, read and freed), beside
// memcpy of the same bytes. Counter: bytes per second of the buffer.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "update/RMUpdByteOrder.h"
#include "update/RMUpdRecords.h"
#include "update/RMVerUpd.h"

namespace {

// A class definition with the fields used here; the others zero.
inline kelvo_rmf::RMClassDef classDef(const char* name, const kelvo_rmf::RMPersAttrDefs* pCls, uint32_t nCls,
                                      const kelvo_rmf::RMDynAttrDefs* pDynCls, uint32_t nDynCls,
                                      const kelvo_rmf::RMPersAttrDefs* pRes, uint32_t nRes) {
  // Value-initialisation zeroes the fields not set below, so a class built here has no dynamic
  // resource attributes or other extras unless they are added to this list.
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

using namespace kelvo_rmf3v;

// The record number also goes into a 32-bit word of each handle, so this count must fit there.
constexpr int kRecords = 10000;

kelvo_rmf::RMPersAttrDefs gResAttrs[] = {{"Name", QZ_CHAR_PTR, nullptr, nullptr, 0, 0, {}}};
RMClassDef gClass = classDef("Kv.A", nullptr, 0, nullptr, 0, gResAttrs, 1);
char gResName[] = "/Kv/A/Resources";

// The attributes hold pointers into this object (bin and rh) and d points at obj, so a Fixture
// must stay where it was built. A copy would still refer to the first one and would free the same
// blocks a second time.
struct Fixture {
  RMVuObjectInt obj{};
  RMVerData d{};
  // A 4-byte length followed by 24 data bytes; the alignment lets the address be used as a
  // qz_binary_t pointer.
  alignas(8) unsigned char bin[4 + 24];
  qz_resource_handle_t rh{0x00020000, {{1, 2, 3, 4}}};
  qz_array_t* ints;
  qz_array_t* strs;
  qz_structured_data_t* sd;
  rm_attribute_value_t attrs[10];

  Fixture() {
    obj.type = 0xff;
    obj.object_id = 2;
    obj.cls.pDef = &gClass;
    obj.cls.pResTableName = gResName;
    d.pItsObjects = &obj;
    d.itsNumObjects = 1;
    d.itsNumCtlObjects = 1;
    // Taken from calloc because the destructor releases it with free.
    d.pItsUpdObj = static_cast<kelvo_rmf::RMUpdObjs*>(calloc(1, 8));
    d.itsUpdBuf.update_v = 3;
    uint32_t blen = 24;
    // The length is copied in as bytes in the machine's own order, ahead of the payload.
    memcpy(bin, &blen, 4);
    memset(bin + 4, 0xab, 24);
    // The array type already contains one element, so four elements need room for three more.
    ints = static_cast<qz_array_t*>(calloc(1, sizeof(qz_array_t) + 3 * sizeof(qz_value_t)));
    ints->element_count = 4;
    for (int i = 0; i < 4; ++i) ints->elements[i].val_int32 = i * 7;
    strs = static_cast<qz_array_t*>(calloc(1, sizeof(qz_array_t) + sizeof(qz_value_t)));
    strs->element_count = 2;
    strs->elements[0].ptr_char = const_cast<char*>("node-one.example");
    strs->elements[1].ptr_char = const_cast<char*>("node-two");
    // Same sizing as the arrays: one element is inside the structure and the second is added
    // behind it.
    sd = static_cast<qz_structured_data_t*>(calloc(1, sizeof(qz_structured_data_t) + sizeof(qz_sd_element_t)));
    sd->element_count = 2;
    sd->elements[0].data_type = QZ_CHAR_PTR;
    sd->elements[0].value.ptr_char = const_cast<char*>("field");
    sd->elements[1].data_type = QZ_UINT64;
    sd->elements[1].value.val_uint64 = 0x123456789abcull;
    // Clears the unused bytes of each value too, so a 4-byte integer does not leave stray bytes in
    // its union.
    memset(attrs, 0, sizeof attrs);
    // Gives the attribute its index as id and sets the type; the value is assigned separately and
    // must match that type.
    auto set = [&](int i, qz_data_type_t t) {
      attrs[i].rm_attribute_id = i;
      attrs[i].rm_data_type = t;
    };
    set(0, QZ_INT32);
    attrs[0].rm_value.val_int32 = -5;
    set(1, QZ_UINT64);
    attrs[1].rm_value.val_uint64 = 0x1122334455667788ull;
    set(2, QZ_FLOAT64);
    attrs[2].rm_value.val_float64 = 3.25;
    set(3, QZ_CHAR_PTR);
    attrs[3].rm_value.ptr_char = const_cast<char*>("resource-0001");
    set(4, QZ_CHAR_PTR);
    attrs[4].rm_value.ptr_char = const_cast<char*>("a longer description of the resource, 48 chars");
    set(5, QZ_BINARY_PTR);
    attrs[5].rm_value.ptr_binary = reinterpret_cast<qz_binary_t*>(bin);
    set(6, QZ_RSRC_HANDLE_PTR);
    attrs[6].rm_value.ptr_rsrc_handle = &rh;
    set(7, QZ_INT32_ARRAY);
    attrs[7].rm_value.ptr_array = ints;
    set(8, QZ_CHAR_PTR_ARRAY);
    attrs[8].rm_value.ptr_array = strs;
    set(9, QZ_SD_PTR);
    attrs[9].rm_value.ptr_sd = sd;
  }
  ~Fixture() {
    // Null if pack never ran, which free accepts.
    free(d.itsUpdBuf.update_p);
    free(d.pItsUpdObj);
    free(ints);
    free(strs);
    free(sd);
  }
  // The first call starts at offset 0 with no buffer. Later calls go back to offset 16, keeping
  // the first 16 bytes and overwriting the records in the buffer already there, so repeated
  // packing does not make it grow.
  void pack() {
    d.itsUpdBuf.update_o = d.itsUpdBuf.update_p == nullptr ? 0 : 16;
    for (int i = 0; i < kRecords; ++i) {
      // Changes the last word of the handle so that the 10,000 records name different resources.
      rh.qz_id.qz_id[3] = uint32_t(i);
      buildResReqV3(&d, 10, 2, &rh, attrs, 10, nullptr);
    }
    // The header address is read after the loop because the buffer does not exist before the first
    // record is built. Both lengths receive the final offset, which is known only now.
    auto* h = reinterpret_cast<kelvo_rmf::RMExtHdr*>(d.itsUpdBuf.update_p);
    h->length = h->len_v2 = d.itsUpdBuf.update_o;
  }
  uint32_t size() const { return d.itsUpdBuf.update_o; }
};

void BM_Pack(benchmark::State& state) {
  Fixture f;
  // An untimed first pass creates the buffer, so the timed passes measure packing into existing
  // memory.
  f.pack();
  for (auto _ : state) {
    f.pack();
    benchmark::DoNotOptimize(f.d.itsUpdBuf.update_p);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * f.size());
  state.counters["buffer_bytes"] = f.size();
}

// Each iteration converts once: to the other order, then back, alternately.
void BM_Swap(benchmark::State& state) {
  Fixture f;
  f.pack();
  bool local = true;
  for (auto _ : state) {
    // The direction must follow the buffer's present order. Iterations 1, 3 and 5 convert away
    // from the local order, and 2, 4 and 6 convert back.
    if (local) swapUpdToOtherOrder(f.d.itsUpdBuf.update_p, f.size());
    else swapUpdByteOrder(&f.d, f.d.itsUpdBuf.update_p, f.size());
    local = !local;
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * f.size());
}

void BM_Unpack(benchmark::State& state) {
  Fixture f;
  f.pack();
  for (auto _ : state) {
    unpackBuffer(&f.d, f.d.itsUpdBuf.update_p, f.size());
    // Releasing the list is part of the measured time.
    freeUnpackedUpdates(f.d.pItsUnpkdUpdHead);
    // Both ends are cleared because they still point at freed entries, which the next unpack would
    // otherwise find.
    f.d.pItsUnpkdUpdHead = f.d.pItsUnpkdUpdTail = nullptr;
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * f.size());
}

void BM_Memcpy(benchmark::State& state) {
  Fixture f;
  f.pack();
  // Allocated before the loop so that only the copy is timed.
  std::vector<char> dst(f.size());
  for (auto _ : state) {
    memcpy(dst.data(), f.d.itsUpdBuf.update_p, f.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * f.size());
}

BENCHMARK(BM_Memcpy)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Pack)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Swap)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Unpack)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
