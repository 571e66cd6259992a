// Time of day and address texts over the platform's own
// calls.
#include "qz_cu_net.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

namespace {

std::atomic<int64_t> g_timeOffset{0};

const unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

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

int cu_getaddrinfo_1(const char* pHost, const char* pService, const struct addrinfo* pHints,
                     struct addrinfo** ppList) {
  return getaddrinfo(pHost, pService, pHints, ppList);
}

void cu_test_set_time_offset(int64_t usec) { g_timeOffset = usec; }

}  // extern "C"
