/*
 * Serves the Windows address and adapter calls from one in-memory adapter list and a separate
 * table of unicast rows, both under a single mutex. A test loads the list with setAdapters, and
 * the query calls then lay it out as linked records or arrays in the caller's buffer. AddIPAddress
 * and DeleteIPAddress edit that same list, so later queries show the change. Rows made by
 * CreateUnicastIpAddressEntry stay in their own table and do not appear in the adapter queries. An
 * error armed by one of the fail functions is used up by the next matching call.
 */
#include "win32_iphlp.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

// Guards all the state below. It is not recursive, so a function holding it must not call another
// one here that locks it.
std::mutex g;
std::vector<fake_net::Adapter> adapters;
// In this and the other error variables zero means that nothing is armed.
ULONG adapterError = 0;
int listError = 0;
DWORD createError = 0;
std::vector<MIB_UNICASTIPADDRESS_ROW> rows;
// Starts at 1 because 0 marks an address that AddIPAddress did not add. setAdapters leaves it
// running, so a context from an earlier setup is not handed out again until the counter wraps.
DWORD nextContext = 1;
DWORD tableError = 0;
DWORD deleteError = 0;

sockaddr_in inet(const std::string& dotted) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, dotted.c_str(), &a.sin_addr);
  return a;
}

// Rounds up to a multiple of 8, so records laid end to end stay aligned for their pointers: 13
// gives 20 & ~7 = 16, and 16 stays 16.
size_t align8(size_t n) { return (n + 7) & ~size_t(7); }

// The Windows IPv6 socket address (28 bytes, family 23).
struct WinSockaddrIn6 {
  uint16_t family;
  uint16_t port;
  uint32_t flowInfo;
  // Starts at offset 8 (2 + 2 + 4), the offset DeleteUnicastIpAddressEntry compares from.
  unsigned char addr[16];
  uint32_t scopeId;
};
static_assert(sizeof(WinSockaddrIn6) == 28, "Windows sockaddr_in6");

// The text alone decides the family: IPv6 text has a colon, dotted text has none.
bool isV6(const fake_net::Address& a) { return a.ip.find(':') != std::string::npos; }

}  // namespace

namespace fake_net {

// Also drops armed errors and created rows, so the fail functions have to be called after it, not
// before.
void setAdapters(std::vector<Adapter> a) {
  std::lock_guard<std::mutex> l(g);
  adapters = std::move(a);
  adapterError = 0;
  listError = 0;
  createError = 0;
  tableError = 0;
  deleteError = 0;
  rows.clear();
}

// The error waits until the next create call, however late that is. Arming again replaces it, and
// 0 disarms it.
void failCreateRow(DWORD error) {
  std::lock_guard<std::mutex> l(g);
  createError = error;
}

void failRowTable(DWORD error) {
  std::lock_guard<std::mutex> l(g);
  tableError = error;
}

void failDeleteRow(DWORD error) {
  std::lock_guard<std::mutex> l(g);
  deleteError = error;
}

std::vector<MIB_UNICASTIPADDRESS_ROW> createdRows() {
  std::lock_guard<std::mutex> l(g);
  return rows;
}

void failAdapters(ULONG error) {
  std::lock_guard<std::mutex> l(g);
  adapterError = error;
}

void failInterfaceList(int wsaError) {
  std::lock_guard<std::mutex> l(g);
  listError = wsaError;
}

}  // namespace fake_net

// Works in two passes over the same adapters: the first sums the bytes, the second places the
// records. Both must pick the same addresses and round the same way, or the second would write
// past the size that was checked.
extern "C" ULONG GetAdaptersAddresses(ULONG Family, ULONG, void*, PIP_ADAPTER_ADDRESSES buf, ULONG* size) {
  std::lock_guard<std::mutex> l(g);
  // IPv6 may be asked for by the Windows number 23 or by the host's own AF_INET6, which can
  // differ.
  if (size == nullptr || (Family != AF_UNSPEC && Family != AF_INET && Family != WIN_AF_INET6 && Family != AF_INET6))
    return ERROR_INVALID_PARAMETER;
  bool v4 = Family == AF_UNSPEC || Family == AF_INET;
  bool v6 = Family == AF_UNSPEC || Family == WIN_AF_INET6 || Family == AF_INET6;
  auto wanted = [&](const fake_net::Address& addr) { return isV6(addr) ? v6 : v4; };
  if (adapterError != 0) {
    ULONG e = adapterError;
    adapterError = 0;
    return e;
  }
  if (adapters.empty()) return ERROR_NO_DATA;
  // Records, then each adapter's name, friendly name and addresses, in the
  // caller's buffer.
  size_t need = 0;
  for (auto& a : adapters) {
    // Both names count their NUL, and the friendly name has two bytes a unit: four letters take (4
    // + 1) * 2 = 10 bytes, rounded to 16.
    need += align8(sizeof(IP_ADAPTER_ADDRESSES)) + align8(a.name.size() + 1) +
            align8((a.friendlyName.size() + 1) * 2);
    for (auto& addr : a.addresses)
      if (wanted(addr)) need += align8(sizeof(IP_ADAPTER_UNICAST_ADDRESS)) + align8(sizeof(WinSockaddrIn6));
  }
  // A null buffer is the usual way to ask for the size; the caller allocates that much and calls
  // again.
  if (buf == nullptr || *size < need) {
    *size = ULONG(need);
    return ERROR_BUFFER_OVERFLOW;
  }
  // The zeroed block supplies the null Next and FirstUnicastAddress pointers that end each list.
  std::memset(buf, 0, need);
  char* p = reinterpret_cast<char*>(buf);
  IP_ADAPTER_ADDRESSES* prev = nullptr;
  DWORD index = 1;
  for (auto& a : adapters) {
    auto* rec = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(p);
    p += align8(sizeof *rec);
    if (prev) prev->Next = rec;
    prev = rec;
    // Indexes are positions counted from 1, and the other calls number adapters the same way. The
    // second adapter gets IfIndex 2, LUID 0x0006000000000002 and Ipv6IfIndex 102.
    rec->IfIndex = index;
    rec->Luid.Value = 0x0006000000000000ull | index;
    rec->Ipv6IfIndex = index + 100;
    ++index;
    rec->AdapterName = p;
    std::memcpy(p, a.name.c_str(), a.name.size() + 1);
    p += align8(a.name.size() + 1);
    rec->FriendlyName = reinterpret_cast<PWCHAR>(p);
    std::memcpy(p, a.friendlyName.c_str(), (a.friendlyName.size() + 1) * 2);
    p += align8((a.friendlyName.size() + 1) * 2);
    rec->Mtu = a.mtu;
    rec->IfType = a.ifType;
    rec->OperStatus = a.operStatus;
    rec->Flags = a.flags;
    // A longer hardware address is cut to the 8 bytes the record has room for.
    rec->PhysicalAddressLength = DWORD(std::min<size_t>(a.mac.size(), MAX_ADAPTER_ADDRESS_LENGTH));
    if (rec->PhysicalAddressLength) std::memcpy(rec->PhysicalAddress, a.mac.data(), rec->PhysicalAddressLength);
    IP_ADAPTER_UNICAST_ADDRESS* prevAddr = nullptr;
    for (auto& addr : a.addresses) {
      if (!wanted(addr)) continue;
      auto* u = reinterpret_cast<IP_ADAPTER_UNICAST_ADDRESS*>(p);
      p += align8(sizeof *u);
      if (isV6(addr)) {
        auto* sa = reinterpret_cast<WinSockaddrIn6*>(p);
        p += align8(sizeof *sa);
        sa->family = WIN_AF_INET6;
        inet_pton(AF_INET6, addr.ip.c_str(), sa->addr);
        u->Address.lpSockaddr = reinterpret_cast<sockaddr*>(sa);
        u->Address.iSockaddrLength = int(sizeof *sa);
      } else {
        auto* sa = reinterpret_cast<sockaddr_in*>(p);
        // Moves on by the IPv6 size although the record is IPv4, because the first pass counted
        // that size for both families.
        p += align8(sizeof(WinSockaddrIn6));
        *sa = inet(addr.ip);
        u->Address.lpSockaddr = reinterpret_cast<sockaddr*>(sa);
        u->Address.iSockaddrLength = int(sizeof *sa);
      }
      u->OnLinkPrefixLength = addr.prefix;
      // The first address hangs off the adapter record, each later one off the address before it.
      if (prevAddr) {
        prevAddr->Next = u;
      } else {
        rec->FirstUnicastAddress = u;
      }
      prevAddr = u;
    }
  }
  return 0;
}

// Opens a real host socket and turns errno into the Windows error; the provider info, group and
// flags are ignored.
extern "C" SOCKET WSASocketA(int af, int type, int protocol, void*, unsigned, DWORD) {
  // Unspecified, the first provider of the type and protocol serves: IPv4.
  if (af == AF_UNSPEC) af = AF_INET;
  int s = ::socket(af, type, protocol);
  if (s < 0) WSASetLastError(WSAFromErrno(errno));
  return s < 0 ? INVALID_SOCKET : s;
}

extern "C" int WSAIoctl(SOCKET s, DWORD code, void*, DWORD, void* out, DWORD outSize, DWORD* returned, void*,
                        void*) {
  std::lock_guard<std::mutex> l(g);
  // Checked before the armed error, so a bad request does not use that error up.
  if (code != SIO_GET_INTERFACE_LIST || s == INVALID_SOCKET) {
    WSASetLastError(WSAEINVAL);
    return SOCKET_ERROR;
  }
  if (listError != 0) {
    WSASetLastError(listError);
    listError = 0;
    return SOCKET_ERROR;
  }
  std::vector<INTERFACE_INFO> list;
  for (auto& a : adapters) {
    for (auto& addr : a.addresses) {
      // The list has the IPv4 entries.
      if (!addr.listed || isV6(addr)) continue;
      INTERFACE_INFO ii{};
      ii.iiFlags = addr.flags;
      ii.iiAddress.AddressIn = inet(addr.ip);
      ii.iiNetmask.AddressIn = inet(addr.mask);
      sockaddr_in b = inet(addr.ip);
      // Sets the host bits. Under a mask ending in 0 a last byte of 5 becomes 5 | 255 = 255. Both
      // values are in network order, so no swap is needed.
      b.sin_addr.s_addr |= ~inet(addr.mask).sin_addr.s_addr;
      ii.iiBroadcastAddress.AddressIn = b;
      list.push_back(ii);
    }
  }
  size_t bytes = list.size() * sizeof(INTERFACE_INFO);
  // The needed size is not reported here, unlike in the adapter calls; the caller has to retry
  // with a larger buffer.
  if (out == nullptr || outSize < bytes) {
    WSASetLastError(WSAEFAULT);
    return SOCKET_ERROR;
  }
  if (bytes) std::memcpy(out, list.data(), bytes);
  if (returned) *returned = DWORD(bytes);
  return 0;
}

// Wipes the whole row, so it must run before the caller fills in any field. All-ones lifetimes
// mean the address does not expire.
extern "C" void InitializeUnicastIpAddressEntry(MIB_UNICASTIPADDRESS_ROW* row) {
  std::memset(row, 0, sizeof *row);
  row->PrefixOrigin = 1;  // manual
  row->SuffixOrigin = 1;
  row->ValidLifetime = 0xffffffffu;
  row->PreferredLifetime = 0xffffffffu;
}

extern "C" DWORD CreateUnicastIpAddressEntry(const MIB_UNICASTIPADDRESS_ROW* row) {
  std::lock_guard<std::mutex> l(g);
  if (createError != 0) {
    DWORD e = createError;
    createError = 0;
    return e;
  }
  rows.push_back(*row);
  return 0;
}

extern "C" DWORD GetInterfaceInfo(PIP_INTERFACE_INFO table, ULONG* size) {
  std::lock_guard<std::mutex> l(g);
  if (size == nullptr) return ERROR_INVALID_PARAMETER;
  // The struct already declares one entry, hence the offset plus a count of at least 1. An entry
  // is 4 + 128 * 2 = 260 bytes, so three adapters need 780 after the header.
  size_t need = offsetof(IP_INTERFACE_INFO, Adapter) + std::max<size_t>(adapters.size(), 1) * sizeof(IP_ADAPTER_INDEX_MAP);
  if (table == nullptr || *size < need) {
    *size = ULONG(need);
    return ERROR_INSUFFICIENT_BUFFER;
  }
  std::memset(table, 0, need);
  table->NumAdapters = LONG(adapters.size());
  for (size_t i = 0; i < adapters.size(); ++i) {
    std::string name = "\\DEVICE\\TCPIP_" + adapters[i].name;
    table->Adapter[i].Index = ULONG(i + 1);
    // Stops one unit short of the array, so the zeroed last unit still ends a long name.
    for (size_t c = 0; c < name.size() && c + 1 < MAX_ADAPTER_NAME; ++c) table->Adapter[i].Name[c] = WCHAR(name[c]);
  }
  return 0;
}

extern "C" DWORD GetAdaptersInfo(PIP_ADAPTER_INFO info, ULONG* size) {
  std::lock_guard<std::mutex> l(g);
  if (size == nullptr) return ERROR_INVALID_PARAMETER;
  if (adapters.empty()) return ERROR_NO_DATA;
  size_t need = 0;
  // An upper bound: the first address of an adapter lives inside its record and IPv6 ones are
  // skipped, yet each is counted.
  for (auto& a : adapters) need += sizeof(IP_ADAPTER_INFO) + a.addresses.size() * sizeof(IP_ADDR_STRING);
  if (info == nullptr || *size < need) {
    *size = ULONG(need);
    return ERROR_BUFFER_OVERFLOW;
  }
  std::memset(info, 0, need);
  char* p = reinterpret_cast<char*>(info);
  IP_ADAPTER_INFO* prev = nullptr;
  for (size_t i = 0; i < adapters.size(); ++i) {
    auto* rec = reinterpret_cast<IP_ADAPTER_INFO*>(p);
    p += sizeof *rec;
    if (prev) prev->Next = rec;
    prev = rec;
    rec->Index = DWORD(i + 1);
    std::snprintf(rec->AdapterName, sizeof rec->AdapterName, "%s", adapters[i].name.c_str());
    IP_ADDR_STRING* last = nullptr;
    for (auto& addr : adapters[i].addresses) {
      if (isV6(addr)) continue;
      // The first IPv4 address fills the list head inside the record; later ones take space at p,
      // before the next adapter's record.
      IP_ADDR_STRING* e = last == nullptr ? &rec->IpAddressList : reinterpret_cast<IP_ADDR_STRING*>(p);
      if (last != nullptr) {
        p += sizeof *e;
        last->Next = e;
      }
      std::snprintf(e->IpAddress.String, sizeof e->IpAddress.String, "%s", addr.ip.c_str());
      std::snprintf(e->IpMask.String, sizeof e->IpMask.String, "%s", addr.mask.c_str());
      e->Context = addr.context;
      last = e;
    }
  }
  return 0;
}

extern "C" DWORD AddIPAddress(IPAddr address, IPMask mask, DWORD index, ULONG* context, ULONG* instance) {
  std::lock_guard<std::mutex> l(g);
  // The index counts from 1, as the query calls report it.
  if (index == 0 || index > adapters.size()) return ERROR_INVALID_PARAMETER;
  char ip[16], m[16];
  inet_ntop(AF_INET, &address, ip, sizeof ip);
  inet_ntop(AF_INET, &mask, m, sizeof m);
  // An address may exist only once on the whole machine, so every adapter is searched, by text.
  for (auto& a : adapters)
    for (auto& addr : a.addresses)
      if (addr.ip == ip) return ERROR_DUP_DOMAINNAME;
  // The prefix is the number of set mask bits, whatever the byte order: three bytes of 255 give
  // 24.
  fake_net::Address added{ip, m, uint8_t(__builtin_popcount(mask)), IFF_UP | IFF_BROADCAST | IFF_MULTICAST, true,
                          nextContext++};
  adapters[index - 1].addresses.push_back(added);
  if (context) *context = added.context;
  if (instance) *instance = 0;
  return 0;
}

extern "C" DWORD DeleteIPAddress(ULONG context) {
  std::lock_guard<std::mutex> l(g);
  for (auto& a : adapters) {
    for (size_t i = 0; i < a.addresses.size(); ++i) {
      // Addresses loaded with the default context 0 cannot be deleted by passing 0.
      if (context != 0 && a.addresses[i].context == context) {
        a.addresses.erase(a.addresses.begin() + long(i));
        return 0;
      }
    }
  }
  return ERROR_INVALID_PARAMETER;
}

extern "C" DWORD GetUnicastIpAddressTable(uint16_t, PMIB_UNICASTIPADDRESS_TABLE* table) {
  std::lock_guard<std::mutex> l(g);
  if (table == nullptr) return ERROR_INVALID_PARAMETER;
  if (tableError != 0) {
    DWORD e = tableError;
    tableError = 0;
    return e;
  }
  // Room for one row even when there are none, since the struct declares one. The caller owns the
  // block and releases it with FreeMibTable.
  size_t bytes = offsetof(MIB_UNICASTIPADDRESS_TABLE, Table) + std::max<size_t>(rows.size(), 1) * sizeof rows[0];
  auto* t = static_cast<MIB_UNICASTIPADDRESS_TABLE*>(std::calloc(1, bytes));
  if (t == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  t->NumEntries = ULONG(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) t->Table[i] = rows[i];
  *table = t;
  return 0;
}

extern "C" void FreeMibTable(void* memory) { std::free(memory); }

extern "C" DWORD DeleteUnicastIpAddressEntry(const MIB_UNICASTIPADDRESS_ROW* row) {
  std::lock_guard<std::mutex> l(g);
  if (deleteError != 0) {
    DWORD e = deleteError;
    deleteError = 0;
    return e;
  }
  for (size_t i = 0; i < rows.size(); ++i) {
    // Only the 16 address bytes and the LUID identify a row; prefix, scope and interface index
    // play no part.
    if (std::memcmp(rows[i].Address.Ipv6 + 8, row->Address.Ipv6 + 8, 16) == 0 &&
        rows[i].InterfaceLuid.Value == row->InterfaceLuid.Value) {
      rows.erase(rows.begin() + long(i));
      return 0;
    }
  }
  return ERROR_NOT_FOUND;
}
