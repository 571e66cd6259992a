// Copies of attribute lists and structured data into one block: sizes, the
// two cursors, every value type, and that the copy outlives its source (the
// sources are freed before the copies are read).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "RMACUtilsV1.h"

namespace {

// Heap sources of exact size, freed by the fixture before the copy is read.
class Sources {
 public:
  // Runs even after a test has called release() itself; release() empties the list, so no block is
  // freed twice.
  ~Sources() { release(); }
  template <typename T>
  T* make(size_t bytes) {
    // Zeroed memory lets a test leave fields unset and have them read as null or 0. The block is
    // no larger than asked, so a copier that reads past a counted length leaves the allocation.
    void* p = calloc(1, bytes);
    blocks.push_back(p);
    return static_cast<T*>(p);
  }
  char* str(const char* s) { return strcpy(make<char>(strlen(s) + 1), s); }
  qz_binary_t* bin(std::vector<unsigned char> bytes) {
    // Sized from the offset of data plus the payload, not from sizeof, because the bytes trail the
    // length field.
    auto* b = make<qz_binary_t>(offsetof(qz_binary_t, data) + bytes.size());
    b->length = static_cast<uint32_t>(bytes.size());
    memcpy(b->data, bytes.data(), bytes.size());
    return b;
  }
  // Fills the five words with consecutive numbers from w, so a test can predict the last one:
  // handle(0x30) ends in 0x34 and handle(5) in 9.
  qz_resource_handle_t* handle(uint32_t w) {
    auto* h = make<qz_resource_handle_t>(sizeof(qz_resource_handle_t));
    *h = qz_resource_handle_t{w, {{w + 1, w + 2, w + 3, w + 4}}};
    return h;
  }
  qz_array_t* array(std::vector<qz_value_t> v) {
    // Each element is a bare 8-byte value with no type of its own; the type given beside the array
    // decides how the elements are read.
    auto* a = make<qz_array_t>(offsetof(qz_array_t, elements) + 8 * v.size());
    a->element_count = static_cast<uint32_t>(v.size());
    for (size_t i = 0; i < v.size(); ++i) a->elements[i] = v[i];
    return a;
  }
  qz_structured_data_t* sd(std::vector<std::pair<qz_data_type_t, qz_value_t>> e) {
    // An element takes 16 bytes here, its type and its value, against 8 in an array.
    auto* s = make<qz_structured_data_t>(offsetof(qz_structured_data_t, elements) + 16 * e.size());
    s->element_count = static_cast<uint32_t>(e.size());
    for (size_t i = 0; i < e.size(); ++i) {
      s->elements[i].data_type = e[i].first;
      s->elements[i].value = e[i].second;
    }
    return s;
  }
  void release() {
    for (void* p : blocks) free(p);
    blocks.clear();
  }

 private:
  std::vector<void*> blocks;
};

// Stores all 64 bits, also for the 32-bit types. Tests that read the result back through val_int32
// or val_uint32 depend on the low word coming first in memory.
qz_value_t v(int64_t x) {
  qz_value_t r{};
  r.val_int64 = x;
  return r;
}
// Stores any kind of pointer through the char member; the tests read it back through the member
// that fits the type, such as ptr_sd or ptr_array.
qz_value_t vp(void* p) {
  qz_value_t r{};
  r.ptr_char = static_cast<char*>(p);
  return r;
}

// Padded size of a binary with five data bytes. A null binary is expected to count 4 bytes,
// without this padding.
const int32_t kBin5 = RMACUtilsV1::alignUp(offsetof(qz_binary_t, data) + 5);
const int32_t kHandle = RMACUtilsV1::alignUp(sizeof(qz_resource_handle_t));

struct Block {
  const char* begin;
  int32_t size;
  // Half-open range: the address just past the block is outside. Only the first byte of p is
  // checked, not the length of what it points to.
  bool holds(const void* p) const {
    auto* c = static_cast<const char*>(p);
    return c >= begin && c < begin + size;
  }
};

TEST(RMACUtils, AttributeWithAShortNameAndAnInteger) {
  char name[] = "abc";
  mc_attribute_t a{};
  a.mc_at_name = name;
  a.mc_at_id = 7;
  a.mc_at_dtype = QZ_INT32;
  a.mc_at_value.val_int32 = -5;
  // "abc" takes 4 bytes with its terminator; the integer stays inside the entry and adds nothing.
  ASSERT_EQ(int32_t(sizeof(mc_attribute_t)) + 4, RMACUtilsV1::sizeAttrList(&a, 1));
  mc_attribute_t* c = RMACUtilsV1::allocAndCopyAttrList(&a, 1);
  ASSERT_NE(nullptr, c);
  EXPECT_EQ(reinterpret_cast<char*>(c) + sizeof(mc_attribute_t), c->mc_at_name);  // the last 4 bytes
  EXPECT_STREQ("abc", c->mc_at_name);
  EXPECT_EQ(7, c->mc_at_id);
  EXPECT_EQ(-5, c->mc_at_value.val_int32);
  // The copy is a single char array, so this one delete[] also frees the name; the tests below
  // release their copies the same way.
  delete[] reinterpret_cast<char*>(c);
  // A count of zero gives null, not an empty block.
  EXPECT_EQ(nullptr, RMACUtilsV1::allocAndCopyAttrList(&a, 0));
  // The unsigned literal selects the overload that takes a count and type/value pairs, here with
  // no pairs.
  EXPECT_EQ(nullptr, RMACUtilsV1::allocAndCopySd(0u));
}

TEST(RMACUtils, SizesOfEachValueType) {
  Sources src;
  struct Case {
    qz_data_type_t type;
    qz_value_t value;
    // Bytes needed beyond the 8-byte value slot itself, hence 0 for scalars. Null pointers still
    // count: 1 for a string, 4 for a binary, 8 for an array or a structure. An array of "ab" and
    // null therefore needs 8 for its header, 16 for two slots, 3 for the text and 1 for the null,
    // 28 in all.
    int32_t bytes;
  } cases[] = {
      {QZ_UNKNOWN, v(1), 0},
      {QZ_NONE, v(1), 0},
      {QZ_INT32, v(1), 0},
      {QZ_FLOAT64, v(1), 0},
      {QZ_SBS_PTR, vp(nullptr), 0},
      {static_cast<qz_data_type_t>(25), v(1), 0},
      {QZ_CHAR_PTR, vp(src.str("four")), 5},
      {QZ_CHAR_PTR, vp(nullptr), 1},
      {QZ_BINARY_PTR, vp(src.bin({1, 2, 3, 4, 5})), kBin5},
      {QZ_BINARY_PTR, vp(nullptr), 4},
      {QZ_RSRC_HANDLE_PTR, vp(src.handle(1)), kHandle},
      {QZ_SD_PTR, vp(src.sd({{QZ_CHAR_PTR, vp(nullptr)}})), 8 + 16 + 1},
      {QZ_INT64_ARRAY, vp(src.array({v(1), v(2), v(3)})), 8 + 24},
      {QZ_INT32_ARRAY, vp(nullptr), 8},
      {QZ_CHAR_PTR_ARRAY, vp(src.array({vp(src.str("ab")), vp(nullptr)})), 8 + 16 + 3 + 1},
      {QZ_BINARY_PTR_ARRAY, vp(src.array({vp(src.bin({1, 2, 3, 4, 5})), vp(nullptr)})), 8 + 16 + kBin5 + 4},
      {QZ_RSRC_HANDLE_PTR_ARRAY, vp(src.array({vp(src.handle(1)), vp(src.handle(2))})), 8 + 2 * (8 + kHandle)},
      {QZ_SD_PTR_ARRAY, vp(src.array({vp(src.sd({})), vp(nullptr)})), 8 + 16 + 8 + 8},
  };
  // The type is printed on failure because all cases share this line.
  for (const Case& c : cases) EXPECT_EQ(c.bytes, RMACUtilsV1::sizeQzValue(c.type, &c.value)) << c.type;
  EXPECT_EQ(8, RMACUtilsV1::sizeSd(nullptr));
}

// Every pointer of the copy lies in its block and every value matches the
// source, which is gone by then.
TEST(RMACUtils, StructuredDataOfEveryTypeIsSelfContained) {
  Sources src;
  // Used twice below, directly and inside an array, so the copier meets the same source structure
  // more than once.
  qz_structured_data_t* inner = src.sd({{QZ_UINT32, v(9)}, {QZ_CHAR_PTR, vp(src.str("inner"))}});
  // Set through its own member, since v() would store an integer's bits and not those of 1.5.
  qz_value_t f32{};
  f32.val_float32 = 1.5f;
  qz_structured_data_t* sd = src.sd({
      {QZ_INT32, v(-3)},
      {QZ_FLOAT32, f32},
      {QZ_UINT64, v(0x123456789LL)},
      {QZ_CHAR_PTR, vp(src.str("text"))},
      {QZ_CHAR_PTR, vp(nullptr)},
      {QZ_BINARY_PTR, vp(src.bin({1, 2, 3, 4, 5}))},
      {QZ_RSRC_HANDLE_PTR, vp(src.handle(0x30))},
      {QZ_SD_PTR, vp(inner)},
      {QZ_FLOAT64_ARRAY, vp(src.array({v(1), v(2)}))},
      {QZ_CHAR_PTR_ARRAY, vp(src.array({vp(src.str("x")), vp(nullptr), vp(src.str("yz"))}))},
      {QZ_BINARY_PTR_ARRAY, vp(src.array({vp(src.bin({7})), vp(nullptr)}))},
      {QZ_RSRC_HANDLE_PTR_ARRAY, vp(src.array({vp(src.handle(5)), vp(nullptr)}))},
      {QZ_SD_PTR_ARRAY, vp(src.array({vp(inner), vp(nullptr)}))},
      {QZ_INT32_ARRAY, vp(nullptr)},
      {QZ_SBS_PTR, vp(src.str("not copied"))},
  });
  // Measured while the sources are alive, because sizing follows their pointers.
  const int32_t size = RMACUtilsV1::sizeSd(sd);
  qz_structured_data_t* c = RMACUtilsV1::allocAndCopySd(sd);
  ASSERT_NE(nullptr, c);
  // From here on, a pointer that still led to a source would be dangling; the holds() checks catch
  // that before the pointer is followed.
  src.release();
  Block b{reinterpret_cast<const char*>(c), size};
  auto e = [&](int i) -> qz_value_t& { return c->elements[i].value; };
  // Fatal on mismatch, since the checks below index up to element 14.
  ASSERT_EQ(15u, c->element_count);
  EXPECT_EQ(-3, e(0).val_int32);
  EXPECT_EQ(1.5f, e(1).val_float32);
  // Needs more than 32 bits, so a copy of only the low word would fail here.
  EXPECT_EQ(0x123456789u, e(2).val_uint64);
  ASSERT_TRUE(b.holds(e(3).ptr_char));
  EXPECT_STREQ("text", e(3).ptr_char);
  EXPECT_EQ(nullptr, e(4).ptr_char);
  ASSERT_TRUE(b.holds(e(5).ptr_binary));
  EXPECT_EQ(5u, e(5).ptr_binary->length);
  EXPECT_EQ(0, memcmp(e(5).ptr_binary->data, "\1\2\3\4\5", 5));
  ASSERT_TRUE(b.holds(e(6).ptr_rsrc_handle));
  EXPECT_EQ(0x30u, e(6).ptr_rsrc_handle->qz_header);
  EXPECT_EQ(0x34u, e(6).ptr_rsrc_handle->qz_id.qz_id[3]);
  qz_structured_data_t* in = e(7).ptr_sd;
  ASSERT_TRUE(b.holds(in));
  EXPECT_EQ(9u, in->elements[0].value.val_uint32);
  EXPECT_STREQ("inner", in->elements[1].value.ptr_char);
  EXPECT_EQ(2u, e(8).ptr_array->element_count);
  EXPECT_EQ(2, e(8).ptr_array->elements[1].val_int64);
  qz_array_t* texts = e(9).ptr_array;
  ASSERT_TRUE(b.holds(texts));
  EXPECT_STREQ("x", texts->elements[0].ptr_char);
  EXPECT_EQ(nullptr, texts->elements[1].ptr_char);
  EXPECT_STREQ("yz", texts->elements[2].ptr_char);
  EXPECT_EQ(7, e(10).ptr_array->elements[0].ptr_binary->data[0]);
  EXPECT_EQ(nullptr, e(10).ptr_array->elements[1].ptr_binary);
  EXPECT_EQ(9u, e(11).ptr_array->elements[0].ptr_rsrc_handle->qz_id.qz_id[3]);
  EXPECT_STREQ("inner", e(12).ptr_array->elements[0].ptr_sd->elements[1].value.ptr_char);
  EXPECT_EQ(nullptr, e(12).ptr_array->elements[1].ptr_sd);
  // A null array stays null in the copy, although 8 bytes were counted for it.
  EXPECT_EQ(nullptr, e(13).ptr_array);
  EXPECT_EQ(nullptr, e(14).ptr_char);  // structured byte strings are not copied
  // Strings of odd length share the block with these elements, and must not push them off the
  // alignment their 64-bit values need.
  for (int i = 0; i < 15; ++i)
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(&c->elements[i]) % alignof(qz_value_t)) << i;
  delete[] reinterpret_cast<char*>(c);
}

TEST(RMACUtils, HeadersGoLowInTheOrderMetAndStringsHigh) {
  Sources src;
  qz_structured_data_t* inner = src.sd({{QZ_INT32, v(1)}});
  qz_structured_data_t* sd = src.sd({{QZ_SD_PTR, vp(inner)}, {QZ_CHAR_PTR, vp(src.str("end"))}});
  const int32_t size = RMACUtilsV1::sizeSd(sd);
  // Outer structure 8 + 2 * 16 = 40, inner 8 + 16 = 24, "end" with its terminator 4: 68 in all.
  EXPECT_EQ(8 + 32 + 8 + 16 + 4, size);
  auto* c = RMACUtilsV1::allocAndCopySd(sd);
  const char* base = reinterpret_cast<const char*>(c);
  // Offset 40, directly behind the outer structure's two elements.
  EXPECT_EQ(base + 8 + 32, reinterpret_cast<const char*>(c->elements[0].value.ptr_sd));
  // Offset 64, which is also where the inner structure ends (40 + 24), so the low and the high
  // cursor meet with no gap.
  EXPECT_EQ(base + size - 4, c->elements[1].value.ptr_char);
  delete[] reinterpret_cast<const char*>(c);
}

TEST(RMACUtils, VariadicStructureReadsEachTypeAsPassed) {
  char s[] = "pointer";
  // Variadic arguments are promoted: the QZ_FLOAT32 value arrives as a double and has to be read
  // as one, then narrowed. 1 << 40 would be lost if the QZ_UINT64 argument were read as an int.
  qz_structured_data_t* c = RMACUtilsV1::allocAndCopySd(5u, QZ_INT32, -7, QZ_UINT64, int64_t(1) << 40, QZ_FLOAT32,
                                                         2.5, QZ_FLOAT64, 0.125, QZ_CHAR_PTR, static_cast<void*>(s));
  ASSERT_NE(nullptr, c);
  // Changes the source after the copy; the lower-case "pointer" expected below shows that the text
  // was duplicated.
  s[0] = 'P';
  EXPECT_EQ(-7, c->elements[0].value.val_int32);
  EXPECT_EQ(uint64_t(1) << 40, c->elements[1].value.val_uint64);
  EXPECT_EQ(2.5f, c->elements[2].value.val_float32);
  EXPECT_EQ(0.125, c->elements[3].value.val_float64);
  EXPECT_STREQ("pointer", c->elements[4].value.ptr_char);
  delete[] reinterpret_cast<char*>(c);
}

TEST(RMACUtils, AttributeListCopiesNamesAndNestedValues) {
  Sources src;
  mc_attribute_t* attrs = src.make<mc_attribute_t>(3 * sizeof(mc_attribute_t));
  attrs[0].mc_at_name = src.str("Name");
  attrs[0].mc_at_dtype = QZ_CHAR_PTR;
  attrs[0].mc_at_value.ptr_char = src.str("disk1");
  attrs[1].mc_at_name = nullptr;
  attrs[1].mc_at_dtype = QZ_UINT32_ARRAY;
  qz_array_t* a = src.array({v(4), v(5)});
  // Puts the array's address into the value as raw bytes, without going through a pointer member
  // of that type; the checks below read it out the same way.
  memcpy(&attrs[1].mc_at_value, &a, sizeof a);
  attrs[2].mc_at_name = src.str("Bin");
  attrs[2].mc_at_dtype = QZ_BINARY_PTR;
  qz_binary_t* bin = src.bin({9, 8, 7, 6, 5});
  memcpy(&attrs[2].mc_at_value, &bin, sizeof bin);
  const int32_t size = RMACUtilsV1::sizeAttrList(attrs, 3);
  // Three 24-byte entries, "Name" 5, "disk1" 6, the null name 1, the array 8 + 2 * 8, "Bin" 4,
  // then the padded binary.
  EXPECT_EQ(3 * 24 + 5 + 6 + 1 + 8 + 16 + 4 + kBin5, size);
  mc_attribute_t* c = RMACUtilsV1::allocAndCopyAttrList(attrs, 3);
  src.release();
  Block b{reinterpret_cast<const char*>(c), size};
  EXPECT_STREQ("Name", c[0].mc_at_name);
  EXPECT_STREQ("disk1", c[0].mc_at_value.ptr_char);
  // The null name stays null; the byte counted for it holds no string the entry points to.
  EXPECT_EQ(nullptr, c[1].mc_at_name);
  qz_array_t* ca;
  memcpy(&ca, &c[1].mc_at_value, sizeof ca);
  ASSERT_TRUE(b.holds(ca));
  EXPECT_EQ(5, ca->elements[1].val_int64);
  qz_binary_t* cb;
  memcpy(&cb, &c[2].mc_at_value, sizeof cb);
  ASSERT_TRUE(b.holds(cb));
  EXPECT_EQ(5, cb->data[4]);
  delete[] reinterpret_cast<char*>(c);
}

// Long lists take the measuring path's fallback; both give the same layout.
TEST(RMACUtils, LongAndShortListsCopyAlike) {
  for (uint32_t n : {3u, 200u}) {
    std::vector<std::string> names, values;
    for (uint32_t i = 0; i < n; ++i) {
      names.push_back("a" + std::to_string(i));
      values.push_back("value" + std::to_string(i));
    }
    std::vector<mc_attribute_t> attrs(n);
    // A second loop, because the c_str() pointers may be taken only once both vectors have stopped
    // growing: a reallocation can move short strings along with their characters.
    for (uint32_t i = 0; i < n; ++i) {
      attrs[i].mc_at_name = i == 1 ? nullptr : const_cast<char*>(names[i].c_str());
      // Entry 1 has no name and entry 2 holds an integer, so both list lengths also cover entries
      // that place one string instead of two.
      attrs[i].mc_at_dtype = i == 2 ? QZ_INT64 : QZ_CHAR_PTR;
      if (i == 2)
        attrs[i].mc_at_value.val_int64 = -2;
      else
        attrs[i].mc_at_value.ptr_char = const_cast<char*>(values[i].c_str());
    }
    const int32_t size = RMACUtilsV1::sizeAttrList(attrs.data(), n);
    mc_attribute_t* c = RMACUtilsV1::allocAndCopyAttrList(attrs.data(), n);
    ASSERT_NE(nullptr, c);
    // The first name is placed last, just below the block's end.
    EXPECT_EQ(reinterpret_cast<char*>(c) + size - 3, c[0].mc_at_name);
    // "a0" takes the last 3 bytes and "value0" the 7 before them, so the value starts 10 bytes
    // below the end.
    EXPECT_EQ(reinterpret_cast<char*>(c) + size - 3 - 7, c[0].mc_at_value.ptr_char);
    EXPECT_EQ(nullptr, c[1].mc_at_name);
    EXPECT_EQ(-2, c[2].mc_at_value.val_int64);
    EXPECT_STREQ("value0", c[0].mc_at_value.ptr_char);
    // n - 1 is 2 or 199, never the nameless entry 1.
    EXPECT_STREQ(names[n - 1].c_str(), c[n - 1].mc_at_name);
    delete[] reinterpret_cast<char*>(c);
  }
}

}  // namespace
