// Time of day, address texts and interface lists over the platform's own
// calls.
#include "qz_cu_net.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <mutex>
#include <vector>

namespace {

std::atomic<int64_t> g_timeOffset{0};
std::mutex g_ifsMutex;
std::vector<cu_ifs_entry_t>* g_testIfs = nullptr;

const unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

bool toAddr16(const struct sockaddr* sa, unsigned char out[16]) {
  memset(out, 0, 16);
  if (sa == nullptr) return false;
  if (sa->sa_family == AF_INET) {
    memcpy(out, kMapped, 12);
    memcpy(out + 12, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, 4);
    return true;
  }
  if (sa->sa_family == AF_INET6) {
    memcpy(out, &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr, 16);
    return true;
  }
  return false;
}

cu_ifs_list_t* newList(const std::vector<cu_ifs_entry_t>& v) {
  auto* l = static_cast<cu_ifs_list_t*>(calloc(1, sizeof(cu_ifs_list_t)));
  if (l == nullptr) return nullptr;
  if (!v.empty()) {
    l->entries = static_cast<cu_ifs_entry_t*>(calloc(v.size(), sizeof(cu_ifs_entry_t)));
    if (l->entries == nullptr) {
      free(l);
      return nullptr;
    }
    memcpy(l->entries, v.data(), v.size() * sizeof(cu_ifs_entry_t));
  }
  l->count = static_cast<uint32_t>(v.size());
  return l;
}

}  // namespace

extern "C" {

int cu_gettimeofday_1(struct timeval* pTv) {
  if (pTv == nullptr) return CU_EINVAL_ARG;
  struct timeval now;
  gettimeofday(&now, nullptr);
  int64_t us = static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_usec + g_timeOffset.load();
  pTv->tv_sec = static_cast<time_t>(us / 1000000);
  pTv->tv_usec = static_cast<suseconds_t>(us % 1000000);
  return 0;
}

int cu_ipaddr_pton_1(const char* pText, unsigned char pAddr[16]) {
  if (pText == nullptr || pAddr == nullptr) return 0;
  unsigned char v4[4];
  if (inet_pton(AF_INET, pText, v4) == 1) {
    memcpy(pAddr, kMapped, 12);
    memcpy(pAddr + 12, v4, 4);
    return 1;
  }
  unsigned char v6[16];
  if (inet_pton(AF_INET6, pText, v6) == 1) {
    memcpy(pAddr, v6, 16);
    return 1;
  }
  return 0;
}

void cu_ipaddr_ntop_1(const unsigned char pAddr[16], char pText[CU_IPADDR_TEXTLEN]) {
  if (pText == nullptr) return;
  pText[0] = '\0';
  if (pAddr == nullptr) return;
  if (memcmp(pAddr, kMapped, 12) == 0)
    inet_ntop(AF_INET, pAddr + 12, pText, CU_IPADDR_TEXTLEN);
  else
    inet_ntop(AF_INET6, pAddr, pText, CU_IPADDR_TEXTLEN);
}

int cu_ifs_getaddrs_2(uint32_t options, cu_ifs_list_t** ppList) {
  if (ppList == nullptr) return -1;
  *ppList = nullptr;
  std::vector<cu_ifs_entry_t> entries;
  {
    std::lock_guard<std::mutex> lock(g_ifsMutex);
    if (g_testIfs != nullptr) entries = *g_testIfs;
  }
  bool fromTest = !entries.empty();
  if (!fromTest) {
    struct ifaddrs* all = nullptr;
    if (getifaddrs(&all) != 0) return -1;
    for (struct ifaddrs* p = all; p != nullptr; p = p->ifa_next) {
      if (p->ifa_addr == nullptr || p->ifa_name == nullptr) continue;
      int fam = p->ifa_addr->sa_family;
      if (!((fam == AF_INET && (options & CU_IFS_IPV4)) || (fam == AF_INET6 && (options & CU_IFS_IPV6))))
        continue;
      cu_ifs_entry_t e{};
      strncpy(e.name, p->ifa_name, sizeof e.name - 1);
      e.index = if_nametoindex(p->ifa_name);
      e.flags = p->ifa_flags;
      e.family = fam;
      toAddr16(p->ifa_addr, e.addr);
      toAddr16(p->ifa_netmask, e.netmask);
      entries.push_back(e);
    }
    freeifaddrs(all);
  }
  *ppList = newList(entries);
  return *ppList == nullptr ? -1 : 0;
}

int cu_ifs_compare_2(const cu_ifs_list_t* pA, const cu_ifs_list_t* pB) {
  if (pA == nullptr || pB == nullptr) return -1;
  if (pA->count != pB->count) return 1;
  for (uint32_t i = 0; i < pA->count; ++i) {
    const cu_ifs_entry_t& a = pA->entries[i];
    const cu_ifs_entry_t& b = pB->entries[i];
    if (strncmp(a.name, b.name, sizeof a.name) != 0 || a.index != b.index || a.flags != b.flags ||
        a.family != b.family || memcmp(a.addr, b.addr, 16) != 0 || memcmp(a.netmask, b.netmask, 16) != 0)
      return 1;
  }
  return 0;
}

void cu_ifs_free_2(cu_ifs_list_t* pList) {
  if (pList == nullptr) return;
  free(pList->entries);
  free(pList);
}

int cu_getaddrinfo_1(const char* pHost, const char* pService, const struct addrinfo* pHints,
                     struct addrinfo** ppList) {
  return getaddrinfo(pHost, pService, pHints, ppList);
}

void cu_test_set_time_offset(int64_t usec) { g_timeOffset = usec; }

void cu_test_set_ifs(const cu_ifs_list_t* pList) {
  std::lock_guard<std::mutex> lock(g_ifsMutex);
  delete g_testIfs;
  g_testIfs = nullptr;
  if (pList != nullptr && pList->count > 0)
    g_testIfs = new std::vector<cu_ifs_entry_t>(pList->entries, pList->entries + pList->count);
}

}  // extern "C"
