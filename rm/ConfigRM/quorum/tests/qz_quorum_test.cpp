/*
 * Checks the group-state functions on values built on the stack, comparing both fields and raw
 * bytes. Host-order values come from QZQM_init_group_state_value; foreign ones come from
 * foreignValue, which lays out the bytes by hand, so conversion is not tested against its own
 * output. Both rest on kHostMark, which lets the same expectations hold on hosts of either byte
 * order.
 */
#include "qz_quorum.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Looks at the first byte of the integer 1 in memory: it is 1 on a little-endian host and 0 on a
// big-endian one.
const unsigned char kHostMark = [] {
  const uint32_t one = 1;
  unsigned char b;
  std::memcpy(&b, &one, 1);
  return b ? QZQM_LITTLE_ENDIAN : QZQM_BIG_ENDIAN;
}();

// The bytes a host of the other byte order writes for (state, owner).
qz_quorum_group_state_value foreignValue(uint32_t state, int32_t owner) {
  unsigned char raw[32] = {};
  raw[0] = 0xAB;
  raw[1] = kHostMark == QZQM_LITTLE_ENDIAN ? QZQM_BIG_ENDIAN : QZQM_LITTLE_ENDIAN;
  auto put = [&](int off, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
      // Writes the opposite order to the host's. On a little-endian host the shifts run 24, 16, 8,
      // 0, so version 1 is stored as 00 00 00 01.
      const int shift = kHostMark == QZQM_LITTLE_ENDIAN ? 24 - 8 * i : 8 * i;
      raw[off + i] = static_cast<unsigned char>(v >> shift);
    }
  };
  put(4, 1);
  put(8, state);
  put(12, static_cast<uint32_t>(owner));
  qz_quorum_group_state_value v;
  std::memcpy(&v, raw, sizeof v);
  return v;
}

TEST(QuorumState, InitAndSet) {
  qz_quorum_group_state_value v;
  // The non-zero fill makes the zero checks below prove that init wrote those bytes.
  std::memset(&v, 0x5A, sizeof v);
  QZQM_init_group_state_value(&v);
  const unsigned char* b = reinterpret_cast<const unsigned char*>(&v);
  EXPECT_EQ(b[0], 0xAB);
  EXPECT_EQ(b[1], kHostMark);
  EXPECT_EQ(b[2], 0);
  EXPECT_EQ(b[3], 0);
  EXPECT_EQ(v.version, 1u);
  EXPECT_EQ(v.quorumstate, static_cast<uint32_t>(QZQM_NO_QUORUM));
  EXPECT_EQ(v.ownernode, -1);
  for (int i = 16; i < 32; ++i) EXPECT_EQ(b[i], 0) << i;

  QZQM_set_group_state(&v, QZQM_HAS_QUORUM, 7);
  EXPECT_EQ(v.quorumstate, static_cast<uint32_t>(QZQM_HAS_QUORUM));
  EXPECT_EQ(v.ownernode, 7);
  EXPECT_EQ(b[0], 0xAB);
  EXPECT_EQ(b[1], kHostMark);
}

TEST(QuorumState, Validation) {
  qz_quorum_group_state_value v;
  QZQM_init_group_state_value(&v);
  EXPECT_EQ(QZQM_valid_group_state_value(&v, 32), 1);
  EXPECT_EQ(QZQM_valid_group_state_value(&v, 64), 1);
  // One byte short of the 32 the value occupies.
  EXPECT_EQ(QZQM_valid_group_state_value(&v, 31), 0);
  EXPECT_EQ(QZQM_valid_group_state_value(nullptr, 32), 0);

  qz_quorum_group_state_value zero;
  std::memset(&zero, 0, sizeof zero);
  EXPECT_EQ(QZQM_valid_group_state_value(&zero, 32), 0);

  v.version = 0;
  EXPECT_EQ(QZQM_valid_group_state_value(&v, 32), 0);

  // Validity does not depend on the byte order the version is stored in.
  qz_quorum_group_state_value f = foreignValue(QZQM_PENDING_QUORUM, 3);
  EXPECT_EQ(QZQM_valid_group_state_value(&f, 32), 1);
}

TEST(QuorumState, ConvertsForeignOrderOnce) {
  qz_quorum_group_state_value v = foreignValue(QZQM_PENDING_QUORUM, 0x01020304);
  ASSERT_EQ(QZQM_convert_to_readable_group_state(&v), 0);
  EXPECT_EQ(v.fixedhdr[1], kHostMark);
  EXPECT_EQ(v.version, 1u);
  EXPECT_EQ(v.quorumstate, static_cast<uint32_t>(QZQM_PENDING_QUORUM));
  EXPECT_EQ(v.ownernode, 0x01020304);

  // The mark now names the host's order, so a second conversion must change nothing.
  qz_quorum_group_state_value again = v;
  ASSERT_EQ(QZQM_convert_to_readable_group_state(&again), 0);
  EXPECT_EQ(std::memcmp(&again, &v, sizeof v), 0);

  // All four bytes of -1 are 0xFF, so swapping keeps it.
  qz_quorum_group_state_value none = foreignValue(QZQM_NO_QUORUM, -1);
  QZQM_convert_to_readable_group_state(&none);
  EXPECT_EQ(none.ownernode, -1);
}

TEST(QuorumState, UnknownOrderMarkIsSwappedAndOtherBytesKept) {
  qz_quorum_group_state_value v;
  QZQM_init_group_state_value(&v);
  QZQM_set_group_state(&v, QZQM_HAS_QUORUM, 5);
  v.fixedhdr[1] = 9;
  v.fixedhdr[2] = 0x11;
  v.reserved[3] = 0x22;
  QZQM_convert_to_readable_group_state(&v);
  EXPECT_EQ(v.fixedhdr[0], 0xAB);
  EXPECT_EQ(v.fixedhdr[1], kHostMark);
  EXPECT_EQ(v.fixedhdr[2], 0x11);
  EXPECT_EQ(v.reserved[3], 0x22);
  // Mark 9 is not the host's, so the host-order 1 was swapped.
  EXPECT_EQ(v.version, 0x01000000u);
  EXPECT_EQ(v.ownernode, 0x05000000);
}

}  // namespace
