// Interface lists of the cluster utilities stand-in, from getifaddrs.
#include <errno.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <mutex>
#include <vector>

#include "qz_cu_net.h"

namespace {

// Guards g_testIfs and g_failResult, which the test hooks may change while another thread reads
// them.
std::mutex g_ifsMutex;
// Null means that lists come from the system; an empty vector is a valid test list with no
// interfaces.
std::vector<ifs_info_t>* g_testIfs = nullptr;  // plain copies; strings left null
int g_failResult = 0;

// An absent address, or one of another family, leaves the record zeroed, and family 0 then stands
// for "no address".
void copyAddr(cu_ifs_addr_t* out, const struct sockaddr* sa) {
  memset(out, 0, sizeof *out);
  if (sa == nullptr) return;
  if (sa->sa_family == AF_INET)
    memcpy(&out->sin, sa, sizeof out->sin);
  else if (sa->sa_family == AF_INET6)
    memcpy(&out->sin6, sa, sizeof out->sin6);
}

// Compares family and address bytes only, so ports and IPv6 scope ids do not count. Two absent
// addresses are equal.
bool sameAddr(const cu_ifs_addr_t& a, const cu_ifs_addr_t& b) {
  if (a.sa.sa_family != b.sa.sa_family) return false;
  if (a.sa.sa_family == AF_INET) return a.sin.sin_addr.s_addr == b.sin.sin_addr.s_addr;
  if (a.sa.sa_family == AF_INET6) return memcmp(&a.sin6.sin6_addr, &b.sin6.sin6_addr, 16) == 0;
  return a.sa.sa_family == 0;
}

size_t baseNameLen(const char* name) {
  const char* c = strchr(name, ':');
  return c == nullptr ? strlen(name) : static_cast<size_t>(c - name);
}

// The base address of each entry: the first address of the same family on
// the same interface (alias labels cut at the colon).
void setBases(std::vector<ifs_info_t>& v) {
  // The search runs up to and including entry i, so each entry finds at least itself. With eth0
  // listed before eth0:1 in the same family, both get the address of eth0.
  for (size_t i = 0; i < v.size(); ++i) {
    size_t li = baseNameLen(v[i].ifs_name);
    for (size_t j = 0; j <= i; ++j) {
      // Equal lengths are required first, otherwise eth1 would match the start of eth10.
      if (baseNameLen(v[j].ifs_name) == li && strncmp(v[i].ifs_name, v[j].ifs_name, li) == 0 &&
          v[j].ifs_addr.sa.sa_family == v[i].ifs_addr.sa.sa_family) {
        v[i].ifs_base_addr = v[j].ifs_addr;
        break;
      }
    }
  }
}

bool fromSystem(int selopts, std::vector<ifs_info_t>& v, bool* partial) {
  struct ifaddrs* all = nullptr;
  if (getifaddrs(&all) != 0) return false;
  // The socket serves only the MTU query. Without it the list is still built, with MTU sizes left
  // at 0.
  int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  for (struct ifaddrs* p = all; p != nullptr; p = p->ifa_next) {
    if (p->ifa_addr == nullptr || p->ifa_name == nullptr) continue;
    int fam = p->ifa_addr->sa_family;
    if (!((fam == AF_INET && (selopts & CU_IFS_IPV4)) || (fam == AF_INET6 && (selopts & CU_IFS_IPV6)))) continue;
    // A name that does not fit is left out and the list marked partial; this check also keeps the
    // strcpy below within ifs_name.
    if (strlen(p->ifa_name) >= CU_IFS_NAMELEN) {
      *partial = true;
      continue;
    }
    ifs_info_t e{};
    strcpy(e.ifs_name, p->ifa_name);
    copyAddr(&e.ifs_addr, p->ifa_addr);
    copyAddr(&e.ifs_netmask, p->ifa_netmask);
    // On Linux the destination and broadcast addresses share one field of the ifaddrs entry, so
    // the flags must decide which of them it holds.
    if ((p->ifa_flags & IFF_POINTOPOINT) != 0) copyAddr(&e.ifs_dest_addr, p->ifa_dstaddr);
    if ((p->ifa_flags & IFF_BROADCAST) != 0 && fam == AF_INET) copyAddr(&e.ifs_broadaddr, p->ifa_broadaddr);
    e.ifs_flags = p->ifa_flags;
    e.ifs_is_bcast_capable = (p->ifa_flags & IFF_BROADCAST) != 0;
    e.ifs_is_alias = strchr(p->ifa_name, ':') != nullptr;
    if (s >= 0) {
      struct ifreq r{};
      strncpy(r.ifr_name, p->ifa_name, IFNAMSIZ - 1);
      if (ioctl(s, SIOCGIFMTU, &r) == 0) e.ifs_mtu_size = r.ifr_mtu;
    }
    v.push_back(e);
  }
  if (s >= 0) close(s);
  freeifaddrs(all);
  // Must follow the loop, as bases are looked up among the collected entries.
  setBases(v);
  return true;
}

// Builds the form that cu_ifs_free_2 releases: one block with the header and entry pointers, and
// separate allocations for each entry and its label.
ifs_info_array_t* newArray(const std::vector<ifs_info_t>& v) {
  auto* a = static_cast<ifs_info_array_t*>(calloc(1, sizeof(ifs_info_array_t) + v.size() * sizeof(ifs_info_t*)));
  if (a == nullptr) return nullptr;
  for (size_t i = 0; i < v.size(); ++i) {
    auto* e = static_cast<ifs_info_t*>(malloc(sizeof(ifs_info_t)));
    // Skipping strdup when malloc failed lets the single test below cover both failures.
    char* label = e == nullptr ? nullptr : strdup(v[i].ifs_name);
    if (label == nullptr) {
      free(e);
      cu_ifs_free_2(a);
      return nullptr;
    }
    *e = v[i];
    // The struct copy has overwritten both string pointers, so they are set only after it.
    e->ifs_groupname = nullptr;
    e->ifs_label = label;
    a->ifs_i_entries[i] = e;
    // The count grows only once an entry is complete, so cu_ifs_free_2 can release a half-built
    // array when a later allocation fails.
    a->ifs_i_nelems = static_cast<int32_t>(i + 1);
  }
  return a;
}

}  // namespace

extern "C" {

int cu_ifs_getaddrs_2(ifs_info_array_t** iap, int selopts) {
  if (iap == nullptr) {
    errno = EINVAL;
    return -1;
  }
  *iap = nullptr;
  std::vector<ifs_info_t> v;
  bool partial = false;
  bool test = false;
  int fail = 0;
  {
    // The lock covers only the copying of the shared state; the system query and the allocations
    // run without it.
    std::lock_guard<std::mutex> lock(g_ifsMutex);
    fail = g_failResult;
    if (g_testIfs != nullptr) {
      test = true;
      for (const ifs_info_t& e : *g_testIfs) {
        int fam = e.ifs_addr.sa.sa_family;
        if ((fam == AF_INET && (selopts & CU_IFS_IPV4)) || (fam == AF_INET6 && (selopts & CU_IFS_IPV6)))
          v.push_back(e);
      }
    }
  }
  // A forced failure wins over any list, but CU_IFS_PARTIAL still delivers the list and only
  // changes the result.
  if (fail != 0 && fail != CU_IFS_PARTIAL) {
    errno = EIO;
    return fail;
  }
  if (!test && !fromSystem(selopts, v, &partial)) return -1;
  *iap = newArray(v);
  // An interface list with no entries is not a failure: the caller gets an array with count 0.
  if (*iap == nullptr) {
    errno = ENOMEM;
    return -1;
  }
  return (partial || fail == CU_IFS_PARTIAL) ? CU_IFS_PARTIAL : 0;
}

// Frees the strings before the entry that holds them, and the array last. All of them must come
// from malloc or its relatives.
void cu_ifs_free_2(ifs_info_array_t* iap) {
  if (iap == nullptr) return;
  for (int32_t i = 0; i < iap->ifs_i_nelems; ++i) {
    if (iap->ifs_i_entries[i] == nullptr) continue;
    free(iap->ifs_i_entries[i]->ifs_groupname);
    free(iap->ifs_i_entries[i]->ifs_label);
    free(iap->ifs_i_entries[i]);
  }
  free(iap);
}

// Returns 0 for equal, 1 for different and -1 for unusable input. Entries are compared by
// position, so the same interfaces in another order count as different.
int cu_ifs_compare_2(const ifs_info_array_t* a, const ifs_info_array_t* b, int cmp_options) {
  if (a == nullptr || b == nullptr || a->ifs_i_nelems < 0 || b->ifs_i_nelems < 0) return -1;
  if (a->ifs_i_nelems != b->ifs_i_nelems) return 1;
  for (int32_t i = 0; i < a->ifs_i_nelems; ++i) {
    const ifs_info_t* x = a->ifs_i_entries[i];
    const ifs_info_t* y = b->ifs_i_entries[i];
    if (x == nullptr || y == nullptr) return -1;
    if (strncmp(x->ifs_name, y->ifs_name, CU_IFS_NAMELEN) != 0 || !sameAddr(x->ifs_addr, y->ifs_addr) ||
        !sameAddr(x->ifs_base_addr, y->ifs_base_addr) || !sameAddr(x->ifs_dest_addr, y->ifs_dest_addr) ||
        !sameAddr(x->ifs_broadaddr, y->ifs_broadaddr) || !sameAddr(x->ifs_netmask, y->ifs_netmask))
      return 1;
    // CU_IFS_CMP_ADDRS limits the comparison to names and addresses, so a changed MTU or flag goes
    // unnoticed.
    if ((cmp_options & CU_IFS_CMP_ADDRS) == 0 && (x->ifs_flags != y->ifs_flags || x->ifs_mtu_size != y->ifs_mtu_size))
      return 1;
  }
  return 0;
}

// A null name or address matches every entry; with both null the index of the first non-null entry
// is returned.
int cu_ifs_search_by_name_addr_2(const ifs_info_array_t* iap, const char* ifname, const cu_ifs_addr_t* addr) {
  if (iap == nullptr) return -1;
  for (int32_t i = 0; i < iap->ifs_i_nelems; ++i) {
    const ifs_info_t* e = iap->ifs_i_entries[i];
    if (e == nullptr) continue;
    if (ifname != nullptr && strncmp(e->ifs_name, ifname, CU_IFS_NAMELEN) != 0) continue;
    if (addr != nullptr && !sameAddr(e->ifs_addr, *addr)) continue;
    return i;
  }
  return -1;
}

// Searches by address alone and then compares names: 0 when ifname still holds the address, 1 when
// another name does or ifname is null, -1 when it is not found. curifname must have room for
// CU_IFS_NAMELEN bytes.
int cu_ifs_get_actual_ifname_2(const char* ifname, const cu_ifs_addr_t* addr, char* curifname) {
  if (addr == nullptr || curifname == nullptr) return -1;
  ifs_info_array_t* list = nullptr;
  int rc = cu_ifs_getaddrs_2(&list, CU_IFS_IPV4 | CU_IFS_IPV6);
  int found = (rc == 0 || rc == CU_IFS_PARTIAL) ? cu_ifs_search_by_name_addr_2(list, nullptr, addr) : -1;
  int result = -1;
  if (found >= 0) {
    memcpy(curifname, list->ifs_i_entries[found]->ifs_name, CU_IFS_NAMELEN);
    result = (ifname != nullptr && strncmp(ifname, curifname, CU_IFS_NAMELEN) == 0) ? 0 : 1;
  }
  // Reached on every outcome of the search; list is null if the query failed, which the call
  // ignores.
  cu_ifs_free_2(list);
  return result;
}

void cu_test_set_ifs(const ifs_info_array_t* iap) {
  std::lock_guard<std::mutex> lock(g_ifsMutex);
  delete g_testIfs;
  g_testIfs = nullptr;
  if (iap == nullptr) return;
  g_testIfs = new std::vector<ifs_info_t>();
  for (int32_t i = 0; i < iap->ifs_i_nelems; ++i) {
    if (iap->ifs_i_entries[i] == nullptr) continue;
    ifs_info_t e = *iap->ifs_i_entries[i];
    // Guarantees a terminator, since newArray later runs strdup on the name.
    e.ifs_name[CU_IFS_NAMELEN - 1] = '\0';
    // The strings belong to the caller's array, which may be freed while this copy lives on.
    e.ifs_groupname = nullptr;
    e.ifs_label = nullptr;
    g_testIfs->push_back(e);
  }
}

void cu_test_fail_ifs(int result) {
  std::lock_guard<std::mutex> lock(g_ifsMutex);
  // Stays in force for every later query until it is set to 0.
  g_failResult = result;
}

}  // extern "C"
