// The cluster registry trees of RMRmcp: path resolution and the shared,
// counted tree registry.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "errors/RMExceptions.h"
#include "control/RMRmcp.h"
#include "control/RMRmcpData.h"
#include "trace/RMTrace.h"

#include "registry/RMTree.h"

namespace RMF_NS {

namespace {

constexpr size_t kPathMax = 512;
// Forty links are followed; a forty-first successful readlink raises ELOOP, so links that form a
// cycle end in an exception rather than an endless loop.
constexpr int kMaxLinks = 40;
const char kTreeSuffix[] = "/registry/local_tree";

[[noreturn]] void tooLong(int rc) {
  throw kelvo_rmf::RMOperError("RMRmcp::openClusterTree", __LINE__, __FILE__, "readlink", rc);
}

[[maybe_unused]] void traceTree(unsigned id, unsigned level, const void* p, size_t n) {
  kelvo_rmf::RMTraceWith([&](kelvo_base::CTraceComponent* c) {
    c->recordData(kelvo_rmf::RMF_TRACE_INFO, level, id, 1u, p, unsigned(n));
  });
}

}  // namespace

// pPath must have room for kPathMax bytes. An absolute name is copied as it stands, with no link
// resolution and no suffix; "c1" becomes /var/qz/c1, has its links followed and then gets
// kTreeSuffix.
void RMRmcp::resolveClusterTreePath(const char* pName, char* pPath) {
  if (pName == nullptr) pName = "";
  if (pName[0] == '/') {
    if (strlen(pName) >= kPathMax) tooLong(ENAMETOOLONG);
    strcpy(pPath, pName);
    return;
  }
  int n = snprintf(pPath, kPathMax, "/var/qz/%s", pName);
  if (n < 0 || size_t(n) >= kPathMax) tooLong(ENAMETOOLONG);
  for (int links = 0;; ++links) {
    char target[kPathMax];
    ssize_t len = readlink(pPath, target, kPathMax - 1);
    if (len < 0) break;  // not a link (or gone): the path stands
    if (links == kMaxLinks) tooLong(ELOOP);
    target[len] = '\0';
    strcpy(pPath, target);  // a relative target replaces the whole path
  }
  // sizeof counts the terminating zero, so the suffix takes 21 bytes and a resolved path of 491
  // characters just fits into 512.
  if (strlen(pPath) + sizeof kTreeSuffix > kPathMax) tooLong(ENAMETOOLONG);
  strcat(pPath, kTreeSuffix);
}

// Names that resolve to the same path share one tree. The lock is held from lookup to insertion,
// so two threads cannot both create an entry for one path.
kelvo_rmf::RMTree* RMRmcp::openClusterTree(const char* pName) {
  lockInt g(&pItsData->itsIntMutex);
  const char* name = pName != nullptr ? pName : "";
  traceTree(0x38c, 0, name, strlen(name) + 1);
  char path[kPathMax];
  resolveClusterTreePath(name, path);
  TreeList* e = pItsData->pItsTrees;
  while (e != nullptr && strcmp(e->pTree->getPath(), path) != 0) e = e->pNext;
  if (e == nullptr) {
    e = static_cast<TreeList*>(calloc(1, sizeof(TreeList)));
    if (e == nullptr)
      throw kelvo_rmf::RMOperError("RMRmcp::openClusterTree", __LINE__, __FILE__, "malloc", ENOMEM);
    // The entry is linked only after the tree exists; if the constructor throws, the list is
    // unchanged and the entry is freed here.
    try {
      e->pTree = new kelvo_rmf::RMTree(path);
    } catch (...) {
      free(e);
      throw;
    }
    e->pNext = pItsData->pItsTrees;
    pItsData->pItsTrees = e;
  }
  // calloc left the count at zero, so a new entry goes to 1; every successful open needs its own
  // closeClusterTree.
  ++e->useCount;
  traceTree(0x38d, 1, &e->pTree, sizeof e->pTree);
  return e->pTree;
}

// A pointer that is not in the registry changes nothing.
void RMRmcp::closeClusterTree(kelvo_rmf::RMTree* pTree) {
  lockInt g(&pItsData->itsIntMutex);
  traceTree(0x38e, 0, &pTree, sizeof pTree);
  for (TreeList** pp = &pItsData->pItsTrees; *pp != nullptr; pp = &(*pp)->pNext) {
    TreeList* e = *pp;
    if (e->pTree != pTree) continue;
    if (--e->useCount == 0) {
      *pp = e->pNext;
      delete e->pTree;
      free(e);
    }
    break;
  }
  kelvo_rmf::RMTraceWith([](kelvo_base::CTraceComponent* c) {
    c->recordId(kelvo_rmf::RMF_TRACE_INFO, 1, 0x38f);
  });
}

// Takes no lock itself. Each entry is unlinked before its tree is deleted, so the list does not
// lead to a deleted tree.
void closeAllTrees(RMRmcpData* d) {
  while (TreeList* e = d->pItsTrees) {
    d->pItsTrees = e->pNext;
    delete e->pTree;
    free(e);
  }
}

}  // namespace RMF_NS
