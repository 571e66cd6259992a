// Feeds the monitoring daemon's answers to the peer node table as the table
// reads them: query answers through the load's response into the entries
// it makes, and events through the table's event callback into a live
// table (loaded from an empty node fixture of the monitoring stand-in,
// with no dispatch thread), whose lookups and listeners then read what the
// events left. Each input ends by removing every handle it could have
// added.
//
// Input: up to 16 records, each a kind byte (even: a query answer of up to
// 5 resources, odd: one event), then per resource or event a handle byte
// (8 handles), for events a flag byte, and the attributes: a count byte
// (7 or more: a missing attribute array with that count) and per attribute
// a name byte, a data type byte and a value as the client library lays out
// that type: scalars as 8 bytes, strings up to a NUL, arrays as a count
// byte (bit 7: no elements, bit 6: no array) and their elements. Missing
// bytes read as zero.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <deque>
#include <exception>
#include <string>
#include <vector>

#include "RMNodeTable.h"
#include "RMRmcpGbl.h"
#include "RMSession.h"
#include "qz_mc_rmac.h"

namespace kelvo_rmf3v {
struct RMRmcpGblTestPeer {
  static RMRmcpGblData& data(RMRmcpGbl& r) { return *r.pItsData; }
};
}  // namespace kelvo_rmf3v

using namespace kelvo_rmf3v;

namespace {

struct Reader {
  const uint8_t* p;
  size_t n;
  uint8_t byte() {
    if (n == 0) return 0;
    --n;
    return *p++;
  }
  uint64_t u64() {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= uint64_t(byte()) << (8 * i);
    return v;
  }
  std::string text() {
    const void* end = memchr(p, 0, n);
    size_t len = end != nullptr ? size_t(static_cast<const uint8_t*>(end) - p) : n;
    if (len > 64) len = 64;
    std::string s(reinterpret_cast<const char*>(p), len);
    p += len;
    n -= len;
    if (n > 0 && *p == 0) byte();
    return s;
  }
};

// Storage of one input's records.
struct Arena {
  std::deque<std::string> strings;
  std::deque<std::vector<ct_value_t>> values;
  std::deque<ct_array_t> arrays;
  std::deque<std::vector<mc_attribute_t>> lists;
};

const char* const kNames[] = {"NodeList", "NodeIDs", "NodeNames", "IsQuorumNode", "ConfigChanged", nullptr};

ct_resource_handle_t handle(uint8_t b) {
  ct_resource_handle_t h{};
  uint32_t words[5] = {0x50, 0, 0, 0xA6, uint32_t(b % 8)};
  static_assert(sizeof h == sizeof words);
  memcpy(&h, words, sizeof h);
  return h;
}

// One attribute value laid out as its data type says.
ct_value_t value(Reader& in, Arena& a, int32_t type) {
  ct_value_t v{};
  if (type >= CT_INT32_ARRAY && type <= CT_SD_PTR_ARRAY) {
    const uint8_t c = in.byte();
    if (c & 0x40) return v;  // no array
    a.values.emplace_back(c & 0x0F);
    for (ct_value_t& e : a.values.back()) {
      if (type == CT_CHAR_PTR_ARRAY) {
        a.strings.push_back(in.text());
        e.ptr_char = (in.byte() & 1) ? nullptr : a.strings.back().data();
      } else if (type <= CT_FLOAT64_ARRAY) {
        e.val_uint64 = in.u64();
      }  // other element kinds: null pointers
    }
    a.arrays.push_back(ct_array_t{uint32_t(a.values.back().size()),
                                  (c & 0x80) ? nullptr : a.values.back().data()});
    v.ptr_array = &a.arrays.back();
  } else if (type == CT_CHAR_PTR) {
    a.strings.push_back(in.text());
    v.ptr_char = a.strings.back().data();
  } else if (type <= CT_FLOAT64) {
    v.val_uint64 = in.u64();
  }  // other indirect types: null
  return v;
}

void attributes(Reader& in, Arena& a, mc_attribute_t*& out, uint32_t& count) {
  const uint8_t n = in.byte() % 10;
  if (n >= 7) {
    out = nullptr;
    count = n;
    return;
  }
  a.lists.emplace_back(n);
  for (mc_attribute_t& at : a.lists.back()) {
    at.mc_at_name = const_cast<char*>(kNames[in.byte() % 6]);
    at.mc_at_dtype = int32_t(in.byte() % 24);
    at.mc_at_value = value(in, a, at.mc_at_dtype);
  }
  out = a.lists.back().data();
  count = n;
}

uint64_t sink;

void readNames(char** p, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) sink += strlen(p[i]);
}

// Reads everything it is handed.
struct Listener : RMNodeTableNotify {
  void nodesAdded(uint64_t* ids, uint32_t n) override { sink += n ? ids[0] : 0; }
  void nodesRemoved(uint64_t* ids, uint32_t n) override { sink += n ? ids[0] : 0; }
  void nodesChanged(RMNodeTableChange* c, uint32_t n) override {
    for (uint32_t i = 0; i < n; ++i) {
      readNames(c[i].ppNodeNames, c[i].nodeNamesCount);
      readNames(c[i].ppOldNodeNames, c[i].oldNodeNamesCount);
      sink += *c[i].pNodeID + *c[i].pOldNodeID + c[i].nodeNumber;
    }
  }
};

RMRmcpGbl* g_rmcp;
Listener g_listener;
uint32_t g_loaded;  // entries of the load, which no input's handle matches

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  mc_test_reset();
  char path[] = "/tmp/rmfgntfuzzXXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) abort();
  close(fd);
  mc_test_set_node_file(path);
  g_rmcp = new RMRmcpGbl("RMT", 1, nullptr, 0, RMRMCP_NO_CLUSTER_TREE | RMRMCP_DEFER_RMAPI);
  RMRmcpGblData& d = RMRmcpGblTestPeer::data(*g_rmcp);
  d.pItsRMSession = new kelvo_rmf::RMSession(nullptr, MC_SESSION_OPTS_SR_SCOPE, 0, 657);
  d.pItsNodeTable = new RMNodeTable(g_rmcp);
  d.pItsNodeTable->regNodeTableChanges(&g_listener);
  unlink(path);
  g_loaded = d.pItsNodeTable->getNumNodes();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader in{data, size};
  Arena arena;
  RMNodeTable* table = RMRmcpGblTestPeer::data(*g_rmcp).pItsNodeTable;
  for (int r = 0; r < 16 && in.n > 0; ++r) {
    const uint8_t kind = in.byte();
    if ((kind & 1) == 0) {
      mc_query_rsp_t q[5] = {};
      const uint32_t n = kind / 2 % 6;
      for (uint32_t i = 0; i < n; ++i) {
        q[i].mc_rsrc_hndl = handle(in.byte());
        if ((kind & 0x80) && i == 0) q[i].mc_error.mc_errnum = 0x40011;
        attributes(in, arena, q[i].mc_attrs, q[i].mc_attr_count);
      }
      uint32_t count = 0, max = 0, quorum = 0;
      RMNodeTable_s* entries = nullptr;
      cu_error_t* err = nullptr;
      try {
        RMNodeTableResponse rsp(&count, &max, &entries, &quorum, &err);
        rsp.setResourceQuery(n != 0 ? q : nullptr);
        *rsp.storeUint32At() = n;
        rsp.processResponse();
      } catch (const std::exception&) {
      }
      if (count > max || quorum > count) abort();
      for (uint32_t i = 0; i < count; ++i) {
        if (entries[i].pNodeNames != nullptr) readNames(entries[i].pNodeNames->pNames, entries[i].pNodeNames->count);
        free(entries[i].pNodeNames);
      }
      free(entries);
      if (err != nullptr) cu_rel_error_1(err);
    } else {
      mc_event_2_t ev{};
      ev.mc_rsrc_hndl = handle(in.byte());
      const uint8_t f = in.byte();
      ev.mc_event_flags = ((f & 1) ? MC_EVENT_ASSIGN_NEW_RESOURCE : 0) | ((f & 2) ? MC_EVENT_UNASSIGN_UNDEF : 0);
      if (f & 4) ev.mc_error.mc_errnum = 0x40004;
      attributes(in, arena, ev.mc_attrs, ev.mc_attr_count);
      try {
        RMACEventResponseV1 rsp(&ev);
        table->handleCallback(&rsp);
      } catch (const std::exception&) {
      }
      // The lookups read what the event left.
      const uint32_t nodes = table->getNumNodes();
      if (table->getNumQuorumNodes() > nodes) abort();
      for (uint32_t i = 0; i <= nodes; ++i) {
        const int number = table->getNodeNumberAtIndex(i);
        const uint64_t id = table->getNodeIdAtIndex(i);
        if (const char* name = table->getNodeNameAtIndex(i)) sink += strlen(name) + table->getNodeNumber(name);
        if (const char* name = table->getNodeName(id)) sink += strlen(name);
        sink += uint64_t(table->getNodeId(number)) + table->isQuorumNode(number);
      }
    }
  }
  for (uint8_t h = 0; h < 8; ++h) {
    mc_event_2_t ev{};
    ev.mc_rsrc_hndl = handle(h);
    ev.mc_event_flags = MC_EVENT_UNASSIGN_UNDEF;
    RMACEventResponseV1 rsp(&ev);
    table->handleCallback(&rsp);
  }
  if (table->getNumNodes() != g_loaded) abort();
  return 0;
}
