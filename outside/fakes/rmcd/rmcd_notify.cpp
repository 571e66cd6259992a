// rmcd script steps for the notifications of the RM and the shared-memory
// segment of the daemon:
//   dump N                  log the next N packets of the RM with their bytes
//                           ("note CODE LENGTH HEX"; 5 s at most)
//   shm PAGES [EXTRA [UID]] create a segment of PAGES pages and EXTRA bytes
//                           (owned by UID when given), keep it attached and
//                           name it to the RM (0x1002)
//   shmid ID                name segment ID to the RM as it is
//   cell OFFSET SIZE        log the SIZE-byte (4 or 8) cell at OFFSET of the
//                           segment ("cell OFFSET VALUE")
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <istream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

unsigned char* g_segment = nullptr;
size_t g_segmentSize = 0;

uint32_t get32(const Bytes& b, size_t at) {
  uint32_t v = 0;
  if (at + 4 <= b.size()) memcpy(&v, &b[at], 4);
  return v;
}
void put32(Bytes& b, size_t at, uint32_t v) { memcpy(&b[at], &v, 4); }

bool readFull(int fd, unsigned char* p, size_t n) {
  size_t got = 0;
  while (got < n) {
    struct pollfd pf = {fd, POLLIN, 0};
    if (poll(&pf, 1, 5000) <= 0) return false;
    ssize_t r = read(fd, p + got, n - got);
    if (r <= 0) return false;
    got += size_t(r);
  }
  return true;
}

bool readMessage(int fd, Bytes& m) {
  unsigned char w[4];
  if (!readFull(fd, w, 4)) return false;
  uint32_t len;
  memcpy(&len, w, 4);
  if (len < 16 || len > (64u << 20)) return false;
  m.assign(len, 0);
  memcpy(m.data(), w, 4);
  return readFull(fd, m.data() + 4, len - 4);
}

// A message of one notification packet for the RM: 0x1002 with the id.
void sendSegmentId(int fd, int id) {
  Bytes m(24 + 32, 0);
  put32(m, 0, uint32_t(m.size()));
  m[4] = 1;
  m[5] = 2;
  m[6] = 2;
  put32(m, 8, 1);
  put32(m, 16, 24);
  put32(m, 24, 32u | 1u << 24);
  uint16_t code = 0x1002, target = 1;
  memcpy(&m[28], &code, 2);
  memcpy(&m[32], &target, 2);
  put32(m, 48, uint32_t(id));
  send(fd, m.data(), m.size(), MSG_NOSIGNAL);
}

void dump(int fd, unsigned want, FILE* log) {
  unsigned got = 0;
  Bytes m;
  while (got < want && readMessage(fd, m)) {
    uint32_t n = get32(m, 8);
    for (uint32_t i = 0; i < n && 16 + 8 * size_t(i) + 4 <= m.size(); ++i, ++got) {
      uint32_t off = get32(m, 16 + 8 * size_t(i));
      uint32_t len = get32(m, off) & 0xFFFFFF;
      if (off + size_t(len) > m.size() || len < 8) {
        fprintf(log, "note bad packet\n");
        continue;
      }
      uint16_t code;
      memcpy(&code, &m[off + 4], 2);
      fprintf(log, "note 0x%x %u ", code, len);
      for (uint32_t k = 0; k < len; ++k) fprintf(log, "%02x", m[off + k]);
      fputc('\n', log);
    }
  }
  fprintf(log, "dumped %u of %u\n", got, want);
}

}  // namespace

// Plays one step of the script when it is one of these; false otherwise.
bool rmcdNotifyStep(const std::string& op, std::istream& in, int fd, FILE* log) {
  if (op == "dump") {
    unsigned n = 0;
    in >> n;
    dump(fd, n, log);
  } else if (op == "shm") {
    long pages = 0, extra = 0, uid = -1;
    in >> pages;
    if (!(in >> extra)) extra = 0;
    if (!(in >> uid)) uid = -1;
    size_t size = size_t(pages) * size_t(sysconf(_SC_PAGESIZE)) + size_t(extra);
    int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    void* at = id >= 0 ? shmat(id, nullptr, SHM_RDONLY) : reinterpret_cast<void*>(-1);
    if (at == reinterpret_cast<void*>(-1)) {
      fprintf(log, "shm failed\n");
      if (id >= 0) shmctl(id, IPC_RMID, nullptr);
      fflush(log);
      return true;
    }
    if (uid >= 0) {
      struct shmid_ds ds {};
      shmctl(id, IPC_STAT, &ds);
      ds.shm_perm.uid = uid_t(uid);
      shmctl(id, IPC_SET, &ds);
    }
    // Gone once the last process detaches it.
    shmctl(id, IPC_RMID, nullptr);
    g_segment = static_cast<unsigned char*>(at);
    g_segmentSize = size;
    fprintf(log, "shm id=%d size=%zu\n", id, size);
    sendSegmentId(fd, id);
  } else if (op == "shmid") {
    int id = 0;
    in >> id;
    sendSegmentId(fd, id);
  } else if (op == "cell") {
    size_t off = 0, size = 0;
    in >> off >> size;
    if (g_segment == nullptr || (size != 4 && size != 8) || off + size > g_segmentSize) {
      fprintf(log, "cell %zu outside\n", off);
    } else if (size == 4) {
      uint32_t v = __atomic_load_n(reinterpret_cast<uint32_t*>(g_segment + off), __ATOMIC_RELAXED);
      fprintf(log, "cell %zu %u\n", off, v);
    } else {
      uint64_t v = __atomic_load_n(reinterpret_cast<uint64_t*>(g_segment + off), __ATOMIC_RELAXED);
      fprintf(log, "cell %zu %llu\n", off, static_cast<unsigned long long>(v));
    }
  } else {
    return false;
  }
  fflush(log);
  return true;
}
