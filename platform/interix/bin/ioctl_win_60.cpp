#include "ioctl_win_60.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "plat_packet.h"
#include "win32_iphlp.h"
#include "win32_system.h"

#ifndef _WIN32
#include <arpa/inet.h>
#endif

namespace {

const int kInterfaceInfoSize = 76;
// The IPv6 family of the Windows socket addresses.
const int kWinAfInet6 = 23;
const int kAdapterTries = 5;

void* winnetconf_malloc(size_t n) {
#ifdef _WIN32
  return HeapAlloc(GetProcessHeap(), 0, n);
#else
  return std::malloc(n);
#endif
}

void winnetconf_free(void* p) {
  if (p == nullptr) return;
#ifdef _WIN32
  HeapFree(GetProcessHeap(), 0, p);
#else
  std::free(p);
#endif
}

IP_ADAPTER_ADDRESSES* winnetconf_getAdaptersAddresses(ULONG family) {
  ULONG size = 15000;
  for (int i = 0; i < kAdapterTries; ++i) {
    auto* list = static_cast<IP_ADAPTER_ADDRESSES*>(winnetconf_malloc(size));
    if (list == nullptr) return nullptr;
    ULONG rc = GetAdaptersAddresses(family, 0, nullptr, list, &size);
    if (rc == 0) return list;
    winnetconf_free(list);
    if (rc != ERROR_BUFFER_OVERFLOW) return nullptr;
  }
  return nullptr;
}

// The interface list of the family into buf; its entry count or -1.
int winnetconf_getInterfaces(int family, void* buf, DWORD size) {
  SOCKET s = WSASocket(family, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, 0);
  if (s == INVALID_SOCKET) {
    WSACleanup();
    return -1;
  }
  DWORD returned = 0;
  int rc = WSAIoctl(s, SIO_GET_INTERFACE_LIST, nullptr, 0, buf, size, &returned, nullptr, nullptr);
  closesocket(s);
  if (rc != 0) {
    WSACleanup();
    return -1;
  }
  return int(returned / kInterfaceInfoSize);
}

int countNumberOfInterfaces(IP_ADAPTER_ADDRESSES* list) {
  int n = 0;
  for (auto* a = list; a; a = a->Next)
    for (auto* u = a->FirstUnicastAddress; u; u = u->Next) ++n;
  return n;
}

void startSockets() {
  WSADATA data;
  WSAStartup(WSA_MAKEWORD(2, 2), &data);
}

// The IPv4 address of the interface named (with its alias), or -1.
int winnetconf_getAdapterAddressByName(const char* name, int len, sockaddr_in* out) {
  char bare[IFNAME_SIZE + 1];
  int alias = 0;
  char limited[IFNAME_SIZE + 1];
  std::snprintf(limited, sizeof limited, "%.*s", len, name);
  winnetconf_getNameWithoutAlias(limited, bare, &alias);
  IP_ADAPTER_ADDRESSES* list = winnetconf_getAdaptersAddresses(AF_INET);
  int rc = -1;
  for (auto* a = list; a && rc != 0; a = a->Next) {
    if (!compare_AdapterNames(a->AdapterName, bare)) continue;
    auto* u = a->FirstUnicastAddress;
    for (int i = 0; u && i < alias; ++i) u = u->Next;
    if (u && u->Address.lpSockaddr && u->Address.iSockaddrLength >= int(sizeof *out)) {
      std::memcpy(out, u->Address.lpSockaddr, sizeof *out);
      rc = 0;
    }
    break;
  }
  winnetconf_free(list);
  return rc;
}

const char* dotted(const sockaddr_in& a, char* buf, size_t n) {
  const unsigned char* b = reinterpret_cast<const unsigned char*>(&a.sin_addr);
  std::snprintf(buf, n, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
  return buf;
}

bool isLoopback4(const sockaddr_in& a) {
  const unsigned char* b = reinterpret_cast<const unsigned char*>(&a.sin_addr);
  return b[0] == 127 && b[1] == 0 && b[2] == 0 && b[3] == 1;
}

// The reply's flag bits from the interface list's, with the broadcast bit
// only where the address is not the loopback address.
int32_t replyFlags(uint32_t listFlags, const sockaddr_in& addr) {
  int32_t f = 0;
  if (listFlags & IFF_UP) f |= WNC_IFF_UP | WNC_IFF_RUNNING;
  if ((listFlags & IFF_BROADCAST) && !isLoopback4(addr)) f |= WNC_IFF_BROADCAST;
  if (listFlags & IFF_LOOPBACK) f |= WNC_IFF_LOOPBACK;
  if (listFlags & IFF_POINTTOPOINT) f |= WNC_IFF_POINTOPOINT;
  if (listFlags & IFF_MULTICAST) f |= WNC_IFF_MULTICAST;
  return f;
}

}  // namespace

void purify_AdapterName(const char* name, char out[IFNAME_SIZE]) {
  int n = 0;
  std::memset(out, 0, IFNAME_SIZE);
  for (const char* p = name; *p && n < IFNAME_SIZE - 1; ++p) {
    if (*p == '{' || *p == '}') continue;
    out[n++] = *p == ' ' ? '-' : *p;
  }
}

int compare_AdapterNames(const char* a, const char* b) {
  for (;;) {
    while (*a == '{' || *a == '}') ++a;
    while (*b == '{' || *b == '}') ++b;
    if (*a == '\0' || *b == '\0') return *a == *b;
    char ca = *a == ' ' ? '-' : *a, cb = *b == ' ' ? '-' : *b;
    if (ca != cb) return 0;
    ++a;
    ++b;
  }
}

void winnetconf_getNameWithoutAlias(const char* name, char bare[IFNAME_SIZE + 1], int* alias) {
  int n = 0;
  while (n < IFNAME_SIZE && name[n] != '\0' && name[n] != ':') {
    bare[n] = name[n];
    ++n;
  }
  bare[n] = '\0';
  *alias = 0;
  if (n < IFNAME_SIZE && name[n] == ':') {
    const char* d = name + n + 1;
    for (int i = 0; i < 9 && d[i] >= '0' && d[i] <= '9'; ++i) *alias = *alias * 10 + (d[i] - '0');
  }
}

int computePrefixFromNetmask(const unsigned char mask[16]) {
  for (int w = 3; w >= 0; --w) {
    uint32_t word = uint32_t(mask[4 * w]) << 24 | uint32_t(mask[4 * w + 1]) << 16 | uint32_t(mask[4 * w + 2]) << 8 |
                    uint32_t(mask[4 * w + 3]);
    if (word == 0) continue;
    if (word == 0xFFFFFFFFu) return 32 * w + 32;
    int shifts = 0;
    while (word != 0) {
      word <<= 1;
      ++shifts;
    }
    return 32 * w + shifts;
  }
  return 0;
}

int obtain_getifaddrs(int32_t family, int32_t* count, int32_t* msgsize, unsigned char** slots) {
  *count = 0;
  *msgsize = 0;
  *slots = nullptr;
  startSockets();
  IP_ADAPTER_ADDRESSES* list = winnetconf_getAdaptersAddresses(ULONG(family));
  if (list == nullptr) {
    plat_trace("obtain_getifaddrs AdapterList=NULL\n");
    errno = WNC_EINVAL;
    return -1;
  }
  int n = countNumberOfInterfaces(list);
  DWORD listSize = DWORD(n + 1) * kInterfaceInfoSize;
  auto* ifs = static_cast<INTERFACE_INFO*>(winnetconf_malloc(listSize));
  int listed = ifs ? winnetconf_getInterfaces(family, ifs, listSize) : -1;
  size_t bytes = size_t(n + 1) * PLAT_IFADDR_SLOT_SIZE;
  auto* out = static_cast<unsigned char*>(std::calloc(bytes, 1));
  if (out == nullptr) {
    winnetconf_free(ifs);
    winnetconf_free(list);
    errno = WNC_EINVAL;
    return -1;
  }
  unsigned char* slot = out;
  for (auto* a = list; a; a = a->Next) {
    char name[IFNAME_SIZE];
    purify_AdapterName(a->AdapterName, name);
    int alias4 = 0, alias6 = 0;
    for (auto* u = a->FirstUnicastAddress; u; u = u->Next, slot += PLAT_IFADDR_SLOT_SIZE) {
      init_ifaddr_buf(slot);
      const sockaddr* sa = u->Address.lpSockaddr;
      // The adapter list's records are Windows socket addresses.
      bool v6 = sa != nullptr && sa->sa_family == kWinAfInet6;
      int len = v6 ? 28 : 16;
      if (sa == nullptr || u->Address.iSockaddrLength < len) continue;
      std::memcpy(slot + PLAT_IFADDR_ADDR_OFF, sa, size_t(len));
      int& alias = v6 ? alias6 : alias4;
      char* slotName = reinterpret_cast<char*>(slot + PLAT_IFADDR_NAME_OFF);
      if (alias == 0) {
        std::memcpy(slotName, name, IFNAME_SIZE);
      } else {
        char aliased[IFNAME_SIZE + 16];
        std::snprintf(aliased, sizeof aliased, "%s:%i", name, alias);
        std::memcpy(slotName, aliased, std::min(std::strlen(aliased), size_t(IFNAME_SIZE - 1)));
      }
      ++alias;
      const unsigned char* bytesOfAddr = reinterpret_cast<const unsigned char*>(sa) + (v6 ? 8 : 4);
      INTERFACE_INFO* entry = nullptr;
      for (int i = 0; i < listed && entry == nullptr; ++i) {
        const unsigned char* e = reinterpret_cast<const unsigned char*>(&ifs[i].iiAddress) + (v6 ? 8 : 4);
        if (std::memcmp(e, bytesOfAddr, v6 ? 16 : 4) == 0) entry = &ifs[i];
      }
      uint32_t flags = 0;
      if (entry != nullptr) {
        bool loopback = v6 ? std::memcmp(bytesOfAddr, "\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\1", 16) == 0
                           : (bytesOfAddr[0] == 127 && bytesOfAddr[1] == 0 && bytesOfAddr[2] == 0 && bytesOfAddr[3] == 1);
        if (entry->iiFlags & IFF_UP) flags |= WNC_IFF_UP | WNC_IFF_RUNNING;
        // Broadcast belongs to addresses other than the loopback address.
        if ((entry->iiFlags & IFF_BROADCAST) && !loopback) flags |= WNC_IFF_BROADCAST;
        if (entry->iiFlags & IFF_LOOPBACK) flags |= WNC_IFF_LOOPBACK;
        if (entry->iiFlags & IFF_POINTTOPOINT) flags |= WNC_IFF_POINTOPOINT;
        if (entry->iiFlags & IFF_MULTICAST) flags |= WNC_IFF_MULTICAST;
        std::memcpy(slot + PLAT_IFADDR_NETMASK_OFF, &entry->iiNetmask, sizeof entry->iiNetmask);
        std::memcpy(slot + PLAT_IFADDR_BCAST_OFF, &entry->iiBroadcastAddress, sizeof entry->iiBroadcastAddress);
      } else {
        if (a->OperStatus == IfOperStatusUp) {
          flags = WNC_IFF_UP | WNC_IFF_RUNNING;
          if (!(a->Flags & IP_ADAPTER_NO_MULTICAST)) flags |= WNC_IFF_MULTICAST;
        }
        int prefix = std::min<int>(u->OnLinkPrefixLength, 128);
        int room = v6 ? 128 : 32;
        prefix = std::min(prefix, room);
        unsigned char* m = slot + PLAT_IFADDR_NETMASK_OFF + (v6 ? 8 : 4);
        for (int bit = 0; bit < prefix; ++bit) m[bit / 8] |= static_cast<unsigned char>(0x80u >> (bit % 8));
      }
      std::memcpy(slot + 8, &flags, 4);
    }
  }
  winnetconf_free(ifs);
  winnetconf_free(list);
  *count = n;
  *msgsize = int32_t(bytes);
  *slots = out;
  errno = 0;
  return 0;
}

int ioctl_SIOCGIFCONF(unsigned char* buf, int cap, int* used) {
  *used = 0;
  plat_trace("ioctl_SIOCGIFCONF start (ifclen=%d), ifcnt=%d\n", cap, cap / IFREQ_SIZE);
  IP_ADAPTER_ADDRESSES* list = winnetconf_getAdaptersAddresses(AF_INET);
  if (list == nullptr) {
    plat_trace("ioctl_SIOCGIFCONF AdapterList=NULL\n");
    errno = WNC_EINVAL;
    return -1;
  }
  int off = 0, count = 0;
  for (auto* a = list; a; a = a->Next) {
    char name[IFNAME_SIZE];
    purify_AdapterName(a->AdapterName, name);
    int aliasNo = 0;
    auto* u = a->FirstUnicastAddress;
    do {
      if (off + IFREQ_SIZE > cap) {
        plat_trace("ioctl_SIOCGIFCONF buffer to small\n");
        winnetconf_free(list);
        errno = WNC_EINVAL;
        return -1;
      }
      unsigned char* e = buf + off;
      std::memset(e, 0, IFREQ_SIZE);
      if (aliasNo == 0) {
        std::memcpy(e, name, IFNAME_SIZE);
      } else {
        char aliased[IFNAME_SIZE + 16];
        std::snprintf(aliased, sizeof aliased, "%s:%i", name, aliasNo);
        size_t n = std::min(std::strlen(aliased), size_t(IFNAME_SIZE - 1));
        std::memcpy(e, aliased, n);
      }
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      if (u && u->Address.lpSockaddr && u->Address.iSockaddrLength >= int(sizeof addr))
        std::memcpy(&addr, u->Address.lpSockaddr, sizeof addr);
      std::memcpy(e + IFNAME_SIZE, &addr, sizeof addr);
      off += IFREQ_SIZE;
      ++count;
      ++aliasNo;
      if (u) u = u->Next;
    } while (u);
  }
  winnetconf_free(list);
  *used = off;
  plat_trace("ioctl_SIOCGIFCONF end (ifc_len=%d, numIntf=%d)\n", off, count);
  errno = 0;
  return 0;
}

int ioctl_SIOCGIF_EX(int32_t cmd, unsigned char* ifr) {
  plat_trace("ioctl_SIOCGIF_EX(cmd=0x%x) start\n", unsigned(cmd));
  unsigned char* u = ifr + IFNAME_SIZE;
  std::memset(u, 0, 16);
  IP_ADAPTER_ADDRESSES* list = winnetconf_getAdaptersAddresses(AF_INET);
  if (list == nullptr) {
    plat_trace("ioctl_SIOCGIF_EX(cmd=0x%x) AdapterList=NULL\n", unsigned(cmd));
    errno = WNC_EINVAL;
    return -1;
  }
  char name[IFNAME_SIZE + 1], bare[IFNAME_SIZE + 1];
  std::memcpy(name, ifr, IFNAME_SIZE);
  name[IFNAME_SIZE] = '\0';
  int alias = 0;
  winnetconf_getNameWithoutAlias(name, bare, &alias);
  int rc = -1;
  for (auto* a = list; a; a = a->Next) {
    char friendly[128] = "";
    for (size_t i = 0; a->FriendlyName && a->FriendlyName[i] && i + 1 < sizeof friendly; ++i)
      friendly[i] = a->FriendlyName[i] < 0x80 ? char(a->FriendlyName[i]) : '?';
    plat_trace("ioctl_SIOCGIF_EX name: %s, friendly='%s'\n", a->AdapterName, friendly);
    if (!compare_AdapterNames(a->AdapterName, bare)) continue;
    if (cmd == SIOCGIFMTU_CODE) {
      uint32_t mtu = a->Mtu;
      std::memcpy(u, &mtu, 4);
    } else {
      uint16_t type = uint16_t(a->IfType);
      std::memcpy(u, &type, 2);
      DWORD n = std::min<DWORD>(a->PhysicalAddressLength, 6);
      std::memcpy(u + 2, a->PhysicalAddress, n);
      plat_trace("ioctl_SIOCGIF_EX hwaddr %02X-%02X-%02X-%02X-%02X-%02X\n", u[2], u[3], u[4], u[5], u[6], u[7]);
    }
    rc = 0;
    break;
  }
  winnetconf_free(list);
  plat_trace("ioctl_SIOCGIF_EX end(rc=%d)\n", rc);
  errno = rc == 0 ? 0 : WNC_EINVAL;
  return rc;
}

namespace {

// The UTF-8 form of a wide text (heap), or null.
char* createUFT8String(const WCHAR* wide) {
  if (wide == nullptr) return nullptr;
  int n = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return nullptr;
  auto* text = static_cast<char*>(winnetconf_malloc(size_t(n) + 1));
  if (text == nullptr) return nullptr;
  if (WideCharToMultiByte(CP_UTF8, 0, wide, -1, text, n, nullptr, nullptr) != n) {
    winnetconf_free(text);
    return nullptr;
  }
  text[n] = '\0';
  return text;
}

// Copies UTF-8 text into room bytes (with the NUL), cut before a character
// that does not fit whole.
void copyUtf8(char* dst, size_t room, const char* src) {
  size_t n = std::strlen(src);
  if (n >= room) {
    n = room - 1;
    while (n > 0 && (static_cast<unsigned char>(src[n]) & 0xC0) == 0x80) --n;
  }
  std::memcpy(dst, src, n);
  dst[n] = '\0';
}

}  // namespace

int ioctl_SIOCGIFLABEL(unsigned char* ifr) {
  plat_trace("ioctl_SIOCGIFLABEL() start\n");
  char* label = reinterpret_cast<char*>(ifr + IFNAME_SIZE);
  std::memset(label, 0, IFLABEL_SIZE);
  IP_ADAPTER_ADDRESSES* list = winnetconf_getAdaptersAddresses(AF_UNSPEC);
  if (list == nullptr) {
    plat_trace("ioctl_SIOCGIFLABEL() AdapterList=NULL\n");
    errno = WNC_EINVAL;
    return -1;
  }
  char name[IFNAME_SIZE + 1], bare[IFNAME_SIZE + 1];
  std::memcpy(name, ifr, IFNAME_SIZE);
  name[IFNAME_SIZE] = '\0';
  int alias = 0;
  winnetconf_getNameWithoutAlias(name, bare, &alias);
  int rc = -1;
  for (auto* a = list; a; a = a->Next) {
    if (!compare_AdapterNames(a->AdapterName, bare)) continue;
    char* friendly = createUFT8String(a->FriendlyName);
    if (friendly == nullptr) {
      plat_trace("ioctl_SIOCGIFLABEL createUFT8String() failed.");
      continue;
    }
    char suffix[16] = "";
    if (alias > 0) std::snprintf(suffix, sizeof suffix, ":%i", alias);
    copyUtf8(label, IFLABEL_SIZE - std::strlen(suffix), friendly);
    std::strcat(label, suffix);
    plat_trace("ioctl_SIOCGIFLABEL name: %s, friendly='%s'\n", a->AdapterName, friendly);
    winnetconf_free(friendly);
    rc = 0;
    break;
  }
  winnetconf_free(list);
  plat_trace("ioctl_SIOCGIFLABEL end(rc=%d)\n", rc);
  errno = rc == 0 ? 0 : WNC_EINVAL;
  return rc;
}

int ioctl_SIOCGIF(int32_t cmd, unsigned char* ifr) {
  plat_trace("ioctl_SIOCGIF(cmd=0x%x) start\n", unsigned(cmd));
  unsigned char* u = ifr + IFNAME_SIZE;
  std::memset(u, 0, 16);
  char name[IFNAME_SIZE + 1];
  std::memcpy(name, ifr, IFNAME_SIZE);
  name[IFNAME_SIZE] = '\0';
  sockaddr_in addr{};
  char text[16];
  bool found = winnetconf_getAdapterAddressByName(name, IFNAME_SIZE, &addr) == 0;
  if (found) plat_trace("ioctl_SIOCGIF address %s for name %s\n", dotted(addr, text, sizeof text), name);
  INTERFACE_INFO* entry = nullptr;
  INTERFACE_INFO* list = nullptr;
  if (!found) {
    plat_trace("ioctl_SIOCGIF no address for name found\n");
  } else {
    startSockets();
    IP_ADAPTER_ADDRESSES* adapters = winnetconf_getAdaptersAddresses(AF_INET);
    int total = countNumberOfInterfaces(adapters);
    winnetconf_free(adapters);
    DWORD size = DWORD(total + 1) * kInterfaceInfoSize;
    list = static_cast<INTERFACE_INFO*>(winnetconf_malloc(size));
    int n = list ? winnetconf_getInterfaces(AF_INET, list, size) : -1;
    for (int i = 0; i < n; ++i) {
      if (std::memcmp(&list[i].iiAddress.AddressIn.sin_addr, &addr.sin_addr, 4) == 0) {
        entry = &list[i];
        break;
      }
    }
    if (entry) {
      plat_trace("ioctl_SIOCGIF foundAddress %s\n", text);
    } else {
      plat_trace("ioctl_SIOCGIF no address found in list\n");
    }
  }
  if (entry == nullptr) {
    winnetconf_free(list);
    if (cmd == SIOCGIFFLAGS_CODE) {
      errno = 0;
      return 0;
    }
    errno = WNC_EADDRNOTAVAIL;
    return -1;
  }
  sockaddr_in out{};
  int32_t flags = 0;
  switch (cmd) {
    case SIOCGIFADDR_CODE:
      out.sin_family = entry->iiAddress.AddressIn.sin_family;
      out.sin_port = entry->iiAddress.AddressIn.sin_port;
      out.sin_addr = entry->iiAddress.AddressIn.sin_addr;
      std::memcpy(u, &out, sizeof out);
      break;
    case SIOCGIFNETMASK_CODE:
      std::memcpy(u, &entry->iiNetmask.AddressIn, sizeof out);
      break;
    case SIOCGIFDSTADDR_CODE:
      if (entry->iiFlags & IFF_POINTTOPOINT) std::memcpy(u, &entry->iiBroadcastAddress.AddressIn, sizeof out);
      break;
    case SIOCGIFBRDADDR_CODE: {
      uint32_t a, m;
      std::memcpy(&a, &entry->iiAddress.AddressIn.sin_addr, 4);
      std::memcpy(&m, &entry->iiNetmask.AddressIn.sin_addr, 4);
      uint32_t b = (a & m) | ~m;
      out.sin_family = entry->iiAddress.AddressIn.sin_family;
      out.sin_port = entry->iiAddress.AddressIn.sin_port;
      std::memcpy(&out.sin_addr, &b, 4);
      std::memcpy(u, &out, sizeof out);
      break;
    }
    case SIOCGIFFLAGS_CODE:
      flags = replyFlags(entry->iiFlags, addr);
      std::memcpy(u, &flags, 2);
      break;
  }
  winnetconf_free(list);
  plat_trace("ioctl_SIOCGIF end(rc=%d)\n", 0);
  errno = 0;
  return 0;
}

namespace {

// The interface index of the adapter named (alias ignored), or 0.
DWORD winnetconf_getAdapterIndex(const char* name) {
  char bare[IFNAME_SIZE + 1];
  int alias = 0;
  winnetconf_getNameWithoutAlias(name, bare, &alias);
  ULONG size = 0;
  if (GetInterfaceInfo(nullptr, &size) != ERROR_INSUFFICIENT_BUFFER) return 0;
  auto* table = static_cast<IP_INTERFACE_INFO*>(winnetconf_malloc(size));
  if (table == nullptr) return 0;
  DWORD index = 0;
  if (GetInterfaceInfo(table, &size) == 0) {
    for (LONG i = 0; i < table->NumAdapters && index == 0; ++i) {
      char narrow[MAX_ADAPTER_NAME + 1];
      int n = 0;
      for (; n < MAX_ADAPTER_NAME && table->Adapter[i].Name[n]; ++n)
        narrow[n] = table->Adapter[i].Name[n] < 0x80 ? char(table->Adapter[i].Name[n]) : '?';
      narrow[n] = '\0';
      const char* guid = std::strchr(narrow, '{');
      if (guid != nullptr && compare_AdapterNames(guid, bare)) index = table->Adapter[i].Index;
    }
  }
  winnetconf_free(table);
  return index;
}

// The context of the adapter's address (dotted), or 0.
ULONG winnetconf_getIPAddressContext(const char* name, const char* address) {
  char bare[IFNAME_SIZE + 1];
  int alias = 0;
  winnetconf_getNameWithoutAlias(name, bare, &alias);
  ULONG size = 640;
  auto* info = static_cast<IP_ADAPTER_INFO*>(winnetconf_malloc(size));
  if (info == nullptr) return 0;
  DWORD rc = GetAdaptersInfo(info, &size);
  if (rc == ERROR_BUFFER_OVERFLOW) {
    winnetconf_free(info);
    info = static_cast<IP_ADAPTER_INFO*>(winnetconf_malloc(size));
    rc = info ? GetAdaptersInfo(info, &size) : ERROR_NOT_ENOUGH_MEMORY;
  }
  ULONG context = 0;
  if (rc == 0) {
    for (auto* a = info; a && context == 0; a = a->Next) {
      if (!compare_AdapterNames(a->AdapterName, bare)) continue;
      for (auto* e = &a->IpAddressList; e; e = e->Next) {
        if (std::strncmp(e->IpAddress.String, address, sizeof e->IpAddress.String) == 0) {
          context = e->Context;
          break;
        }
      }
      break;
    }
  }
  winnetconf_free(info);
  if (context == 0) plat_trace("winnetconf_getIPAddressContext() IP address: %s not found.\n", address);
  return context;
}

}  // namespace

int winnetconf_addIPAddress(const unsigned char* req) {
  char name[IFNAME_SIZE + 1], text[16];
  std::memcpy(name, req, IFNAME_SIZE);
  name[IFNAME_SIZE] = '\0';
  sockaddr_in addr, mask;
  std::memcpy(&addr, req + 64, sizeof addr);
  std::memcpy(&mask, req + 96, sizeof mask);
  plat_trace("winnetconf_addIPAddress() name '%s' IP '%s'\n", name, dotted(addr, text, sizeof text));
  int rc = -1;
  DWORD index = winnetconf_getAdapterIndex(name);
  if (index != 0) {
    IPAddr a;
    IPMask m;
    std::memcpy(&a, &addr.sin_addr, 4);
    std::memcpy(&m, &mask.sin_addr, 4);
    ULONG context = 0, instance = 0;
    DWORD e = AddIPAddress(a, m, index, &context, &instance);
    if (e == 0) {
      plat_trace("winnetconf_addIPAddress() Successfully added IP address.\n");
      rc = 0;
    } else if (e == 1221) {
      plat_trace("winnetconf_addIPAddress() Add IP address failed - duplicate address IP '%s' in use.", text);
      rc = 1;
    } else {
      plat_trace("winnetconf_addIPAddress() Error adding IPv4 address. rc '%i'\n", int(e));
    }
  }
  errno = rc == 0 ? 0 : WNC_EINVAL;
  return rc;
}

int winnetconf_deleteIPAddress(const unsigned char* ifr) {
  char name[IFNAME_SIZE + 1], text[16];
  std::memcpy(name, ifr, IFNAME_SIZE);
  name[IFNAME_SIZE] = '\0';
  sockaddr_in addr;
  std::memcpy(&addr, ifr + 64, sizeof addr);
  plat_trace("winnetconf_deleteIPAddress() name '%s' IP '%s'\n", name, dotted(addr, text, sizeof text));
  int rc = -1;
  ULONG context = winnetconf_getIPAddressContext(name, text);
  if (context != 0) {
    DWORD e = DeleteIPAddress(context);
    if (e == 0) {
      plat_trace("winnetconf_deleteIPAddress() Successfully deleted IP address.\n");
      rc = 0;
    } else {
      plat_trace("winnetconf_deleteIPAddress() Error deleting IPv4 address. rc '%i'\n", int(e));
    }
  }
  errno = rc == 0 ? 0 : WNC_EINVAL;
  return rc;
}

#ifndef WINNETCONF_LEGACY
int winnetconf_addIP6Address(const unsigned char* req) {
  const unsigned char* addr = req + IFNAME_SIZE;
  const unsigned char* mask = req + 120;
  int prefix = computePrefixFromNetmask(mask + 8);
  char name[IFNAME_SIZE + 1];
  std::memcpy(name, req, IFNAME_SIZE);
  name[IFNAME_SIZE] = '\0';
  IP_ADAPTER_ADDRESSES* list = winnetconf_getAdaptersAddresses(AF_INET6);
  IP_ADAPTER_ADDRESSES* adapter = nullptr;
  for (auto* a = list; a; a = a->Next) {
    if (compare_AdapterNames(a->AdapterName, name)) {
      adapter = a;
      break;
    }
  }
  int rc = -1;
  if (adapter != nullptr) {
    MIB_UNICASTIPADDRESS_ROW row;
    InitializeUnicastIpAddressEntry(&row);
    std::memcpy(&row.Address, addr, 28);
    row.Address.si_family = AF_INET6;
    row.InterfaceLuid = adapter->Luid;
    // The adapter's own IPv6 interface, not a neighbour of the last row.
    row.InterfaceIndex = adapter->Ipv6IfIndex;
    row.OnLinkPrefixLength = UINT8(prefix);
    DWORD e = CreateUnicastIpAddressEntry(&row);
    if (e == 0) {
      plat_trace("winnetconf_addIP6Address() Successfully added IP address.\n");
      rc = 0;
    } else if (e == 1221) {
      rc = 1;
    } else {
      plat_trace("winnetconf_addIP6Address() Error adding IPv6 address. rc '%i'\n", int(e));
    }
  } else {
    plat_trace("winnetconf_addIP6Address() Error adding IPv6 address. rc '%i'\n", -1);
  }
  winnetconf_free(list);
  errno = rc == 0 ? 0 : WNC_EINVAL;
  return rc;
}

int winnetconf_delIP6Address(const unsigned char* req) {
  const unsigned char* addr = req + IFNAME_SIZE + 8;
  MIB_UNICASTIPADDRESS_TABLE* table = nullptr;
  DWORD e = GetUnicastIpAddressTable(AF_INET6, &table);
  if (e != 0) {
    plat_trace("winnetconf_delIP6Address() Error deleting IPv6 address. rc '%i'\n", int(e));
    errno = WNC_EINVAL;
    return -1;
  }
  int rc = -1;
  e = ERROR_NOT_FOUND;
  for (ULONG i = 0; i < table->NumEntries; ++i) {
    const unsigned char* rowAddr = reinterpret_cast<const unsigned char*>(&table->Table[i].Address) + 8;
    if (std::memcmp(rowAddr, addr, 16) == 0) {
      e = DeleteUnicastIpAddressEntry(&table->Table[i]);
      break;
    }
  }
  if (e == 0) {
    rc = 0;
  } else {
    plat_trace("winnetconf_delIP6Address() Error deleting IPv6 address. rc '%i'\n", int(e));
  }
  FreeMibTable(table);
  errno = rc == 0 ? 0 : WNC_EINVAL;
  return rc;
}
#endif
