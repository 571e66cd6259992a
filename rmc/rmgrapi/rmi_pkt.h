// Packets exchanged with the RMC daemon: the header and target, packets
// under construction (fixed part, error area, value area, all kept as
// offsets until the packet is prepared for sending), error blocks and the
// notifications the library sends. Integers are in host byte order.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "rmi_error.h"

enum { RMI_PKT_NOTIFICATION = 1, RMI_PKT_COMMAND_GROUP = 2, RMI_PKT_RESPONSE = 3 };

#define RMI_PKT_NONE 0xFFFFFFFFu      // an absent offset
#define RMI_PKT_MAX_LENGTH 0xFFFFFFu  // the header's length field is 24 bits

enum { RMI_PKT_HEADER_SIZE = 8, RMI_PKT_TARGET_SIZE = 16, RMI_RSP_HEADER_SIZE = 48 };
enum { RMI_PKT_AREA_STEP = 256 };

inline uint32_t rmi_pkt_length(uint32_t headerWord) { return headerWord & RMI_PKT_MAX_LENGTH; }
inline uint32_t rmi_pkt_class(uint32_t headerWord) { return headerWord >> 24; }

// A packet under construction; owns its three blocks.
typedef struct rmi_pkt_buffers {
  uint32_t flags;          // bit 0: response data stored since the packet was started
  unsigned char* fixed;
  uint32_t fixed_size;     // allocated
  uint32_t fixed_length;   // set when prepared for sending
  uint32_t capacity;       // array elements the fixed part may hold; a notification's count
  unsigned char* value;
  uint32_t value_size;
  uint32_t value_used;
  unsigned char* error;
  uint32_t error_size;
  uint32_t error_used;
} rmi_pkt_buffers_t;

// Fills 16 bytes naming a control point object (null: type 0).
void rmi_copy_object_to_target(const void* pObject, unsigned char* pTarget);

// A notification to the daemon (codes 0x2001-0x200c) about pObject; count
// is the element count, or for 0x2001 and 0x200b the length of the name or
// data that follows the fixed part.
int rmi_init_notification_pkt(rmi_pkt_buffers_t* pBuf, const void* pObject, uint16_t code, uint32_t count,
                              rmi_error_context_t* pCtx);
// The fixed part's length of a notification, 0 for an unknown code.
uint32_t rmi_notification_fixed_length(uint16_t code, uint32_t count);

// Appends an error block with its strings to the error area; *pOffset is the
// block's offset there, RMI_PKT_NONE for no error (null, or id 0).
int rmi_copy_error_to_pkt(rmi_pkt_buffers_t* pBuf, const cu_error_t* pError, uint32_t* pOffset,
                          rmi_error_context_t* pCtx);

// Turns error offsets into packet offsets and writes the header's length.
// A packet that would pass 16,777,215 bytes is refused with 2610-919.
int rmi_prepare_pkt_for_xmit(rmi_pkt_buffers_t* pBuf, rmi_error_context_t* pCtx);
void rmi_free_pkt_buffers(rmi_pkt_buffers_t* pBuf);

// The request kind of a packet code (0: none); batch selects the batch kinds.
uint32_t rmi_pkt_to_proc_type(uint16_t code, int batch);

// Builds an error object from a received error block at offset blockOffset
// of a packet of length bytes; every offset inside is checked against the
// packet. RMI_PKT_NONE gives a null error. A block or string outside the
// packet is refused with 2610-906.
int rmi_package_client_error(const unsigned char* pPacket, uint32_t length, uint32_t blockOffset,
                             cu_error_t** ppError, rmi_error_context_t* pCtx);
