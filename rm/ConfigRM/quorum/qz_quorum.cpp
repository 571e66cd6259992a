// Building, validating and byte-order conversion of quorum group-state values.
#include "qz_quorum.h"

#include <cstring>

#include "byte_order.h"

// Validation compares the received length with this size, so a larger struct would make it refuse
// 32-byte values.
static_assert(sizeof(qz_quorum_group_state_value) == 32, "the exchanged value is 32 bytes");

namespace {

const uint32_t endian_test_word = 1;

// The lowest-addressed byte of the word 1 is 1 on a little-endian host and 0 on a big-endian one.
unsigned char hostOrderMark() {
  unsigned char first;
  std::memcpy(&first, &endian_test_word, 1);
  return first != 0 ? QZQM_LITTLE_ENDIAN : QZQM_BIG_ENDIAN;
}

using plat::swap32;

}  // namespace

extern "C" {

void QZQM_init_group_state_value(qz_quorum_group_state_value* val) {
  std::memset(val, 0, sizeof *val);
  val->fixedhdr[0] = QZQM_MARKER;
  val->fixedhdr[1] = hostOrderMark();
  val->version = QZQM_VERSION;
  val->quorumstate = QZQM_NO_QUORUM;
  val->ownernode = -1;
}

// Writes host-order fields only; the marker, byte-order mark and version must already be set by
// QZQM_init_group_state_value.
void QZQM_set_group_state(qz_quorum_group_state_value* val, qz_quorum_state quorum_state, int node) {
  val->quorumstate = static_cast<uint32_t>(quorum_state);
  val->ownernode = node;
}

// Can run before conversion: the marker is a single byte, and a zero version is zero in either
// byte order.
int QZQM_valid_group_state_value(const qz_quorum_group_state_value* val, int valbuflen) {
  if (val == nullptr || valbuflen < static_cast<int>(sizeof *val)) return 0;
  if (val->fixedhdr[0] != QZQM_MARKER || val->version == 0) return 0;
  return 1;
}

int QZQM_convert_to_readable_group_state(qz_quorum_group_state_value* qstval) {
  const unsigned char host = hostOrderMark();
  if (qstval->fixedhdr[1] == host) return 0;
  // Updating the mark makes a second call return early instead of swapping back. A version of 1
  // from the other order reads as 0x01000000 and becomes 1.
  qstval->fixedhdr[1] = host;
  qstval->version = swap32(qstval->version);
  qstval->quorumstate = swap32(qstval->quorumstate);
  qstval->ownernode = static_cast<int32_t>(swap32(static_cast<uint32_t>(qstval->ownernode)));
  return 0;
}

}  // extern "C"
