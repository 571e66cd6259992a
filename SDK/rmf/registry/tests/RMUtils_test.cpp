/*
 * Checks the helpers that size, copy, relocate, compare, build and trace typed values. A value is
 * an 8-byte slot that holds a scalar or a pointer to indirect data, and the tests follow such data
 * through its life: its size is computed, it is copied into a block with offsets in place of
 * pointers, the block is moved as bytes, and the pointers are rebuilt and compared with the
 * source. The builders supply most of the nested input, and each block they or the copy calls
 * return is released with one free. Tracing is checked through a capture object that reads back
 * the records.
 */
#include "registry/RMUtils.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "errors/RMExceptions.h"
#include "trace/RMTrace.h"
#include "trace_capture.h"

using namespace kelvo_rmf;

namespace {

// Works for every pointer type because the pointer members of the value share the same storage.
// The const is cast away, so callers rely on the helpers not writing through the source.
qz_value_t ptr(const void* p) {
  qz_value_t v;
  v.ptr_char = static_cast<char*>(const_cast<void*>(p));
  return v;
}

// Test-owned indirect data in 8-byte aligned storage.
struct Buf {
  // Zeroed storage matters to the tests: counts and lengths start at 0, and array elements that
  // are not set are null pointers.
  alignas(8) unsigned char b[256] = {};
  template <typename T>
  T* as() {
    return reinterpret_cast<T*>(b);
  }
};

TEST(RMUtils, SizesFollowTheSlotLayouts) {
  // A value slot, an array slot and a structured-data element value hold a pointer whole.
  static_assert(sizeof(qz_value_t) == 8 && sizeof(void*) <= sizeof(qz_value_t));
  static_assert(sizeof(qz_sd_element_t) == 16);
  qz_resource_handle_t h1{}, h2{};
  Buf handles;
  // Element 1 stays null. It keeps its 8-byte slot but adds no handle, which is why the expected
  // size has 2 * 20 and not 3 * 20.
  handles.as<qz_array_t>()->element_count = 3;
  handles.as<qz_array_t>()->elements[0].ptr_rsrc_handle = &h1;
  handles.as<qz_array_t>()->elements[2].ptr_rsrc_handle = &h2;
  Buf bin;
  // Alone this counts 4 bytes of length and 5 of data, 9 in all. Inside an array the same block is
  // rounded up to 12.
  bin.as<qz_binary_t>()->length = 5;
  Buf bins;
  bins.as<qz_array_t>()->element_count = 2;
  bins.as<qz_array_t>()->elements[1].ptr_binary = bin.as<qz_binary_t>();
  Buf nums;
  nums.as<qz_array_t>()->element_count = 4;
  // An empty string still takes one byte for its terminator, unlike a null one, which takes none.
  char s1[] = "abc", s2[] = "";
  Buf strs;
  strs.as<qz_array_t>()->element_count = 2;
  strs.as<qz_array_t>()->elements[0].ptr_char = s1;
  strs.as<qz_array_t>()->elements[1].ptr_char = s2;
  qz_value_t i32{};
  i32.val_int32 = 5;
  // The expected sizes cover only data outside the value slot itself, so scalars give 0, and so
  // does QZ_SBS_PTR even though its pointer is set.
  struct Case {
    qz_data_type_t type;
    qz_value_t value;
    size_t size;
  } cases[] = {
      {QZ_CHAR_PTR, ptr("abc"), 4},
      {QZ_CHAR_PTR, ptr(nullptr), 0},
      {QZ_INT32, i32, 0},
      {QZ_SBS_PTR, ptr("abc"), 0},
      {QZ_BINARY_PTR, ptr(bin.b), 9},
      {QZ_RSRC_HANDLE_PTR, ptr(&h1), 20},
      {QZ_RSRC_HANDLE_PTR_ARRAY, ptr(handles.b), 72},  // align4(8 + 3 * 8) + 2 * 20
      {QZ_BINARY_PTR_ARRAY, ptr(bins.b), 24 + 12},     // align4(8 + 2 * 8) + align4(5 + 4)
      {QZ_INT64_ARRAY, ptr(nums.b), 8 + 4 * 8},
      {QZ_CHAR_PTR_ARRAY, ptr(strs.b), 24 + 4 + 1},
  };
  for (const Case& c : cases) {
    qz_value_t v = c.value;
    EXPECT_EQ(RMSizeValue(c.type, &v), c.size) << c.type;
  }
  // The range starts inside out, with the highest address as minimum and null as maximum, so the
  // first block visited replaces both ends.
  RMAddrRange r{reinterpret_cast<const char*>(~uintptr_t(0)), nullptr};
  qz_value_t hv = ptr(handles.b);
  RMSizeValue(QZ_RSRC_HANDLE_PTR_ARRAY, &hv, &r);
  const char* lo = std::min({reinterpret_cast<const char*>(handles.b), reinterpret_cast<const char*>(&h1),
                             reinterpret_cast<const char*>(&h2)});
  EXPECT_EQ(r.minAddr, lo);
  // Only a lower bound is checked, because the order of these local objects in memory is not fixed
  // and another one may end higher than h2.
  EXPECT_GE(r.maxAddr, reinterpret_cast<const char*>(&h2) + 20);
}

TEST(RMUtils, StructuredDataCopiesIntoOneBlockAndRelocates) {
  Buf sdBuf;
  auto* sd = sdBuf.as<qz_structured_data_t>();
  sd->element_count = 2;
  sd->elements[0].data_type = QZ_INT32;
  sd->elements[0].value.val_int32 = -3;
  char ab[] = "ab";
  sd->elements[1].data_type = QZ_CHAR_PTR;
  sd->elements[1].value.ptr_char = ab;
  qz_value_t src = ptr(sd);
  // The count takes 8 bytes and two elements 2 * 16, which puts the string at 40. "ab" with its
  // terminator ends at 43, and rounding up to a multiple of 8 gives 48.
  ASSERT_EQ(RMSizeValue(QZ_SD_PTR, &src), 48u);

  alignas(8) char block[48];
  char* cur = block;
  qz_value_t rel;
  // With a base given, pointers are written as offsets from it. The structure is first in the
  // block, so its own offset is 0, and the cursor ends just past the last byte used.
  RMCopyValue(QZ_SD_PTR, &src, &rel, &cur, block);
  EXPECT_EQ(cur, block + 48);
  EXPECT_EQ(rel.val_int64, 0);
  auto* copy = reinterpret_cast<qz_structured_data_t*>(block);
  EXPECT_EQ(copy->elements[1].value.val_int64, 40);  // the string's offset
  EXPECT_STREQ(block + 40, "ab");

  // Moved as bytes, then rebuilt.
  alignas(8) char moved[48];
  memcpy(moved, block, sizeof moved);
  // Rebuilds the outer pointer and the nested ones against the new place of the bytes. An offset
  // left as it was would show up in the checks that follow.
  RMRelocValueRelToAbs(QZ_SD_PTR, &rel, moved);
  EXPECT_EQ(rel.ptr_char, moved);
  EXPECT_EQ(rel.ptr_sd->elements[1].value.ptr_char, moved + 40);
  EXPECT_EQ(RMCompareValue(QZ_SD_PTR, &src, &rel), 1);

  // In relative form -1 stands for a null pointer, since 0 is a valid offset: that of the first
  // item in the block.
  qz_value_t absent;
  absent.val_int64 = -1;
  RMRelocValueRelToAbs(QZ_CHAR_PTR, &absent, moved);
  EXPECT_EQ(absent.ptr_char, nullptr);

  // Empty forms.
  Buf emptyArr, emptySd;
  qz_value_t ea = ptr(emptyArr.b), es = ptr(emptySd.b), out;
  // Starts as a non-null pointer, so the null checked below must have been written by the copy.
  out.ptr_char = block;
  RMCopyValue(QZ_INT32_ARRAY, &ea, &out);
  EXPECT_EQ(out.ptr_char, nullptr);  // and nothing left allocated
  RMCopyValue(QZ_SD_PTR, &es, &out);
  // An empty structure, unlike an empty array, is copied as a real block with a count of 0, and
  // the caller has to free it.
  ASSERT_NE(out.ptr_sd, nullptr);
  EXPECT_EQ(out.ptr_sd->element_count, 0u);
  free(out.ptr_sd);
  EXPECT_EQ(RMCopyIndirectData(QZ_CHAR_PTR, nullptr), nullptr);
}

// A structured-data array with every kind of field, copied relative, moved,
// rebuilt and compared; then the same through the one-block copy.
TEST(RMUtils, NestedRelativeCopySurvivesAMove) {
  qz_resource_handle_t h{0x10002, {{1, 2, 3, 4}}};
  Buf bin;
  bin.as<qz_binary_t>()->length = 3;
  memcpy(bin.as<qz_binary_t>()->data, "xyz", 3);
  char name[] = "node1";
  // A null and an empty string side by side, which the copies must keep apart.
  qz_array_t* names = RMMakeArrayImm(QZ_CHAR_PTR, 3, name, nullptr, "");
  // Two structures of four fields each: the types are listed once, then the values of each
  // structure in turn. The integers are cast to 64 bits because variable arguments are read back
  // with exactly the width they were passed in.
  qz_array_t* sds = RMMakeSdArrayImm(2, 4, QZ_INT64, QZ_CHAR_PTR_ARRAY, QZ_BINARY_PTR, QZ_RSRC_HANDLE_PTR,
                                     uint64_t(1) << 40, names, bin.b, &h,  //
                                     uint64_t(7), nullptr, nullptr, &h);
  ASSERT_NE(sds, nullptr);
  ASSERT_EQ(sds->element_count, 2u);
  EXPECT_EQ(sds->elements[0].ptr_sd->elements[0].value.val_uint64, uint64_t(1) << 40);
  EXPECT_STREQ(sds->elements[0].ptr_sd->elements[1].value.ptr_array->elements[0].ptr_char, "node1");
  EXPECT_EQ(sds->elements[1].ptr_sd->elements[1].value.ptr_array, nullptr);

  qz_value_t src = ptr(sds);
  size_t size = RMSizeValue(QZ_SD_PTR_ARRAY, &src);
  // The 8 spare bytes leave room to round the start up to a multiple of 8, which moves it by 7
  // bytes at most.
  std::vector<char> a(size + 8), b(size + 8);
  char* base = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(a.data()) + 7) & ~uintptr_t(7));
  char* cur = base;
  qz_value_t rel;
  RMCopyValue(QZ_SD_PTR_ARRAY, &src, &rel, &cur, base);
  // The computed size is treated as an upper bound, so the copy may end below it but never beyond.
  EXPECT_LE(size_t(cur - base), size);
  char* dest = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(b.data()) + 7) & ~uintptr_t(7));
  memcpy(dest, base, size);
  RMRelocValueRelToAbs(QZ_SD_PTR_ARRAY, &rel, dest);
  EXPECT_EQ(RMCompareValue(QZ_SD_PTR_ARRAY, &src, &rel), 1);
  for (uint32_t k = 0; k < 2; ++k) {
    const char* p = reinterpret_cast<const char*>(rel.ptr_array->elements[k].ptr_sd);
    // Both structures must lie inside the moved block. A pointer into the source or the first copy
    // could still compare equal, as those are alive too.
    EXPECT_TRUE(p >= dest && p < dest + size);
  }

  qz_value_t whole;
  RMCopyValue(QZ_SD_PTR_ARRAY, &src, &whole);
  EXPECT_EQ(RMCompareValue(QZ_SD_PTR_ARRAY, &src, &whole), 1);
  // Changes the nested 7 to 8 in the copy alone, which shows both that the comparison goes down
  // into the structures and that the copy shares no data with the source.
  whole.ptr_array->elements[1].ptr_sd->elements[0].value.val_uint64 = 8;
  EXPECT_EQ(RMCompareValue(QZ_SD_PTR_ARRAY, &src, &whole), 0);
  free(whole.ptr_array);
  free(sds);
  free(names);
}

TEST(RMUtils, ComparesByType) {
  // Both have length 2 and differ just in the second byte, so comparing lengths alone would call
  // them equal.
  Buf b1, b2;
  b1.as<qz_binary_t>()->length = 2;
  b2.as<qz_binary_t>()->length = 2;
  b2.as<qz_binary_t>()->data[1] = 1;
  qz_resource_handle_t h1{1, {{1, 2, 3, 4}}}, h2 = h1, h3 = h1;
  h3.qz_id.qz_id[3] = 5;
  qz_value_t f1, f2, nan1;
  f1.val_uint64 = 0;
  f2.val_uint64 = 0xFFFFFFFF00000000ull;  // only the float's own half counts
  // Compared as float64, NaN does not even equal itself. The QZ_NONE case uses the same value to
  // show that without a type nothing is compared and the result is 1.
  nan1.val_float64 = std::numeric_limits<double>::quiet_NaN();
  qz_array_t* a1 = RMMakeArrayImm(QZ_FLOAT32, 2, 1.5, 2.5);
  qz_array_t* a2 = RMMakeArrayImm(QZ_FLOAT32, 2, 1.5, 2.5);
  // Its one element matches the first of a1, so the difference lies in the count.
  qz_array_t* a3 = RMMakeArrayImm(QZ_FLOAT32, 1, 1.5);
  struct Case {
    qz_data_type_t type;
    qz_value_t a, b;
    int equal;
  } cases[] = {
      {QZ_BINARY_PTR, ptr(b1.b), ptr(b2.b), 0},
      {QZ_CHAR_PTR, ptr(nullptr), ptr(nullptr), 1},
      {QZ_CHAR_PTR, ptr(nullptr), ptr(""), 0},
      {QZ_CHAR_PTR, ptr("ab"), ptr("ab"), 1},
      {QZ_RSRC_HANDLE_PTR, ptr(&h1), ptr(&h2), 1},
      {QZ_RSRC_HANDLE_PTR, ptr(&h1), ptr(&h3), 0},
      {QZ_FLOAT32, f1, f2, 1},
      {QZ_FLOAT64, nan1, nan1, 0},
      {QZ_FLOAT32_ARRAY, ptr(a1), ptr(a2), 1},
      {QZ_FLOAT32_ARRAY, ptr(a1), ptr(a3), 0},
      {QZ_SBS_PTR, ptr("a"), ptr("b"), 1},
      {QZ_NONE, f1, nan1, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(RMCompareValue(c.type, &c.a, &c.b), c.equal) << c.type;
  EXPECT_FLOAT_EQ(a1->elements[1].val_float32, 2.5f);  // passed as double, stored as float
  free(a1);
  free(a2);
  free(a3);
}

TEST(RMUtils, BuildersTakeTheirArguments) {
  // The second type and value pair is (0, 5). One bad type makes the whole call return null, not a
  // shorter structure.
  EXPECT_EQ(RMMakeSdImm(2, QZ_INT32, 1, 0, 5), nullptr);  // a field type 0
  EXPECT_EQ(RMMakeSdArrayImm(1, 1, 23, 0), nullptr);
  // A type that cannot form an array is refused even when the count is 0.
  EXPECT_EQ(RMMakeArrayImm(QZ_SBS_PTR, 0), nullptr);
  EXPECT_EQ(RMMakeArray(QZ_NONE, 0, nullptr), nullptr);
  qz_structured_data_t* none = RMMakeSdImm(0);
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none->element_count, 0u);
  free(none);

  float f = 0.25f;
  uint32_t fbits;
  // The structure builder takes a float32 as its bit pattern in a uint32_t, whereas RMMakeArrayImm
  // takes a double. Passing 0.25f directly would promote it to double, and the argument would be
  // read as the wrong type.
  memcpy(&fbits, &f, 4);
  qz_structured_data_t* sd = RMMakeSdImm(4, QZ_FLOAT32, fbits, QZ_UINT64, ~uint64_t(0), QZ_CHAR_PTR, "text",
                                         QZ_BINARY_PTR, nullptr);
  ASSERT_NE(sd, nullptr);
  EXPECT_EQ(sd->elements[0].value.val_float32, 0.25f);
  EXPECT_EQ(sd->elements[1].value.val_uint64, ~uint64_t(0));
  EXPECT_STREQ(sd->elements[2].value.ptr_char, "text");
  EXPECT_EQ(sd->elements[3].value.ptr_binary, nullptr);
  EXPECT_GT(sd->elements[2].value.ptr_char, reinterpret_cast<char*>(sd));  // inside the one block
  free(sd);

  int32_t ints[] = {-1, 2, 3};
  // The input is a plain packed array, 4 bytes apart for int32, which the builder spreads over
  // 8-byte slots.
  qz_array_t* ia = RMMakeArray(QZ_INT32_ARRAY, 3, ints);
  ASSERT_NE(ia, nullptr);
  EXPECT_EQ(ia->elements[0].val_int32, -1);
  EXPECT_EQ(ia->elements[2].val_int32, 3);
  free(ia);
  const char* strs[] = {"a", nullptr, "ccc"};
  qz_array_t* sa = RMMakeArray(QZ_CHAR_PTR_ARRAY, 3, strs);
  ASSERT_NE(sa, nullptr);
  EXPECT_STREQ(sa->elements[2].ptr_char, "ccc");
  EXPECT_EQ(sa->elements[1].ptr_char, nullptr);
  free(sa);
  uint64_t big[] = {uint64_t(1) << 63};
  // The scalar type is accepted here as well as the array types used above.
  qz_array_t* ba = RMMakeArray(QZ_UINT64, 1, big);
  ASSERT_NE(ba, nullptr);
  EXPECT_EQ(ba->elements[0].val_uint64, uint64_t(1) << 63);
  free(ba);
}

TEST(RMUtils, TraceRecordsTheValueUnderItsId) {
  kelvo_rmf3v::RMTraceInit();
  TraceCapture cap;
  qz_value_t s = ptr("hi");
  uint32_t extra = 0x11223344;
  // The id 0xffffffff asks for the default one, recorded as 0x260. The 1 counts the extra items
  // that follow as pairs of address and length.
  RMTraceValue(0xffffffffu, QZ_CHAR_PTR, &s, 1, &extra, 4u);
  RMTraceValue(0x178, QZ_INT32, &s, 0);
  RMTraceValue(0x400, QZ_CHAR_PTR, nullptr, 0);
  // A structured value flattens relative to its own copy: no address in the record.
  std::vector<char> big(6000, 'x');
  big.back() = '\0';
  qz_structured_data_t* sd = RMMakeSdImm(1, QZ_CHAR_PTR, big.data());
  qz_value_t sv = ptr(sd);
  RMTraceValue(0x401, QZ_SD_PTR, &sv, 0);
  // Freed before the records are read, so the capture must hold the bytes themselves.
  free(sd);
  std::vector<TraceEntry> got = cap.entries();
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].id, 0x260u);
  // The extra item comes first, in little-endian order, then "hi" with its terminator.
  EXPECT_NE(got[0].text.find("44332211 686900"), std::string::npos) << got[0].text;
  // For a scalar the type is added to the id given. The null value and the structure below are
  // recorded under their ids unchanged.
  EXPECT_EQ(got[1].id, 0x178u + QZ_INT32);
  EXPECT_EQ(got[2].id, 0x400u);
  EXPECT_EQ(got[3].id, 0x401u);
  // count 1, type QZ_CHAR_PTR, the string at offset 24 of the copy, then its bytes.
  EXPECT_EQ(got[3].text.substr(0, 54), "010000000000000008000000000000001800000000000000787878");
  kelvo_rmf3v::RMTraceTerm();
}

}  // namespace
