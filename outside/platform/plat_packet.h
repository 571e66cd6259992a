// Packet framing between the platform layer and its helper programs, the
// helpers' trace line writer and the interface-address slot of a listing.
// A packet is its header (beginning with the 32-bit little-endian total
// length `msglen`) followed by its body.
#ifndef OUTSIDE_PLATFORM_PLAT_PACKET_H
#define OUTSIDE_PLATFORM_PLAT_PACKET_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Reads one packet from fd: hdrsize bytes into hdr, the rest of msglen into
// body (at most bodycap bytes). Returns the packet's length, 0 at end of
// input before a header, -1 for a short or malformed packet (msglen below
// hdrsize or a body above bodycap) or a read error.
int plat_read_packet(int fd, void* hdr, int hdrsize, void* body, int bodycap);

// Writes hdr (its msglen filled in as hdrsize + bodysize) and body (may be
// null with size 0) to fd as one packet. Returns the bytes written or -1.
int plat_write_packet(int fd, void* hdr, int hdrsize, const void* body, int bodysize);

// Appends one formatted line to the file named by $PLAT_TRACE_FILE; nothing
// when it is unset.
void plat_trace(const char* fmt, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// syslog priorities (as <syslog.h>).
#define PLAT_LOG_ERR 3
#define PLAT_LOG_INFO 6

// One line to the system log (syslog; standard error on Windows, which has
// none), or to the sink when one is set.
void plat_syslog(int priority, const char* fmt, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;
typedef void (*plat_syslog_sink)(int priority, const char* text);
void plat_set_syslog_sink(plat_syslog_sink sink);

// An interface-address slot of the listing (176 bytes): the seven 32-bit
// fields of the address record, then its name and three address areas.
#define PLAT_IFADDR_SLOT_SIZE 176
#define PLAT_IFADDR_NAME_OFF 28
#define PLAT_IFADDR_ADDR_OFF 92
#define PLAT_IFADDR_NETMASK_OFF 120
#define PLAT_IFADDR_BCAST_OFF 148
#define PLAT_IFADDR_AREA_SIZE 28

struct plat_ifa {
  uint32_t ifa_next;
  uint32_t ifa_name;
  uint32_t ifa_flags;
  uint32_t ifa_addr;
  uint32_t ifa_netmask;
  uint32_t ifa_ifu;
  uint32_t ifa_data;
};

// Zeroes the slot and aims its name, address, netmask and broadcast fields at
// the slot's own areas. The fields are 32-bit, so they hold each area's offset
// within the slot rather than an address. Returns the slot's address record.
struct plat_ifa* init_ifaddr_buf(void* slot);

#ifdef __cplusplus
}
#endif

#endif
