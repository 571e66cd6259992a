// Fuzz target of received quorum group-state values: validated with the
// received length, converted to host order and read, as a reader does. A
// converted value converts to itself, and a value swapped back converts to
// the same fields again.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "qz_quorum.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qz_quorum_group_state_value v;
  memset(&v, 0, sizeof v);
  memcpy(&v, data, size < sizeof v ? size : sizeof v);
  const int len = size > 1024 ? 1024 : static_cast<int>(size);
  if (!QZQM_valid_group_state_value(&v, len)) return 0;
  if (len < static_cast<int>(sizeof v)) abort();
  QZQM_convert_to_readable_group_state(&v);
  qz_quorum_group_state_value again = v;
  QZQM_convert_to_readable_group_state(&again);
  if (memcmp(&again, &v, sizeof v) != 0) abort();
  // The same value as a writer of the other byte order sends it.
  qz_quorum_group_state_value other = v;
  other.fixedhdr[1] = v.fixedhdr[1] == QZQM_LITTLE_ENDIAN ? QZQM_BIG_ENDIAN : QZQM_LITTLE_ENDIAN;
  other.version = __builtin_bswap32(v.version);
  other.quorumstate = __builtin_bswap32(v.quorumstate);
  other.ownernode = static_cast<int32_t>(__builtin_bswap32(static_cast<uint32_t>(v.ownernode)));
  QZQM_convert_to_readable_group_state(&other);
  if (memcmp(&other, &v, sizeof v) != 0) abort();
  // What a reader does with the fields.
  volatile int state = v.quorumstate <= QZQM_NO_QUORUM ? static_cast<int>(v.quorumstate) : -1;
  volatile int owner = v.ownernode;
  (void)state;
  (void)owner;
  return 0;
}
