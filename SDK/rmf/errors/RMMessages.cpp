/*
 * Supplies the built-in message texts and leads from an error id to the text that belongs to it.
 * The path has two steps: find_msgnum turns an id such as 0x18034 into catalog number 68, and
 * RMMsgDefault turns 68 into the text that starts with 2645-067. Neither step fails on bad input:
 * an unmapped id gives 0, and 0 gives the bad-id text. The id pairs are copied once into a map
 * which later calls only read, and the texts are constants, so callers get pointers they must not
 * free.
 */
#include "errors/RMMessages.h"

#include <map>

// Keep in step with qz_rmf.msg, the catalog's source.
extern "C" {
// The index is the catalog number, and the id printed in the text is one less: entry 46 reads
// 2645-045. A new text therefore goes at the end, together with a higher RMF_MSG_COUNT; inserting
// one in the middle would shift the numbers that msginputs and the compiled catalog rely on. Too
// many texts for the count do not compile, but too few leave null pointers at the end.
// Placeholders carry argument numbers, except the single "%d" of 2645-063, and each text from
// entry 1 on ends in a newline except 2645-045, which ends with the message passed in as its
// second argument.
const char* const cu_mesgtbl_qz_rmf_set[RMF_MSG_COUNT] = {
    "Reserved: DO NOT USE!",
    "2645-000 Operation failed due to error %1$d returned from %2$s.\n",
    "2645-001 No function pointer was specified for the operation.\n",
    "2645-002 No operation name was specified.\n",
    "2645-003 The specified period %1$d between operations is not valid.\n",
    "2645-004 Operation failed due to exception %1$s from %2$s.\n",
    "2645-005 A class name must be specified to create an Rccp.\n",
    "2645-006 Operation failed due to exception %1$s from %2$s with error code %3$d.\n",
    "2645-007 A new thread cannot be started because the maximum number are already running.\n",
    "2645-008 A non-fatal error was encountered in %1$s with error code %2$d.\n",
    "2645-009 An unexpected exception %1$s was caught with error code %2$d.\n",
    "2645-010 An unexpected exception %1$s was caught.\n",
    "2645-011 Too many substitution parameters were specified for selecting or deleting rows.\n",
    "2645-012 Registry table cannot be created because it already exists.\n",
    "2645-013 A table name was specified that is not valid.\n",
    "2645-014 The specified pointer does not identify an existing table.\n",
    "2645-015 At least one table must be specified.\n",
    "2645-016 Global lock scope is not currently supported.\n",
    "2645-017 A table is present in both the shared and exclusive lists for the lock request.\n",
    "2645-018 A lock set is already active for the calling thread.\n",
    "2645-019 The specified lock set identifier does not identify an existing lock set.\n",
    "2645-020 The lock set can only be referenced by the owning thread.\n",
    "2645-021 A transaction is currently in progress.\n",
    "2645-022 A transaction cannot be started because there are no tables locked for exclusive access.\n",
    "2645-023 Local tables cannot be included in a transaction.\n",
    "2645-024 Transactions are not currently supported.\n",
    "2645-025 Internal error. Metadata cannot be retrieved because table is not open.\n",
    "2645-026 Table cannot be opened because it does not exist.\n",
    "2645-027 Exclusive lock cannot be obtained while shared lock is held.\n",
    "2645-028 Internal error. Requested lock mode is not valid.\n",
    "2645-029 No transaction is active.\n",
    "2645-030 Internal error. Attempt to unlock a table by a thread that does not hold a lock.\n",
    "2645-031 Non-null pointer for RMRmcp parameter must be provided.\n",
    "2645-032 Non-null pointer for RMTree parameter must be provided.\n",
    "2645-033 Cluster name must be specified.\n",
    "2645-034 Object list must be specified with at least one entry.\n",
    "2645-035 Object passed to RMVerUpd::RMVerUpd is not valid.\n",
    "2645-036 Class definition is missing from RMRccp constructor.\n",
    "2645-037 Resource class name \"%1$s\" is invalid.\n",
    "2645-038 Attribute \"%1$s\" appears in request more than once.\n",
    "2645-039 The value specified for attribute \"%1$s\" has the wrong data type.\n",
    "2645-040 Attribute \"%1$s\" must be specified when a new resource is defined.\n",
    "2645-041 The value \"%1$s\" specified for the Name attribute is not unique.\n",
    "2645-042 The value \"%1$s\" specified for the Name attribute is not valid.\n",
    "2645-043 The attribute \"%1$s\" cannot be set due to an error in another attribute within same request.\n",
    "2645-044 Internal error was encounted at line %1$d of file %2$s, the resource manager will be be restarted.\n",
    "2645-045 A response from RMC indicates error code 0x%1$08x with message: %2$s",
    "2645-046 The specified resource type is not compatible with the target resource class.\n",
    "2645-047 The value for the NodeIDs attribute is either missing or invalid for the type of resource being defined.\n",
    "2645-048 A constituent resource was specified as the target of an operation which does not support constituent resources.\n",
    "2645-049 Cannot create resource because the domain does not have a majority of nodes active.\n",
    "2645-050 Cannot delete resources because the domain does not have a majority of nodes active.\n",
    "2645-051 Cannot change class attributes because the domain does not have a majority of nodes active.\n",
    "2645-052 Cannot change resource attributes because the domain does not have a majority of nodes active.\n",
    "2645-053 There is no session active with RMC so the aggregate resource cannot be monitored.\n",
    "2645-054 An invalid node list was passed to the online method for a resource in the %1$s resource class.\n",
    "2645-055 A node was specified in an online or offline request which is not currently active in the cluster so the request cannot be completed.\n",
    "2645-056 The options parameter passed to the online/offline/reset request is not valid for the %1$s resource class.\n",
    "2645-057 The online request cannot be completed since there are no nodes available that can support the targeted resource.\n",
    "2645-058 The online request cannot be completed because a constituent resource is already online.\n",
    "2645-059 The online request cannot be completed because the resource is considered critical and the active domain does not have operational quorum.\n",
    "2645-060 The updates cannot be applied because there is no space in the filesystem.\n",
    "2645-061 The requesting node cannot be authenticated by the target node.\n",
    "2645-062 Error %1$d was returned from open() for file %2$s.\n",
    "2645-063 The object definition with id=%d is not compatible with the existing object.\n",
    "2645-064 The update buffer contains an invalid update description.\n",
    "2645-065 The configuration version in the input is greater than the local configuration version so a buffer of the configuration differences cannot be built.\n",
    "2645-066 A cached table cannot be opened in explicit control mode if a selection string is specified.\n",
    "2645-067 No resources were found that match the specified selection string.\n",
    "2645-068 The updates cannot be applied because the active domain does not have operational quorum.\n",
    "2645-069 The request could not be completed because the resource class is not active on a quorum of nodes in the domain.\n",
    "2645-070 The quorum set change was rejected because resource manager %1$s is not active on a majority of nodes in the current or proposed quorum set.\nOf the %2$d cluster nodes, the resource manager is active on %3$d of %4$d current quorum nodes, and %5$d of %6$d proposed quorum nodes.\n",
};
// A const at namespace scope is normally local to its file. The extern declarations in the header
// give this text and the table above external linkage, so the header must stay included here.
const char cu_badid_qz_rmf_set[] = "Bad message id for message set qz_rmf_set";
}

namespace kelvo_rmf {

namespace {

// (error id, catalog number) of the errors that carry a fixed message.
constexpr int msginputs[][2] = {
    {0x18001, 1},
    {0x18007, 2},
    {0x18009, 3},
    {0x18008, 4},
    {0x1800a, 6},
    {0x1800b, 8},
    {0x1800c, 12},
    {0x1800d, 13},
    {0x1800e, 14},
    {0x1800f, 15},
    {0x18010, 17},
    {0x18011, 18},
    {0x18012, 19},
    {0x18013, 20},
    {0x18014, 21},
    {0x18015, 22},
    {0x18016, 23},
    {0x18017, 24},
    {0x18018, 25},
    {0x18019, 26},
    {0x1801a, 27},
    {0x1801b, 28},
    {0x1801c, 29},
    {0x1801d, 30},
    {0x1801e, 32},
    {0x1801f, 33},
    {0x18020, 34},
    {0x18021, 35},
    {0x18022, 36},
    {0x18023, 37},
    {0x18004, 39},
    {0x18005, 40},
    {0x18006, 41},
    {0x18024, 42},
    {0x18025, 43},
    {0x18026, 44},
    {0x18027, 45},
    {0x18028, 46},
    {0x18029, 47},
    {0x1802a, 48},
    {0x1802b, 49},
    {0x18034, 68},
};

// Built on first use and never changed afterwards.
const std::map<int, int>& msgmap_store() {
  // A function-local static is initialised on the first call, and the language makes other threads
  // wait until that has finished. It also makes the map usable from the initialisers of other
  // files, whatever order they run in.
  static const std::map<int, int> store = [] {
    std::map<int, int> m;
    // emplace keeps the first pair of an id, so a second entry for the same id in msginputs would
    // be ignored without notice.
    for (const auto& p : msginputs) m.emplace(p[0], p[1]);
    return m;
  }();
  return store;
}

}  // namespace

// Numbers 1 to 71 have a text of their own. The parameter is unsigned, so a negative number
// converted on the way in becomes very large and is caught by the upper test. The result points to
// static storage and is not null as long as the table is filled.
const char* RMMsgDefault(uint32_t msgNum) {
  if (msgNum == 0 || msgNum >= RMF_MSG_COUNT) return cu_badid_qz_rmf_set;
  return cu_mesgtbl_qz_rmf_set[msgNum];
}

// 0 can stand for "none" because no pair maps to it and slot 0 of the table is reserved. Passing
// the result straight to RMMsgDefault is therefore fine: 0x18028 gives 46 and its text, while
// 0x18002 gives 0 and the bad-id text.
int find_msgnum(int errorId) {
  const auto& m = msgmap_store();
  // find leaves the shared map as it is; operator[] would add an entry for each unknown id and
  // does not work on a const map.
  auto it = m.find(errorId);
  return it == m.end() ? 0 : it->second;
}

}  // namespace kelvo_rmf
