#include "hb_route.h"

#include <arpa/inet.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/sem.h>

#include <new>
#include <vector>

#include "hb_frame.h"

namespace {

constexpr int kMaxHops = sizeof(Hb_Source_Route) / sizeof(Hb_IP_address6);

// A node number of the configuration, checked whole: a number beyond 16 bits
// names no node rather than the one its low bits name.
bool configured_range(int node) { return node >= 0 && node < global_config_tbl.Hb_max_nodes; }

void semops(int sem, sembuf* ops, size_t n) {
  if (sem < 0) return;
  while (semop(sem, ops, n) != 0 && errno == EINTR) {
  }
}

// Snapshots of route entries that a locked read found valid, one slot a
// node, per thread (the route calls take no lock of their own). A read whose
// node's header word and whole entry, loaded without the semaphores, still
// hold exactly the bytes of its snapshot returns that snapshot's route: no
// route change can have happened in between, since every change the daemon
// makes rewrites the header word or bytes of the entry. Anything else, an
// entry in the middle of a rewrite included, takes the semaphore protocol.
struct RouteSnapshot {
  uint32_t header = 0;
  bool valid = false;
  route_sequence entry{};
};
thread_local std::vector<RouteSnapshot> route_snapshots;

typedef uint32_t __attribute__((may_alias)) shared_word;
constexpr size_t kEntryWords = sizeof(route_sequence) / sizeof(shared_word);
static_assert(sizeof(route_sequence) % sizeof(shared_word) == 0 &&
              alignof(route_sequence) >= alignof(shared_word));

uint32_t load_word(const void* p, int order) {
  return __atomic_load_n(static_cast<const shared_word*>(p), order);
}

// True when the live header word and entry equal the snapshot, loaded before
// and checked again after the entry's words (the daemon writes the segment
// from another process while this runs).
bool unchanged(const memory_configuration_data* hdr, const route_sequence* live, const RouteSnapshot& s) {
  if (!s.valid || load_word(&hdr->sequence_number, __ATOMIC_ACQUIRE) != s.header) return false;
  shared_word words[kEntryWords];
  const shared_word* from = reinterpret_cast<const shared_word*>(live);
  // Acquire loads: the checks after them are not read ahead of them.
  for (size_t i = 0; i < kEntryWords; ++i) words[i] = __atomic_load_n(from + i, __ATOMIC_ACQUIRE);
  return memcmp(words, &s.entry, sizeof words) == 0 &&
         load_word(&live->sequence_number, __ATOMIC_RELAXED) == s.entry.sequence_number &&
         load_word(&hdr->sequence_number, __ATOMIC_RELAXED) == s.header;
}

// The node's snapshot slot, the table sized for the node count; null when
// there is no memory for it (the read then takes the semaphores).
RouteSnapshot* snapshot_slot(uint32_t node, uint32_t nodes) {
  try {
    if (route_snapshots.size() <= node) route_snapshots.resize(nodes);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return &route_snapshots[node];
}

Hb_Rc read_route(int node, Hb_Source_Route* option, uint16_t* length, bool ipOnly) {
  if (hb_init() != Hb_Success) return Hb_Failure;
  const memory_configuration_data* hdr = hb_shared_config();
  const route_sequence* table = hb_shared_routes();
  if (option == nullptr || length == nullptr || hdr == nullptr || table == nullptr ||
      !configured_range(node)) {
    set_hb_errno(4);
    return Hb_Failure;
  }
  // The route table was attached for the node count seen then; a larger
  // count published since is not followed beyond it.
  uint32_t nodes = hdr->number_of_nodes;
  if (nodes > hb_shared_route_count()) nodes = hb_shared_route_count();
  const uint32_t n = static_cast<uint32_t>(node);
  if (n >= nodes) {
    set_hb_errno(4);
    return Hb_Failure;
  }
  RouteSnapshot* snap = snapshot_slot(n, nodes);
  route_sequence e;
  if (snap != nullptr && unchanged(hdr, &table[n], *snap)) {
    e = snap->entry;
  } else {
    sembuf enter[2] = {{1, 0, 0}, {0, 1, SEM_UNDO}};
    semops(hb_semaphore_id(), enter, 2);
    uint32_t seq = hdr->sequence_number;
    memcpy(&e, &table[n], sizeof e);
    sembuf leave[1] = {{0, -1, SEM_UNDO}};
    semops(hb_semaphore_id(), leave, 1);
    const bool valid = seq != 0 && e.sequence_number == seq;
    if (snap != nullptr) {
      snap->valid = valid;
      snap->header = seq;
      snap->entry = e;
    }
    if (!valid) {
      set_hb_errno(6);
      return Hb_Failure;
    }
  }
  if (ipOnly && e.nonip != 0) {
    set_hb_errno(49);
    return Hb_Failure;
  }
  if (e.length > kMaxHops) {
    set_hb_errno(10);
    return Hb_Failure;
  }
  *length = e.length;
  *option = e.ip_option;
  return Hb_Success;
}

// The shared key as a typed key: the empty key for length 0, otherwise
// unmarshalled; false when its length exceeds its buffer or it does not
// unmarshal.
bool unmarshal(const Hb_sec_buffer_desc& shared, sec_key_desc* key) {
  memset(key, 0, sizeof *key);
  Hb_sec_buffer_desc copy;
  memcpy(&copy, &shared, sizeof copy);
  if (copy.length == 0) return true;
  if (copy.length < 0 || copy.length > static_cast<int32_t>(sizeof copy.value)) return false;
  sec_buffer_desc in{copy.length, copy.value};
  if (sec_unmarshal_typed_key(&in, key) != 0) {
    sec_release_typed_key(key);
    return false;
  }
  return true;
}

bool copy_status(const Hb_Shared_Security_Status& s, Hb_Security_Status* out) {
  out->securityOn = s.securityOn;
  out->keyCount = s.keyCount;
  out->KESH_compatible = s.KESH_compatible;
  out->is_valid_for_signing = s.is_valid_for_signing;
  out->is_valid_for_authenticating = s.is_valid_for_authenticating;
  return unmarshal(s.key, &out->key);
}

void release(sec_key_desc* k) {
  if (k->length != 0 && k->value != nullptr) sec_release_typed_key(k);
}

}  // namespace

int int_compare(const void* a, const void* b) {
  int x = *static_cast<const int*>(a), y = *static_cast<const int*>(b);
  return (x > y) - (x < y);
}

Hb_Rc hb_read_route(int node, Hb_Source_Route* option, uint16_t* length) {
  return read_route(node, option, length, false);
}

Hb_Rc hb_read_ip_route(int node, Hb_Source_Route* option, uint16_t* length) {
  return read_route(node, option, length, true);
}

Hb_Rc hb_get_route(int node, Hb_Source_Route* option, uint16_t* length) {
  if (hb_init() != Hb_Success) return Hb_Failure;
  if (option == nullptr || length == nullptr || !configured_range(node)) {
    set_hb_errno(4);
    return Hb_Failure;
  }
  if (!global_node_tbl[node]) {
    set_hb_errno(9);
    return Hb_Failure;
  }
  if (hb_send(HB_GET_ROUTE, nullptr, node) != Hb_Success) return Hb_Failure;
  client_packet* p = nullptr;
  int len = 0;
  if (hb_get_reply_from_server_len(HB_ROUTE, p, &len, nullptr) != Hb_Success) return Hb_Failure;
  const int32_t value = p->value;
  Hb_Rc rc = Hb_Success;
  if (value == 0) {
    set_hb_errno(6);
    rc = Hb_Failure;
  } else if (value < 0 || value > kMaxHops ||
             !hb_frame_holds(len, HB_REPLY_HEADER, 1, sizeof(Hb_Source_Route))) {
    set_hb_errno(10);
    rc = Hb_Failure;
  } else {
    *length = static_cast<uint16_t>(value);
    memcpy(option, p->message, sizeof *option);
  }
  delete[] reinterpret_cast<char*>(p);
  return rc;
}

Hb_Rc hb_daemon_route_mcast(const struct iovec* pieces, int count, int port, int* nodes,
                            int nodeCount) {
  if (hb_init() != Hb_Success) return Hb_Failure;
  if (pieces == nullptr || count < 0 || count > HB_DR_MAX_PIECES || nodes == nullptr ||
      nodeCount < 1 || nodeCount > HB_MAX_NODES) {
    set_hb_errno(4);
    return Hb_Failure;
  }
  if (nodeCount == 2 && nodes[0] == nodes[1]) {
    set_hb_errno(4);
    return Hb_Failure;
  }
  if (nodeCount > 2) {
    qsort(nodes, static_cast<size_t>(nodeCount), sizeof(int), int_compare);
    for (int i = 1; i < nodeCount; ++i) {
      if (nodes[i] == nodes[i - 1]) {
        set_hb_errno(4);
        return Hb_Failure;
      }
    }
  }
  size_t sum = 0;
  for (int i = 0; i < count; ++i) {
    if (pieces[i].iov_base == nullptr || pieces[i].iov_len == 0) {
      set_hb_errno(4);
      return Hb_Failure;
    }
    // sum stays within the limit, so the subtraction cannot wrap.
    if (pieces[i].iov_len > HB_DR_BODY_MAX - sum) {
      set_hb_errno(53);
      return Hb_Failure;
    }
    sum += pieces[i].iov_len;
  }
  const size_t bodyLen = HB_DR_HEADER + 4u * static_cast<size_t>(nodeCount) + 4 + sum;
  if (bodyLen > HB_DR_BODY_MAX) {
    set_hb_errno(53);
    return Hb_Failure;
  }
  std::vector<char> body(HB_DR_BODY_MAX + 4, 0);
  auto put = [&](size_t off, int32_t v) { memcpy(body.data() + off, &v, 4); };
  put(0, ntohs(static_cast<uint16_t>(port)));
  put(4, 20);
  put(8, 1);
  put(52, nodeCount);
  for (int i = 0; i < nodeCount; ++i) put(HB_DR_HEADER + 4u * i, nodes[i]);
  size_t off = HB_DR_HEADER + 4u * nodeCount;
  put(off, static_cast<int32_t>(sum));
  off += 4;
  for (int i = 0; i < count; ++i) {
    memcpy(body.data() + off, pieces[i].iov_base, pieces[i].iov_len);
    off += pieces[i].iov_len;
  }
  return hb_send(HB_DAEMON_ROUTING_REQUEST, body.data(), static_cast<int>(bodyLen));
}

Hb_Rc hb_get_security_sequence(Hb_Sequence_Number* seq) {
  if (hb_init() != Hb_Success) return Hb_Failure;
  const security_information* s = hb_shared_security();
  if (seq == nullptr || s == nullptr) {
    set_hb_errno(4);
    return Hb_Failure;
  }
  *seq = s->sequence_number;
  return Hb_Success;
}

Hb_Rc hb_get_security_infomation(Hb_Security_Status* current, Hb_Security_Status* previous,
                                 Hb_Key_Cache* cache) {
  if (hb_init() != Hb_Success) return Hb_Failure;
  const security_information* s = hb_shared_security();
  if (current == nullptr || previous == nullptr || cache == nullptr || s == nullptr) {
    set_hb_errno(4);
    return Hb_Failure;
  }
  // The count indexes the ten entries; a larger one is refused before any key
  // is taken.
  const uint32_t count = s->cache.keyCacheCount;
  if (count > 10) {
    set_hb_errno(10);
    return Hb_Failure;
  }
  if (!copy_status(s->current_sec_status, current)) return Hb_Failure;
  if (!copy_status(s->previous_sec_status, previous)) return Hb_Failure;
  for (int i = 0; i < 10; ++i)
    if (!unmarshal(s->cache.keyCache[i], &cache->keyCache[i])) return Hb_Failure;
  cache->keyCacheCount = count;
  return Hb_Success;
}

Hb_Rc hb_free_security_info_keys(Hb_Security_Status* current, Hb_Security_Status* previous,
                                 Hb_Key_Cache* cache) {
  if (current != nullptr) release(&current->key);
  if (previous != nullptr) release(&previous->key);
  if (cache != nullptr)
    for (sec_key_desc& k : cache->keyCache) release(&k);
  return Hb_Success;
}
