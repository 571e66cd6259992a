/*
 * Keeps a copy in memory of the peer node resources and tells listeners how it changes. The
 * constructor queries all nodes and then registers for events; handleCallback applies each event
 * to one entry, and after a lost session the whole table is read again and compared with the old
 * one. Entries are matched by resource handle, since a node's number, id and names can change. One
 * mutex guards the entries, the counts and the listener list, but listeners are called after it is
 * released, with copied data. In itsFlags, bit 0x1 means registered and bit 0x2 that a reload is
 * due.
 */
#include "RMNodeTable.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <unistd.h>

#include <exception>
#include <vector>

#include "RMACEventRequests.h"
#include "RMACQueryRequests.h"
#include "errors/RMErrors.h"
#include "errors/RMExceptions.h"
#include "RMFGTrace.h"
#include "RMRmcpGbl.h"
#include "trace/RMTrace.h"

namespace RMF_NS {

namespace {

const char kClass[] = "Vantor.PeerNode";
// The query and the event registration ask for the same attributes, so readNodeAttrs can read both
// answers. kNumAttrs must equal the number of names here.
const char* const kAttrs[] = {"NodeList", "NodeIDs", "NodeNames", "IsQuorumNode"};
constexpr uint32_t kNumAttrs = 4;
constexpr uint32_t kFirstListeners = 8;
// Marks a node whose number was not given; cast to int it becomes -1, which is also what the
// number lookups return for an unknown node.
constexpr uint32_t kNoNumber = 0xFFFFFFFFu;

struct Hold {
  explicit Hold(pthread_mutex_t* m) : m(m) { pthread_mutex_lock(m); }
  ~Hold() { pthread_mutex_unlock(m); }
  pthread_mutex_t* m;
};

// Error 0x18028 for an answer's error number and text.
void packageAnswerError(const mc_errnum_t& e, cu_error_t** ppError) {
  kelvo_rmf::RMPkgCommonError(RMF_ERR_RMC_RESPONSE, nullptr, "queryPersistentAttributes", __LINE__, __FILE__, ppError,
                              e.mc_errnum, e.mc_error_msg != nullptr ? e.mc_error_msg : "");
}

// What the table takes from one resource's attributes, each checked for
// its data type and count first.
struct NodeAttrs {
  uint32_t number = kNoNumber;  // element 0 of "NodeList"
  // 0 stands for no id given, in which case an event leaves the entry's id as it is.
  uint64_t id = 0;              // element 0 of "NodeIDs"
  const ct_array_t* names = nullptr;  // "NodeNames"; null: none given
  bool haveQuorum = false;      // "IsQuorumNode" given
  uint32_t quorum = 0;          // its value
};

bool isOneOf(int32_t type, int32_t a, int32_t b) { return type == a || type == b; }

// An array value of the attribute, or null for an empty one; false when
// the attribute is not of one of the two array types or its elements are
// missing.
bool arrayValue(const mc_attribute_t& a, int32_t type1, int32_t type2, const ct_array_t*& out) {
  // A true result with out still null means a valid but empty array, which callers treat as no
  // value.
  out = nullptr;
  if (!isOneOf(a.mc_at_dtype, type1, type2)) return false;
  const ct_array_t* arr = a.mc_at_value.ptr_array;
  // A count without elements is refused here, as the callers go on to read element 0.
  if (arr != nullptr && arr->element_count > 0 && arr->elements == nullptr) return false;
  if (arr != nullptr && arr->element_count > 0) out = arr;
  return true;
}

// Reads the attributes of one resource into out. Returns null, or the name
// of the first attribute whose value the table cannot read (the whole list
// when it is missing).
const char* readNodeAttrs(const mc_attribute_t* attrs, uint32_t count, NodeAttrs& out) {
  // Clears what an earlier resource may have left, so an attribute that is absent keeps its "not
  // given" value.
  out = NodeAttrs{};
  if (attrs == nullptr) return count == 0 ? nullptr : "mc_attrs";
  for (uint32_t k = 0; k < count; ++k) {
    const mc_attribute_t& a = attrs[k];
    // Attributes without a name, like those with an unknown name below, are passed over and are no
    // error.
    if (a.mc_at_name == nullptr) continue;
    const ct_array_t* arr = nullptr;
    if (strcmp(a.mc_at_name, "NodeList") == 0) {
      if (!arrayValue(a, CT_UINT32_ARRAY, CT_INT32_ARRAY, arr)) return a.mc_at_name;
      // The signed type is read through the unsigned member with the same bits, so -1 in a signed
      // list becomes 0xFFFFFFFF, which is kNoNumber.
      out.number = arr != nullptr ? arr->elements[0].val_uint32 : kNoNumber;
    } else if (strcmp(a.mc_at_name, "NodeIDs") == 0) {
      if (!arrayValue(a, CT_UINT64_ARRAY, CT_INT64_ARRAY, arr)) return a.mc_at_name;
      out.id = arr != nullptr ? arr->elements[0].val_uint64 : 0;
    } else if (strcmp(a.mc_at_name, "NodeNames") == 0) {
      if (a.mc_at_dtype != CT_CHAR_PTR_ARRAY) return a.mc_at_name;
      arr = a.mc_at_value.ptr_array;
      if (arr != nullptr && arr->element_count > 0 && arr->elements == nullptr) return a.mc_at_name;
      // Unlike the two arrays above, an empty list is kept as non-null, so an event can replace a
      // node's names with none. The pointer leads into the answer and must be copied before the
      // answer goes away.
      out.names = arr;
    } else if (strcmp(a.mc_at_name, "IsQuorumNode") == 0) {
      if (!isOneOf(a.mc_at_dtype, CT_UINT32, CT_INT32)) return a.mc_at_name;
      out.haveQuorum = true;
      out.quorum = a.mc_at_value.val_uint32;
    }
  }
  return nullptr;
}

// A resource whose attribute cannot be read: error 0x18005 (the value of
// the attribute has the wrong data type) in the error trace.
void traceBadAttribute(const char* routine, int line, const char* name) {
  cu_error_t* e = nullptr;
  kelvo_rmf::RMPkgCommonError(RMF_ERR_ATTR_WRONG_TYPE, nullptr, routine, line, __FILE__, &e, name);
  if (e != nullptr) cu_rel_error_1(e);
}

// The order counts: a, b and b, a are different lists. A null name in the new list also makes them
// differ.
bool sameNames(const NodeNameList* have, const ct_array_t* now) {
  if (have == nullptr || have->count != now->element_count) return false;
  for (uint32_t i = 0; i < now->element_count; ++i) {
    const char* n = now->elements[i].ptr_char;
    if (n == nullptr || strcmp(n, have->pNames[i]) != 0) return false;
  }
  return true;
}

// Wraps the list's strings in a temporary array so that RMCopyNodeNames can copy them. The result
// is a separate block that the caller frees.
NodeNameList* copyList(const NodeNameList* l) {
  if (l == nullptr) return nullptr;
  ct_array_t a{};
  std::vector<ct_value_t> v(l->count);
  for (uint32_t i = 0; i < l->count; ++i) v[i].ptr_char = l->pNames[i];
  a.element_count = l->count;
  a.elements = v.data();
  return RMCopyNodeNames(&a);
}

template <typename F>
void eachListener(std::vector<RMNodeTableNotify*>& ls, F f) {
  // A standard exception from one listener is dropped, so the listeners after it still hear of the
  // change.
  for (RMNodeTableNotify* l : ls) {
    try {
      f(l);
    } catch (std::exception&) {
    }
  }
}

// The table cannot be loaded: the process ends (exit code 1).
[[noreturn]] void endProcess(RMRmcpGbl* rmcp) {
  // stopExecution is asked first where there is a daemon object; _exit makes sure that this
  // function does not return even if that call does.
  if (RMDaemon* d = rmcp->getRMDaemon()) d->stopExecution(1);
  _exit(1);
}

}  // namespace

// Puts the header, the pointers and the text in one block, so a single free releases the whole
// list. For "n1" and "n22" that is the header, two pointers and 3 + 4 bytes of text. A null array
// gives null, while an empty one gives a list with count 0.
NodeNameList* RMCopyNodeNames(const ct_array_t* pNames) {
  if (pNames == nullptr) return nullptr;
  size_t bytes = sizeof(NodeNameList) + pNames->element_count * sizeof(char*);
  for (uint32_t i = 0; i < pNames->element_count; ++i)
    if (const char* n = pNames->elements[i].ptr_char) bytes += strlen(n) + 1;
  auto* l = static_cast<NodeNameList*>(malloc(bytes));
  if (l == nullptr) throw kelvo_rmf::RMOperError("RMCopyNodeNames", __LINE__, __FILE__, "malloc", errno);
  l->pNames = reinterpret_cast<char**>(l + 1);
  // The text begins after room for all the pointers, including those of null names, so it cannot
  // overlap a pointer written later.
  char* text = reinterpret_cast<char*>(l->pNames + pNames->element_count);
  l->count = 0;
  for (uint32_t i = 0; i < pNames->element_count; ++i) {
    const char* n = pNames->elements[i].ptr_char;
    // Null names are left out and the rest close up, so count can be lower than element_count.
    if (n == nullptr) continue;
    size_t len = strlen(n) + 1;
    memcpy(text, n, len);
    l->pNames[l->count++] = text;
    text += len;
  }
  return l;
}

RMNodeTableResponse::RMNodeTableResponse(uint32_t* pNodeCount, uint32_t* pNodeCountMax, RMNodeTable_s** ppNodeTable,
                                         uint32_t* pQuorumNodeCount, cu_error_t** ppError)
    : pItsNodeCount(pNodeCount),
      pItsNodeCountMax(pNodeCountMax),
      pItsQuorumNodeCount(pQuorumNodeCount),
      ppItsNodeTable(ppNodeTable),
      ppItsError(ppError) {}

// Works in two passes: the first refuses the whole answer if one resource carries an error, the
// second builds the table. The caller's table pointer is set only at the end, so on failure it
// keeps its old value.
int RMNodeTableResponse::processResponse() {
  *ppItsError = nullptr;
  itsErrnum = 0;
  uint32_t n = getUint32();
  mc_query_rsp_t* q = getResourceQuery();
  // Without an array the reported count means nothing, and the result is an empty table.
  if (q == nullptr) n = 0;
  for (uint32_t i = 0; i < n; ++i) {
    if (q[i].mc_error.mc_errnum != 0) {
      packageAnswerError(q[i].mc_error, ppItsError);
      // Kept beside the packaged error because queryTable compares the bare number to decide
      // whether the process must end.
      itsErrnum = static_cast<uint32_t>(q[i].mc_error.mc_errnum);
      return 0;
    }
  }
  *pItsNodeCount = n;
  *pItsNodeCountMax = n;
  uint32_t quorum = 0;
  if (ppItsNodeTable != nullptr) {
    // At least one entry is allocated, as calloc of zero entries may return null, which would look
    // like a lack of memory here and like a missing table in the getters.
    auto* t = static_cast<RMNodeTable_s*>(calloc(n == 0 ? 1 : n, sizeof(RMNodeTable_s)));
    if (t == nullptr) {
      kelvo_rmf::RMPkgCommonError(RM_E_NOMEM, nullptr, ppItsError);
      itsErrnum = 0x10001;
      *pItsNodeCount = 0;
      *pItsNodeCountMax = 0;
      return 0;
    }
    // A resource whose attributes cannot be read is left out; the others
    // make the table.
    uint32_t kept = 0;
    // The index kept trails i when a resource is skipped: of three resources with the second
    // unreadable, the first and third become entries 0 and 1, the count is 2 and the capacity
    // stays 3.
    for (uint32_t i = 0; i < n; ++i) {
      NodeAttrs v;
      if (const char* bad = readNodeAttrs(q[i].mc_attrs, q[i].mc_attr_count, v)) {
        traceBadAttribute("queryPersistentAttributes", __LINE__, bad);
        continue;
      }
      RMNodeTable_s& e = t[kept];
      e.nodeNumber = v.number;
      e.nodeId = v.id;
      // The handle is the key by which later events and reloads find this entry.
      memcpy(&e.rh, &q[i].mc_rsrc_hndl, sizeof e.rh);
      try {
        e.pNodeNames = RMCopyNodeNames(v.names);
      } catch (...) {
        // Only the entries before kept own names; the current one failed before its pointer was
        // set.
        for (uint32_t j = 0; j < kept; ++j) free(t[j].pNodeNames);
        free(t);
        *pItsNodeCount = 0;
        *pItsNodeCountMax = 0;
        throw;
      }
      e.quorumNode = v.quorum;
      if (e.quorumNode != 0) ++quorum;
      ++kept;
    }
    *pItsNodeCount = kept;
    *ppItsNodeTable = t;
  }
  *pItsQuorumNodeCount = quorum;
  return 0;
}

// On success the registration id goes to the caller's variable, which unregister uses later. With
// an error the id is left alone and the error goes out through ppItsError.
int RMNodeTableRegResponse::processResponse() {
  mc_reg_rsp_t* r = getRegistration();
  *ppItsError = nullptr;
  if (r == nullptr) return 0;
  if (r->mc_error.mc_errnum != 0)
    packageAnswerError(r->mc_error, ppItsError);
  else
    *pItsId = r->mc_reg_id;
  return 0;
}

int RMNodeTableUnregResponse::processResponse() {
  mc_unreg_rsp_t* r = getUnregEventResp();
  *ppItsError = nullptr;
  if (r != nullptr && r->mc_error.mc_errnum != 0) packageAnswerError(r->mc_error, ppItsError);
  return 0;
}

// A failed load makes construction fail, but a failed registration does not: sessionEstablished
// catches standard exceptions and leaves the table filled but unregistered, which isRegistered
// shows.
RMNodeTable::RMNodeTable(RMRmcpGbl* pRmcp) : pItsData(nullptr) {
  pItsData = static_cast<RMNodeTableData*>(calloc(1, sizeof(RMNodeTableData)));
  if (pItsData == nullptr) throw kelvo_rmf::RMOperError("RMNodeTable::RMNodeTable", __LINE__, __FILE__, "malloc", ENOMEM);
  pItsData->pItsRmcp = pRmcp;
  try {
    RMInitMutex(&pItsData->itsMutex);
  } catch (...) {
    free(pItsData);
    pItsData = nullptr;
    throw;
  }
  kelvo_rmf::RMSession* session = pRmcp->getRMSession();
  bool listening = false;
  try {
    load(session);
    sessionEstablished(session);
    // The table joins the session's listeners last, so no session notice reaches it before it is
    // loaded.
    session->regSessionChanges(this);
    listening = true;
  } catch (...) {
    if (listening) session->unregSessionChanges(this);
    freeEntries();
    pthread_mutex_destroy(&pItsData->itsMutex);
    free(pItsData);
    pItsData = nullptr;
    throw;
  }
}

// Writes straight into the record without the mutex, which is possible only because the
// constructor is the caller.
void RMNodeTable::load(kelvo_rmf::RMSession* session) {
  queryTable(session, &pItsData->pItsNodeTable, &pItsData->itsNodeCount, &pItsData->itsMaxNodes,
             &pItsData->itsQuorumNodeCount, true);
}

// Failure can show in two places: in the answer, which sets err, or in the request itself, which
// leaves err null. Both end in an exception, except that certain codes end the process when
// atStart is set.
void RMNodeTable::queryTable(kelvo_rmf::RMSession* session, RMNodeTable_s** ppTable, uint32_t* pCount,
                             uint32_t* pMax, uint32_t* pQuorum, bool atStart) {
  static const char* const kRoutine = "RMNodeTable::RMNodeTable";
  cu_error_t* err = nullptr;
  RMACQueryPersistentResAttrsRequestV1* request = nullptr;
  RMNodeTableResponse* response = nullptr;
  // Deleting null does nothing, so this also works when one of the two constructors threw.
  auto dropBoth = [&] {
    delete request;
    delete response;
    request = nullptr;
    response = nullptr;
  };
  try {
    request = new RMACQueryPersistentResAttrsRequestV1(const_cast<char*>(kClass), const_cast<char**>(kAttrs),
                                                       kNumAttrs);
    response = new RMNodeTableResponse(pCount, pMax, ppTable, pQuorum, &err);
    // The answer is processed before the call returns.
    session->submitRequest(request, response);
    if (err == nullptr) {
      if (request->haveError()) {
        int code = request->getErrorCode();
        // Ends the process only during the first load. A reload passes false and gets an exception
        // instead, so a running process keeps the table it has.
        if (atStart && (code == 11 || code == 3)) {
          rmfg_trace::info(0x422, 1, &code, sizeof code);
          endProcess(pItsData->pItsRmcp);
        }
        cu_error_t* dup = nullptr;
        // The error block is duplicated because the request is deleted before the exception
        // reaches the caller.
        if (request->getErrorBlock() != nullptr) cu_dup_error_1(request->getErrorBlock(), &dup);
        if (dup == nullptr) throw kelvo_rmf::RMOperError(kRoutine, __LINE__, __FILE__, "mc_query_p_select", code);
        kelvo_rmf::RMException(kRoutine, __LINE__, __FILE__, dup);
      }
    } else {
      uint32_t num = response->getErrnum();
      if (atStart && (num == 0x40008 || num == 0x4000D)) {
        rmfg_trace::info(0x422, 1, &num, sizeof num);
        cu_rel_error_1(err);
        err = nullptr;
        endProcess(pItsData->pItsRmcp);
      }
      cu_error_t* e = err;
      // The exception now carries the block, so err is cleared to keep the catch block from
      // releasing it too.
      err = nullptr;
      throw kelvo_base::CErrorException(e);
    }
    dropBoth();
  } catch (...) {
    dropBoth();
    if (err != nullptr) cu_rel_error_1(err);
    throw;
  }
}

// The query fills local variables without the mutex, so lookups go on with the old table
// meanwhile. Comparison and exchange then happen under the lock, and the listeners hear the
// differences after it is released.
void RMNodeTable::reloadAfterReconnect(kelvo_rmf::RMSession* session) {
  RMNodeTable_s* t = nullptr;
  uint32_t n = 0, max = 0, quorum = 0;
  try {
    queryTable(session, &t, &n, &max, &quorum, false);
  } catch (std::exception&) {
    return;  // the table stays as it was; later events still apply
  }
  std::vector<uint64_t> added, removed;
  std::vector<RMNodeTableChange> changes;
  std::vector<uint64_t> ids;  // current and old id of each change, in pairs
  std::vector<NodeNameList*> copies;
  RMNodeTable_s* old = nullptr;
  uint32_t oldCount = 0;
  std::vector<RMNodeTableNotify*> listeners;
  {
    Hold hold(&pItsData->itsMutex);
    RMNodeTableData& d = *pItsData;
    // Listeners are called from this copy, so one that registers or unregisters during its call
    // does not disturb the loop.
    listeners.assign(d.pItsNodeNotifyList, d.pItsNodeNotifyList + d.itsNumNodeNotify);
    old = d.pItsNodeTable;
    oldCount = d.itsNodeCount;
    auto find = [](RMNodeTable_s* in, uint32_t count, const qz_resource_handle_t& rh) -> RMNodeTable_s* {
      for (uint32_t i = 0; i < count; ++i)
        if (memcmp(&in[i].rh, &rh, sizeof rh) == 0) return &in[i];
      return nullptr;
    };
    ids.reserve(2 * n);
    // An old handle missing from the new table is a removed node, and below a new handle missing
    // from the old table is an added one. A node whose id changed but whose handle did not is
    // reported as changed.
    for (uint32_t i = 0; i < oldCount; ++i)
      if (find(t, n, old[i].rh) == nullptr) removed.push_back(old[i].nodeId);
    for (uint32_t i = 0; i < n; ++i) {
      RMNodeTable_s* was = find(old, oldCount, t[i].rh);
      if (was == nullptr) {
        added.push_back(t[i].nodeId);
        continue;
      }
      RMNodeTableChange c{};
      if (t[i].nodeNumber != was->nodeNumber) c.whatChanged |= RMNT_NUMBER_CHANGED;
      if (t[i].nodeId != was->nodeId) c.whatChanged |= RMNT_ID_CHANGED;
      // Compares only zero with non-zero, so 1 and 2 count as the same. Here the bit means a real
      // difference, whereas an event sets it whenever it carries a quorum value.
      if ((t[i].quorumNode != 0) != (was->quorumNode != 0)) c.whatChanged |= RMNT_QUORUM_REPORTED;
      // The lists can be equal only if both are absent or both have the same count; the loop below
      // then compares the names in order.
      bool sameList = (t[i].pNodeNames == nullptr && was->pNodeNames == nullptr) ||
                      (t[i].pNodeNames != nullptr && was->pNodeNames != nullptr &&
                       t[i].pNodeNames->count == was->pNodeNames->count);
      for (uint32_t k = 0; sameList && t[i].pNodeNames != nullptr && k < t[i].pNodeNames->count; ++k)
        sameList = strcmp(t[i].pNodeNames->pNames[k], was->pNodeNames->pNames[k]) == 0;
      if (!sameList) c.whatChanged |= RMNT_NAMES_CHANGED;
      // Nodes that came back the same are not reported.
      if (c.whatChanged == 0) continue;
      c.nodeNumber = t[i].nodeNumber;
      c.oldNodeNumber = was->nodeNumber;
      ids.push_back(t[i].nodeId);
      ids.push_back(was->nodeId);
      // Names: copies the table cannot change under the listeners.
      NodeNameList* cur = copyList(t[i].pNodeNames);
      copies.push_back(cur);
      NodeNameList* prev = copyList(was->pNodeNames);
      copies.push_back(prev);
      c.nodeNamesCount = cur != nullptr ? cur->count : 0;
      c.ppNodeNames = cur != nullptr ? cur->pNames : nullptr;
      c.oldNodeNamesCount = prev != nullptr ? prev->count : 0;
      c.ppOldNodeNames = prev != nullptr ? prev->pNames : nullptr;
      changes.push_back(c);
    }
    // The new table takes over under the lock, while old keeps the previous entries until they are
    // freed at the end.
    d.pItsNodeTable = t;
    d.itsNodeCount = n;
    d.itsMaxNodes = max;
    d.itsQuorumNodeCount = quorum;
  }
  for (size_t i = 0; i < changes.size(); ++i) {
    // The pointers are taken only now that ids has stopped growing, since growth could move its
    // elements. Change 1 has its current id at index 2 and its old id at index 3.
    changes[i].pNodeID = &ids[2 * i];
    changes[i].pOldNodeID = &ids[2 * i + 1];
  }
  // Removals are reported first, then additions, then changes, with one node in each call.
  for (uint64_t& id : removed) eachListener(listeners, [&](RMNodeTableNotify* l) { l->nodesRemoved(&id, 1); });
  for (uint64_t& id : added) eachListener(listeners, [&](RMNodeTableNotify* l) { l->nodesAdded(&id, 1); });
  for (RMNodeTableChange& c : changes) {
    eachListener(listeners, [&](RMNodeTableNotify* l) {
#if RMF_VERSION >= 3
      l->nodesChanged(&c, 1);
#else
      // In this build only listeners that also implement RMNodeTableNotify2 hear of changes; the
      // others get additions and removals alone.
      if (auto* l2 = dynamic_cast<RMNodeTableNotify2*>(l)) l2->nodesChanged(&c, 1);
#endif
    });
  }
  // The records handed to the listeners point into these copies, so they are freed only after the
  // last call.
  for (NodeNameList* c : copies) free(c);
  if (old != nullptr) {
    for (uint32_t i = 0; i < oldCount; ++i) free(old[i].pNodeNames);
    free(old);
  }
}

// Leaves an empty table behind, so a second call finds nothing to free. It takes no lock; its
// callers are the failed constructor and the destructor.
void RMNodeTable::freeEntries() {
  if (pItsData->pItsNodeTable != nullptr) {
    for (uint32_t i = 0; i < pItsData->itsNodeCount; ++i) free(pItsData->pItsNodeTable[i].pNodeNames);
    free(pItsData->pItsNodeTable);
  }
  pItsData->pItsNodeTable = nullptr;
  pItsData->itsNodeCount = 0;
  pItsData->itsMaxNodes = 0;
  pItsData->itsQuorumNodeCount = 0;
}

RMNodeTable::~RMNodeTable() {
  if (pItsData == nullptr) return;
  // Session notices stop first, so that a returning session cannot register the table again while
  // it is being taken down.
  if (kelvo_rmf::RMSession* s = pItsData->pItsRmcp->getRMSession()) s->unregSessionChanges(this);
  unregister();
  freeEntries();
  free(pItsData->pItsNodeNotifyList);
  pthread_mutex_destroy(&pItsData->itsMutex);
  free(pItsData);
}

// The listener is not told of nodes already in the table. Duplicates are not filtered: one
// registered twice is called twice, and each unregistration takes away one entry.
void RMNodeTable::regNodeTableChanges(RMNodeTableNotify* pNotify) {
  const void* p = pNotify;
  rmfg_trace::info(0x3A4, 1, &p, sizeof p);
  Hold hold(&pItsData->itsMutex);
  RMNodeTableData& d = *pItsData;
  if (d.itsNumNodeNotify == d.itsMaxNodeNotify) {
    // Capacity starts at 8 and doubles: 8, 16, 32.
    uint32_t n = d.itsMaxNodeNotify == 0 ? kFirstListeners : d.itsMaxNodeNotify * 2;
    // When realloc fails the old block stays valid, and as the record is not yet changed, the list
    // is still whole when the exception leaves.
    void* grown = realloc(d.pItsNodeNotifyList, n * sizeof(RMNodeTableNotify*));
    if (grown == nullptr)
      throw kelvo_rmf::RMOperError("RMNodeTable::regNodeTableChanges", __LINE__, __FILE__, "realloc", errno);
    d.pItsNodeNotifyList = static_cast<RMNodeTableNotify**>(grown);
    d.itsMaxNodeNotify = n;
  }
  d.pItsNodeNotifyList[d.itsNumNodeNotify++] = pNotify;
  rmfg_trace::info(0x3A5, 0);
}

void RMNodeTable::unregNodeTableChanges(RMNodeTableNotify* pNotify) {
  Hold hold(&pItsData->itsMutex);
  RMNodeTableData& d = *pItsData;
  for (uint32_t i = 0; i < d.itsNumNodeNotify; ++i) {
    if (d.pItsNodeNotifyList[i] != pNotify) continue;
    // Closes the gap and keeps the calling order. Removing index 1 of 4 moves two pointers;
    // removing the last moves none.
    memmove(&d.pItsNodeNotifyList[i], &d.pItsNodeNotifyList[i + 1],
            (d.itsNumNodeNotify - i - 1) * sizeof(RMNodeTableNotify*));
    --d.itsNumNodeNotify;
    return;
  }
}

// Called by the constructor and again by the session when it comes back. A failure is not passed
// on: bit 0x1 stays clear, and bit 0x2 stays set if a reload was due, so that reload follows the
// next registration that succeeds.
void RMNodeTable::sessionEstablished(kelvo_rmf::RMSession* pSession) {
  if (pItsData->itsFlags & 0x1) return;
  cu_error_t* err = nullptr;
  RMACEventRegSelectRequestV1* request = nullptr;
  RMNodeTableRegResponse* response = nullptr;
  try {
    request = new RMACEventRegSelectRequestV1(MC_REG_OPTS_IMMED_EVAL, const_cast<char*>(kClass), nullptr,
                                              const_cast<char**>(kAttrs), kNumAttrs,
                                              const_cast<char*>("ConfigChanged != 0"), nullptr, this);
    response = new RMNodeTableRegResponse(&err, &pItsData->itsRegistrationId);
    pSession->submitRequest(request, response);
    if (err != nullptr) {
      cu_error_t* e = err;
      err = nullptr;
      throw kelvo_base::CErrorException(e);
    }
    if (request->haveError()) {
      cu_error_t* dup = nullptr;
      if (request->getErrorBlock() != nullptr) cu_dup_error_1(request->getErrorBlock(), &dup);
      if (dup == nullptr)
        throw kelvo_rmf::RMOperError("RMNodeTable::sessionEstablished", __LINE__, __FILE__, "mc_reg_event_select",
                                     request->getErrorCode());
      kelvo_rmf::RMException("RMNodeTable::sessionEstablished", __LINE__, __FILE__, dup);
    }
    // Set only after both the answer and the request were found without error, because unregister
    // relies on this bit to know that the id is valid.
    pItsData->itsFlags |= 0x1;
    delete request;
    delete response;
  } catch (std::exception&) {
    delete request;
    delete response;
    if (err != nullptr) cu_rel_error_1(err);
    if (pItsData->itsFlags & 0x1) unregister();
    return;
  }
  // Changes made while the session was down: the table is read again.
  if (pItsData->itsFlags & 0x2) {
    pItsData->itsFlags &= ~0x2u;
    reloadAfterReconnect(pSession);
  }
}

// The registration is dropped without a request, as there is no session to send one on. The
// entries stay, so lookups still answer from the last known state until the reload.
void RMNodeTable::sessionLost(kelvo_rmf::RMSession*) {
  pItsData->itsFlags &= ~0x1u;
  pItsData->itsFlags |= 0x2;
  pItsData->itsRegistrationId = 0;
}

// The registration is forgotten whatever happens: errors are released unseen, and without a
// connected session nothing is sent.
void RMNodeTable::unregister() {
  if (!(pItsData->itsFlags & 0x1)) return;
  kelvo_rmf::RMSession* session = pItsData->pItsRmcp->getRMSession();
  cu_error_t* err = nullptr;
  RMACUnregEventRequestV1* request = nullptr;
  RMNodeTableUnregResponse* response = nullptr;
  try {
    request = new RMACUnregEventRequestV1(pItsData->itsRegistrationId);
    response = new RMNodeTableUnregResponse(&err);
    if (session != nullptr && session->isSessionConnected()) {
      session->submitRequest(request, response);
    }
  } catch (std::exception&) {
  }
  delete request;
  delete response;
  if (err != nullptr) cu_rel_error_1(err);
  pItsData->itsFlags &= ~0x1u;
  pItsData->itsRegistrationId = 0;
}

// Finds the entry by its handle and applies the event under the mutex, noting in what the kind of
// change; listeners are called once the lock is gone. An event for an unknown handle changes
// nothing unless it carries the flag for a new resource.
int RMNodeTable::handleCallback(RMACResponseBaseV1* theResponse) {
  auto* r = static_cast<RMACEventResponseV1*>(theResponse);
  mc_event_2_t* ev = r != nullptr ? r->getEvent() : nullptr;
  if (ev == nullptr) return 0;
  {
    uint32_t flags = ev->mc_event_flags;
    rmfg_trace::info(0x39F, 2, &flags, sizeof flags, &ev->mc_rsrc_hndl, sizeof ev->mc_rsrc_hndl);
  }
  NodeAttrs v;
  if (const char* bad = readNodeAttrs(ev->mc_attrs, ev->mc_attr_count, v)) {
    // The event cannot be read: the table stays as it was.
    traceBadAttribute("RMNodeTable::handleCallback", __LINE__, bad);
    rmfg_trace::info(0x3A0, 0);
    return 0;
  }
  const uint64_t newId = v.id;
  const uint32_t newNumber = v.number;
  const ct_array_t* newNames = v.names;
  const bool haveNames = newNames != nullptr;
  // The event's quorum value is signed; -1: none.
  const int32_t newQuorum = v.haveQuorum ? static_cast<int32_t>(v.quorum) : -1;
  if (newId != 0) rmfg_trace::info(0x3A1, 1, &newId, sizeof newId);

  enum { kNone, kRemoved, kChanged, kAdded } what = kNone;
  uint64_t reportId = 0;
  RMNodeTableChange change{};
  uint64_t curId = 0, oldId = 0;
  NodeNameList* oldNames = nullptr;  // detached from the table, freed after the listeners
  NodeNameList* recordNames = nullptr;  // the listeners' copy of the current names
  NodeNameList* recordOld = nullptr;
  std::vector<RMNodeTableNotify*> listeners;
  try {
    Hold hold(&pItsData->itsMutex);
    RMNodeTableData& d = *pItsData;
    listeners.assign(d.pItsNodeNotifyList, d.pItsNodeNotifyList + d.itsNumNodeNotify);
    long at = -1;
    for (uint32_t i = 0; i < d.itsNodeCount; ++i) {
      if (memcmp(&d.pItsNodeTable[i].rh, &ev->mc_rsrc_hndl, sizeof(qz_resource_handle_t)) == 0) {
        at = i;
        break;
      }
    }
    // The removal flag matters only for a known handle; otherwise there is no entry to take out.
    if (at >= 0 && (ev->mc_event_flags & MC_EVENT_UNASSIGN_UNDEF)) {
      RMNodeTable_s& e = d.pItsNodeTable[at];
      reportId = e.nodeId;  // the entry's id: a removal event carries none
      oldNames = e.pNodeNames;
      // The count is unsigned, and the check keeps it from wrapping below zero.
      if (e.quorumNode != 0 && d.itsQuorumNodeCount > 0) --d.itsQuorumNodeCount;
      // The move overwrites what e refers to, so the id, names and quorum state had to be used
      // before it. Removing index 1 of 4 entries moves two.
      memmove(&d.pItsNodeTable[at], &d.pItsNodeTable[at + 1], (d.itsNodeCount - at - 1) * sizeof(RMNodeTable_s));
      --d.itsNodeCount;
      what = kRemoved;
    } else if (at >= 0) {
      RMNodeTable_s& e = d.pItsNodeTable[at];
      // Old and current values start equal, so a field that the event does not change is reported
      // with the same value in both.
      change.nodeNumber = change.oldNodeNumber = e.nodeNumber;
      curId = oldId = e.nodeId;
      // This alone makes whatChanged non-zero, so listeners are told even when no value differs.
      if (ev->mc_error.mc_errnum == 0x40004) change.whatChanged |= RMNT_STALE;
      if (newNumber != kNoNumber && newNumber != e.nodeNumber) {
        e.nodeNumber = newNumber;
        change.nodeNumber = newNumber;
        change.whatChanged |= RMNT_NUMBER_CHANGED;
      }
      if (newQuorum >= 0) {
        // The count moves only when the state crosses between zero and non-zero: 1 to 0 takes one
        // off, 0 to 1 adds one, 1 to 1 does nothing.
        if (e.quorumNode != 0 && newQuorum == 0) {
          if (d.itsQuorumNodeCount > 0) --d.itsQuorumNodeCount;
        } else if (e.quorumNode == 0 && newQuorum != 0) {
          if (d.itsQuorumNodeCount < d.itsNodeCount) ++d.itsQuorumNodeCount;
        }
        e.quorumNode = static_cast<uint32_t>(newQuorum);
        // Set whenever the event carries a value that is not negative, even the one already
        // stored.
        change.whatChanged |= RMNT_QUORUM_REPORTED;
      }
      if (newId != 0 && newId != e.nodeId) {
        e.nodeId = newId;
        curId = newId;
        change.whatChanged |= RMNT_ID_CHANGED;
      }
      if (haveNames && !sameNames(e.pNodeNames, newNames)) {
        // Copied before the old list is detached, so if the copy fails the entry still has its
        // names.
        NodeNameList* fresh = RMCopyNodeNames(newNames);
        oldNames = e.pNodeNames;
        e.pNodeNames = fresh;
        change.whatChanged |= RMNT_NAMES_CHANGED;
        recordOld = oldNames;
      }
      // Listeners run without the mutex, when another event could replace or free the entry's own
      // list; they get this copy instead.
      recordNames = copyList(e.pNodeNames);
      // With unchanged names, old and current share one copy. recordOld thus only borrows from
      // recordNames or oldNames and is never freed itself.
      if (!(change.whatChanged & RMNT_NAMES_CHANGED)) recordOld = recordNames;
      what = change.whatChanged != 0 ? kChanged : kNone;
    } else if (ev->mc_event_flags & MC_EVENT_ASSIGN_NEW_RESOURCE) {
      rmfg_trace::info(0x3A3, 1, &ev->mc_rsrc_hndl, sizeof ev->mc_rsrc_hndl);
      if (d.itsNodeCount == d.itsMaxNodes) {
        // A table loaded with 3 nodes grows to 6 and then 12; one that was loaded empty starts at
        // 8.
        uint32_t n = d.itsMaxNodes == 0 ? 8 : d.itsMaxNodes * 2;
        // The entries may move, but their name lists are separate blocks, so the pointers in them
        // stay valid.
        void* grown = realloc(d.pItsNodeTable, n * sizeof(RMNodeTable_s));
        if (grown == nullptr)
          throw kelvo_rmf::RMOperError("RMNodeTable::handleCallback", __LINE__, __FILE__, "realloc", errno);
        d.pItsNodeTable = static_cast<RMNodeTable_s*>(grown);
        d.itsMaxNodes = n;
      }
      // Built outside the table and added only once its names are copied, so a failed copy leaves
      // the table and both counts unchanged.
      RMNodeTable_s e{};
      memcpy(&e.rh, &ev->mc_rsrc_hndl, sizeof e.rh);
      e.nodeId = newId;
      e.nodeNumber = newNumber;
      e.pNodeNames = RMCopyNodeNames(newNames);
      // Stored as 0 or 1; a missing value, -1 here, counts as 0.
      e.quorumNode = newQuorum > 0 ? 1 : 0;
      if (e.quorumNode) ++d.itsQuorumNodeCount;
      d.pItsNodeTable[d.itsNodeCount++] = e;
      reportId = newId;
      what = kAdded;
    }
  } catch (...) {
    free(oldNames);  // detached when the copy for the listeners failed
    throw;
  }

  if (what == kRemoved) {
    eachListener(listeners, [&](RMNodeTableNotify* l) { l->nodesRemoved(&reportId, 1); });
  } else if (what == kAdded) {
    eachListener(listeners, [&](RMNodeTableNotify* l) { l->nodesAdded(&reportId, 1); });
  } else if (what == kChanged) {
    // These point to locals of this call, so a listener must copy the ids if it wants to keep
    // them.
    change.pNodeID = &curId;
    change.pOldNodeID = &oldId;
    change.nodeNamesCount = recordNames != nullptr ? recordNames->count : 0;
    change.ppNodeNames = recordNames != nullptr ? recordNames->pNames : nullptr;
    change.oldNodeNamesCount = recordOld != nullptr ? recordOld->count : 0;
    change.ppOldNodeNames = recordOld != nullptr ? recordOld->pNames : nullptr;
    eachListener(listeners, [&](RMNodeTableNotify* l) {
#if RMF_VERSION >= 3
      l->nodesChanged(&change, 1);
#else
      if (auto* l2 = dynamic_cast<RMNodeTableNotify2*>(l)) l2->nodesChanged(&change, 1);
#endif
    });
  }
  free(recordNames);
  free(oldNames);  // the removed node's names, or the names replaced
  rmfg_trace::info(0x3A0, 0);
  return 0;
}

uint32_t RMNodeTable::getNumNodes() {
  Hold hold(&pItsData->itsMutex);
  return pItsData->pItsNodeTable != nullptr ? pItsData->itsNodeCount : 0;
}

uint32_t RMNodeTable::getNumQuorumNodes() {
  Hold hold(&pItsData->itsMutex);
  return pItsData->pItsNodeTable != nullptr ? pItsData->itsQuorumNodeCount : 0;
}

uint32_t RMNodeTable::getCapacity() {
  Hold hold(&pItsData->itsMutex);
  return pItsData->itsMaxNodes;
}

bool RMNodeTable::isRegistered() { return (pItsData->itsFlags & 0x1) != 0; }

// Forms the whole body of a lookup: locks, scans, and returns answer for the first entry e that
// meets cond, or none. The answer is evaluated before the lock is released. It declares hold, so
// it fits once in a function.
#define RMNT_FIND(cond, answer, none)                       \
  Hold hold(&pItsData->itsMutex);                           \
  for (uint32_t i = 0; i < pItsData->itsNodeCount; ++i) {   \
    RMNodeTable_s& e = pItsData->pItsNodeTable[i];          \
    if (cond) return answer;                                \
  }                                                         \
  return none;

namespace {
// A node may have several names and any of them matches, by exact comparison including case. A
// null name matches nothing.
bool hasName(const RMNodeTable_s& e, const char* name) {
  if (e.pNodeNames == nullptr || name == nullptr) return false;
  for (uint32_t k = 0; k < e.pNodeNames->count; ++k)
    if (strcmp(e.pNodeNames->pNames[k], name) == 0) return true;
  return false;
}
// Must be true before pNames[0] is read, as a list can exist with count 0.
bool named(const RMNodeTable_s& e) { return e.pNodeNames != nullptr && e.pNodeNames->count > 0; }
}  // namespace

// An unknown node gives false, the same answer as a known node without quorum.
bool RMNodeTable::isQuorumNode(uint64_t nodeId) { RMNT_FIND(e.nodeId == nodeId, e.quorumNode != 0, false) }
bool RMNodeTable::isQuorumNode(int nodeNumber) {
  RMNT_FIND(e.nodeNumber == static_cast<uint32_t>(nodeNumber), e.quorumNode != 0, false)
}
int RMNodeTable::getNodeNumber(uint64_t nodeId) { RMNT_FIND(e.nodeId == nodeId, static_cast<int>(e.nodeNumber), -1) }
int RMNodeTable::getNodeNumber(const char* pName) { RMNT_FIND(hasName(e, pName), static_cast<int>(e.nodeNumber), -1) }
uint64_t RMNodeTable::getNodeId(int nodeNumber) {
  RMNT_FIND(e.nodeNumber == static_cast<uint32_t>(nodeNumber), e.nodeId, 0)
}
// Returns 0 when no node has the name, the value that also stands for an id not given.
uint64_t RMNodeTable::getNodeId(const char* pName) { RMNT_FIND(hasName(e, pName), e.nodeId, 0) }
// The result points into the entry's own name block, so the caller must not free it, and it lasts
// only until the names are replaced or the node is removed.
char* RMNodeTable::getNodeName(int nodeNumber) {
  RMNT_FIND(e.nodeNumber == static_cast<uint32_t>(nodeNumber) && named(e), e.pNodeNames->pNames[0], nullptr)
}
char* RMNodeTable::getNodeName(uint64_t nodeId) {
  RMNT_FIND(e.nodeId == nodeId && named(e), e.pNodeNames->pNames[0], nullptr)
}

#undef RMNT_FIND

// A removal shifts later entries down, so an index may mean another node on the next call. A
// caller that loops up to getNumNodes must expect -1 when the table shrinks in between.
int RMNodeTable::getNodeNumberAtIndex(uint32_t index) {
  Hold hold(&pItsData->itsMutex);
  return index < pItsData->itsNodeCount ? static_cast<int>(pItsData->pItsNodeTable[index].nodeNumber) : -1;
}

uint64_t RMNodeTable::getNodeIdAtIndex(uint32_t index) {
  Hold hold(&pItsData->itsMutex);
  return index < pItsData->itsNodeCount ? pItsData->pItsNodeTable[index].nodeId : 0;
}

char* RMNodeTable::getNodeNameAtIndex(uint32_t index) {
  Hold hold(&pItsData->itsMutex);
  if (index >= pItsData->itsNodeCount || !named(pItsData->pItsNodeTable[index])) return nullptr;
  return pItsData->pItsNodeTable[index].pNodeNames->pNames[0];
}

}  // namespace RMF_NS
