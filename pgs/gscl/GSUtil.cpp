// Time-outs, membership functions, scratch buffers and identity strings.
#include "GSUtil.h"

#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "GSProvider.h"
#include "qz_cu_ext.h"

namespace kelvo_gscl {

timespec* GSGetAbsTime(timespec* ts, int sec, int usec) {
  if (sec == -1) {
    ts->tv_sec = -1;
    ts->tv_nsec = 0;
    return nullptr;
  }
  timespec now{};
  cu_get_current_time_1(&now);
  // Any number of microseconds, of either sign, carried into the seconds
  // so that the nanoseconds end in [0, 1e9).
  int64_t nsec = static_cast<int64_t>(now.tv_nsec) + static_cast<int64_t>(usec) * 1000;
  int64_t carry = nsec / 1000000000;
  nsec %= 1000000000;
  if (nsec < 0) {
    nsec += 1000000000;
    --carry;
  }
  ts->tv_sec = now.tv_sec + sec + carry;
  ts->tv_nsec = static_cast<long>(nsec);
  return ts;
}

int gscl_find_membership(const ha_gs_membership_t* m, const ha_gs_provider_t& p) {
  if (m == nullptr) return -1;
  for (unsigned i = 0; i < m->gs_count; ++i)
    if (m->gs_providers[i].gs_provider_id == p.gs_provider_id) return static_cast<int>(i);
  return -1;
}

ha_gs_membership_t* gscl_clone_membership(const ha_gs_membership_t* m) {
  auto* r = new ha_gs_membership_t{0, nullptr};
  if (m == nullptr || m->gs_count == 0 || m->gs_providers == nullptr) return r;
  r->gs_providers = new ha_gs_provider_t[m->gs_count];
  memcpy(r->gs_providers, m->gs_providers, sizeof(ha_gs_provider_t) * m->gs_count);
  r->gs_count = m->gs_count;
  return r;
}

void gscl_delete_membership(ha_gs_membership_t* m) {
  if (m == nullptr) return;
  delete[] m->gs_providers;
  m->gs_providers = nullptr;
  m->gs_count = 0;
}

namespace {
struct ScratchEntry {
  int size;
  void* mem;
};
int g_entries = 0;
pthread_key_t g_key;
pthread_once_t g_key_once = PTHREAD_ONCE_INIT;
int g_key_ok = 0;

void gscl_thr_buf_cleanup(void* arg) {
  auto* table = static_cast<ScratchEntry*>(arg);
  for (int i = 0; i < g_entries; ++i) free(table[i].mem);
  free(table);
}

void make_key() { g_key_ok = pthread_key_create(&g_key, gscl_thr_buf_cleanup) == 0; }

ScratchEntry* get_or_alloc_specific_area() {
  if (!g_key_ok) return nullptr;
  auto* t = static_cast<ScratchEntry*>(pthread_getspecific(g_key));
  if (t == nullptr && g_entries > 0) {
    t = static_cast<ScratchEntry*>(calloc(static_cast<size_t>(g_entries), sizeof(ScratchEntry)));
    if (t != nullptr) pthread_setspecific(g_key, t);
  }
  return t;
}
}  // namespace

int gscl_thr_specific_init_buffer(int entries) {
  pthread_once(&g_key_once, make_key);
  if (g_entries == 0 && entries > 0) g_entries = entries;
  return g_key_ok;
}

void* gscl_thr_specific_realloc_buffer(unsigned index, unsigned size) {
  if (index >= static_cast<unsigned>(g_entries)) return nullptr;
  ScratchEntry* t = get_or_alloc_specific_area();
  if (t == nullptr) return nullptr;
  ScratchEntry& e = t[index];
  if (size == 0) {
    free(e.mem);
    e = ScratchEntry{0, nullptr};
    return nullptr;
  }
  if (static_cast<unsigned>(e.size) < size) {
    void* m = realloc(e.mem, size);
    if (m == nullptr) return nullptr;
    e.mem = m;
    e.size = static_cast<int>(size);
  }
  return e.mem;
}

int gscl_thr_specific_free_buffer(unsigned index) {
  if (index >= static_cast<unsigned>(g_entries)) return -1;
  ScratchEntry* t = get_or_alloc_specific_area();
  if (t == nullptr) return -1;
  free(t[index].mem);
  t[index] = ScratchEntry{0, nullptr};
  return 0;
}

}  // namespace kelvo_gscl

bool operator==(const ha_gs_provider_t& a, const ha_gs_provider_t& b) {
  return a.gs_provider_id == b.gs_provider_id;
}

namespace kelvo_gscl_V1 {

GSString getTraceIdStr(const GSClient* c) {
  char buf[128];
  if (c->type() == kelvo_gscl::GS_PROVIDER) {
    ha_gs_provider_t id = static_cast<const GSProvider*>(c)->getId();
    snprintf(buf, sizeof buf, "Prov[%s,Id=%d/%d,T=%d]", c->getGroupName(),
             static_cast<int>(id._gs_provider_info._gs_instance_number),
             static_cast<int>(id._gs_provider_info._gs_node_number), c->getToken());
  } else {
    snprintf(buf, sizeof buf, "Subs[G=%s,T=%d]", c->getGroupName(), c->getToken());
  }
  return GSString(buf);
}

}  // namespace kelvo_gscl_V1
