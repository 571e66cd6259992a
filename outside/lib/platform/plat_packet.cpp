#include "plat_packet.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

#include "byte_order.h"

#ifdef _WIN32
#include <io.h>
#define plat_sys_read _read
#define plat_sys_write _write
#else
#include <syslog.h>
#include <unistd.h>
#define plat_sys_read ::read
#define plat_sys_write ::write
#endif

namespace {

// Reads exactly n bytes; the count read before end of input, or -1.
long readFull(int fd, unsigned char* p, long n) {
  long got = 0;
  while (got < n) {
    long r = plat_sys_read(fd, p + got, static_cast<unsigned>(n - got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) break;
    got += r;
  }
  return got;
}

bool writeFull(int fd, const unsigned char* p, long n) {
  while (n > 0) {
    long w = plat_sys_write(fd, p, static_cast<unsigned>(n));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= w;
  }
  return true;
}

// Reads and drops n bytes; false on a short read.
bool skip(int fd, long n) {
  unsigned char sink[512];
  while (n > 0) {
    long part = n < long(sizeof sink) ? n : long(sizeof sink);
    if (readFull(fd, sink, part) != part) return false;
    n -= part;
  }
  return true;
}

}  // namespace

extern "C" int plat_read_packet(int fd, void* hdr, int hdrsize, void* body, int bodycap) {
  if (hdr == nullptr || hdrsize < 4 || bodycap < 0 || (bodycap > 0 && body == nullptr)) {
    errno = EINVAL;
    return -1;
  }
  auto* h = static_cast<unsigned char*>(hdr);
  long got = readFull(fd, h, hdrsize);
  if (got == 0) return 0;
  if (got != hdrsize) return -1;
  uint32_t msglen = plat::loadLe32(h);
  if (msglen < uint32_t(hdrsize) || msglen > 0x7fffffffu) {
    errno = EPROTO;
    return -1;
  }
  long bodylen = long(msglen) - hdrsize;
  if (bodylen > bodycap) {
    // Keep the stream in step, then refuse the packet.
    skip(fd, bodylen);
    errno = EMSGSIZE;
    return -1;
  }
  if (readFull(fd, static_cast<unsigned char*>(body), bodylen) != bodylen) return -1;
  return int(msglen);
}

extern "C" int plat_write_packet(int fd, void* hdr, int hdrsize, const void* body, int bodysize) {
  if (hdr == nullptr || hdrsize < 4 || bodysize < 0 || (bodysize > 0 && body == nullptr) ||
      bodysize > 0x7fffffff - hdrsize) {
    errno = EINVAL;
    return -1;
  }
  auto* h = static_cast<unsigned char*>(hdr);
  plat::storeLe32(h, uint32_t(hdrsize + bodysize));
  if (!writeFull(fd, h, hdrsize)) return -1;
  if (bodysize > 0 && !writeFull(fd, static_cast<const unsigned char*>(body), bodysize)) return -1;
  return hdrsize + bodysize;
}

extern "C" void plat_trace(const char* fmt, ...) {
  const char* path = std::getenv("PLAT_TRACE_FILE");
  if (path == nullptr || *path == '\0') return;
  std::FILE* f = std::fopen(path, "a");
  if (f == nullptr) return;
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(f, fmt, ap);
  va_end(ap);
  std::fclose(f);
}

extern "C" struct plat_ifa* init_ifaddr_buf(void* slot) {
  auto* s = static_cast<unsigned char*>(slot);
  std::memset(s, 0, PLAT_IFADDR_SLOT_SIZE);
  plat_ifa ifa{};
  ifa.ifa_name = PLAT_IFADDR_NAME_OFF;
  ifa.ifa_addr = PLAT_IFADDR_ADDR_OFF;
  ifa.ifa_netmask = PLAT_IFADDR_NETMASK_OFF;
  ifa.ifa_ifu = PLAT_IFADDR_BCAST_OFF;
  std::memcpy(s, &ifa, sizeof ifa);
  return reinterpret_cast<plat_ifa*>(s);
}

namespace {
plat_syslog_sink g_syslog_sink = nullptr;
}

void plat_set_syslog_sink(plat_syslog_sink sink) { g_syslog_sink = sink; }

void plat_syslog(int priority, const char* fmt, ...) {
  char text[512];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  if (g_syslog_sink != nullptr) {
    g_syslog_sink(priority, text);
    return;
  }
#ifdef _WIN32
  std::fputs(text, stderr);
#else
  syslog(priority, "%s", text);
#endif
}

// Disk inventory records.
static_assert(sizeof(DEVICE_INFO) == 932, "DEVICE_INFO is 932 bytes");
static_assert(sizeof(PARTITION_INFO) == 1384, "PARTITION_INFO is 1,384 bytes");

namespace {

struct PartitionArrays {
  std::mutex lock;
  std::map<uint32_t, std::pair<PARTITION_INFO*, int>> arrays;
  uint32_t next = 1;
};

PartitionArrays& partitionArrays() {
  static PartitionArrays* p = new PartitionArrays();  // lives for the process
  return *p;
}

}  // namespace

extern "C" uint32_t plat_partition_array_new(int count) {
  if (count <= 0) return 0;
  auto* a = static_cast<PARTITION_INFO*>(std::calloc(size_t(count), sizeof(PARTITION_INFO)));
  if (a == nullptr) return 0;
  PartitionArrays& p = partitionArrays();
  std::lock_guard<std::mutex> g(p.lock);
  // Identifiers are not reused while in use; 0 means none.
  while (p.next == 0 || p.arrays.count(p.next) != 0) ++p.next;
  uint32_t id = p.next++;
  p.arrays[id] = {a, count};
  return id;
}

extern "C" PARTITION_INFO* plat_partition_array(uint32_t id) {
  PartitionArrays& p = partitionArrays();
  std::lock_guard<std::mutex> g(p.lock);
  auto it = p.arrays.find(id);
  return it == p.arrays.end() ? nullptr : it->second.first;
}

extern "C" PARTITION_INFO* plat_partition_array_resize(uint32_t id, int count) {
  PartitionArrays& p = partitionArrays();
  std::lock_guard<std::mutex> g(p.lock);
  auto it = p.arrays.find(id);
  if (it == p.arrays.end() || count <= 0) return nullptr;
  auto* a = static_cast<PARTITION_INFO*>(std::realloc(it->second.first, size_t(count) * sizeof(PARTITION_INFO)));
  if (a == nullptr) return nullptr;
  if (count > it->second.second)
    std::memset(a + it->second.second, 0, size_t(count - it->second.second) * sizeof(PARTITION_INFO));
  it->second = {a, count};
  return a;
}

extern "C" void plat_partition_array_free(uint32_t id) {
  PartitionArrays& p = partitionArrays();
  std::lock_guard<std::mutex> g(p.lock);
  auto it = p.arrays.find(id);
  if (it == p.arrays.end()) return;
  std::free(it->second.first);
  p.arrays.erase(it);
}

extern "C" int mapDeviceInfoArrayIntoFlatArray(DEVICE_INFO* array, int count, void** out) {
  *out = nullptr;
  if (count < 0 || (count > 0 && array == nullptr)) return -1;
  size_t total = size_t(count) * sizeof(DEVICE_INFO);
  for (int i = 0; i < count; ++i) {
    if (array[i].partitionCount < 0) return -1;
    if (array[i].partitionCount > 0 && plat_partition_array(array[i].partitionInfo) == nullptr) return -1;
    total += size_t(array[i].partitionCount) * sizeof(PARTITION_INFO);
    if (total > size_t(INT32_MAX)) return -1;
  }
  auto* buf = static_cast<unsigned char*>(std::calloc(total ? total : 1, 1));
  if (buf == nullptr) return -1;
  size_t at = size_t(count) * sizeof(DEVICE_INFO);
  for (int i = 0; i < count; ++i) {
    DEVICE_INFO d = array[i];
    d.partitionInfo = 0;
    if (d.partitionCount > 0) {
      size_t n = size_t(d.partitionCount) * sizeof(PARTITION_INFO);
      std::memcpy(buf + at, plat_partition_array(array[i].partitionInfo), n);
      d.partitionInfo = uint32_t(at);
      at += n;
    }
    std::memcpy(buf + size_t(i) * sizeof(DEVICE_INFO), &d, sizeof d);
  }
  *out = buf;
  return int(total);
}

extern "C" void freeDeviceInfoArray(DEVICE_INFO* array, int count) {
  if (array == nullptr) return;
  for (int i = 0; i < count; ++i) plat_partition_array_free(array[i].partitionInfo);
  std::free(array);
}

extern "C" void printDeviceInfo(const DEVICE_INFO* d) {
  std::printf("Device %d: %s ok=%d errorCode=%d winErrorCode=%d\n", d->index, d->deviceName, d->ok, d->errorCode,
              d->winErrorCode);
  std::printf("  interface: %s\n  address: %s busType=%d devType=%d\n", d->interfaceName, d->address, d->busType,
              d->devType);
  std::printf("  vendor: '%s' product: '%s' revision: '%s'\n", d->vendorId, d->productId, d->productRev);
  std::printf("  serial: '%s' uniqueId: '%s' writeCache=%d\n", d->deviceSerialNumber, d->deviceUniqueId,
              d->deviceWriteCache);
  std::printf("  dynamic=%d partitionStyle=%d partitions=%d\n", d->dynamicDisk, d->partitionStyle,
              d->partitionCount);
  const PARTITION_INFO* p = d->partitionCount > 0 ? plat_partition_array(d->partitionInfo) : nullptr;
  for (int i = 0; p != nullptr && i < d->partitionCount; ++i) {
    const PARTITION_INFO& q = p[i];
    std::printf("  Partition %d: offset=%lld length=%lld mbrType=0x%02x system=%d ok=%d\n", q.partitionNumber,
                static_cast<long long>(q.startingOffset), static_cast<long long>(q.partitionLength),
                unsigned(q.mbrPartitionType), q.systemPartition, q.ok);
    std::printf("    volume: %s dos: %s label: '%s' fs: %s serial=0x%08x extents=%d\n", q.volumeName,
                q.volumeDosName, q.volumeLabel, q.fileSystemName, unsigned(q.volumeSerialNumber), q.multiDiskVolume);
    std::printf("    mounted=%d driveLetter='%c' paths: %s\n", q.fileSystemMounted,
                q.driveLetter ? q.driveLetter : ' ', q.drivePath);
  }
}
