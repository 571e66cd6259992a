// Quorum group-state value: the 32 bytes in which a node publishes the
// quorum state of its peer domain through group services. The value carries
// the writer's byte order in its header; a reader validates a received value
// with its length, converts it to host order, then reads the fields.
#pragma once

#include <stdint.h>

#define QZ_QUORUM_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

typedef enum qz_quorum_state {
  QZQM_HAS_QUORUM = 0,
  QZQM_PENDING_QUORUM = 1,
  QZQM_NO_QUORUM = 2
} qz_quorum_state;

#define QZQM_MARKER 0xAB
#define QZQM_BIG_ENDIAN 1
#define QZQM_LITTLE_ENDIAN 2
#define QZQM_VERSION 1

typedef struct qz_quorum_group_state_value {
  unsigned char fixedhdr[4];  // marker 0xAB, writer's byte order, two zero bytes
  uint32_t version;           // writer's byte order
  uint32_t quorumstate;       // qz_quorum_state, writer's byte order
  int32_t ownernode;          // writer's byte order; -1 when no node owns the state
  unsigned char reserved[16];
} qz_quorum_group_state_value;

// Zeroes the value and sets marker, host byte order, version 1, no quorum, owner -1.
QZ_QUORUM_EXPORT void QZQM_init_group_state_value(qz_quorum_group_state_value* val);
// Stores state and owner in host order; the header is left alone.
QZ_QUORUM_EXPORT void QZQM_set_group_state(qz_quorum_group_state_value* val, qz_quorum_state quorum_state,
                                           int node);
// 1 when val holds at least 32 bytes with the marker and a non-zero version, else 0.
QZ_QUORUM_EXPORT int QZQM_valid_group_state_value(const qz_quorum_group_state_value* val, int valbuflen);
// Brings a value written in the other byte order to host order; returns 0.
QZ_QUORUM_EXPORT int QZQM_convert_to_readable_group_state(qz_quorum_group_state_value* qstval);

#ifdef __cplusplus
}
#endif
