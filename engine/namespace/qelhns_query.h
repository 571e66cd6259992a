// Queries of a hierarchical name space: wildcard finds, walks over objects
// and directories, counts and the text dump. None of them changes the name
// space. Included by qelhns.h.
#pragma once

#include <cstring>
#include <ostream>

#include "namespace/qelhns.h"

// The matches of find: where they go and how many there were.
template <class T, class P, int N1, int N2, int N3, int N4>
struct QelHNS<T, P, N1, N2, N3, N4>::Dir::FindContext {
  int iv_fAdd;              // nonzero: add matches to the set; zero: take them out
  uint32_t iv_uResult;      // matches so far
  ObjectSet& iv_collection;  // the set that receives them
  // The last object added (no position before the first): objects are filed
  // in creation order, which pool allocation makes ascending in address
  // within a pool segment, so most adds go right after the one before.
  typename ObjectSet::Cursor iv_lastAdded{iv_collection};
};

template <class T, class P, int N1, int N2, int N3, int N4>
struct QelHNS<T, P, N1, N2, N3, N4>::Dir::IterateObjectsContext {
  IterateObjectsFunc iv_iterateObjectsFunc;
  void* iv_pParam;
  int iv_fNoSubDirs;  // nonzero: the start directory only
};

template <class T, class P, int N1, int N2, int N3, int N4>
struct QelHNS<T, P, N1, N2, N3, N4>::Dir::IterateSubDirsContext {
  IterateSubDirsFunc iv_iterateSubDirsFunc;
  void* iv_pParam;
  int iv_fNoSubDirs;  // nonzero: the start directory's sub-directories only
};

template <class T, class P, int N1, int N2, int N3, int N4>
struct QelHNS<T, P, N1, N2, N3, N4>::Dir::DumpContext {
  std::ostream& iv_os;
  const char* iv_szPath;  // indentation of the directory being written
  ObjectDumpFunc iv_objectDumpFunc;  // may be null
};

// The walk of find. A missing directory ends the walk with what was found.
template <class T, class P, int N1, int N2, int N3, int N4>
class QelHNS<T, P, N1, N2, N3, N4>::Dir::DDFfind : public DrillDownFunctor {
 public:
  DDFfind(Dir* pStartDir, const char* pszPattern, ObjectSet& collection, int fAdd)
      : DrillDownFunctor(pStartDir, pszPattern), iv_fAdd(fAdd), iv_uResult(0), iv_collection(collection) {}

  int processPathPart() override;
  void processLastPathPart() override;
  void processNotFoundDir() override {}
  // The current part is the wildcard; fLastPart set when it ends the pattern.
  void processWildcard(int fLastPart);

  uint32_t getResult() const { return iv_uResult; }

 private:
  bool isWildcard() const { return std::strcmp(*this->iv_pstrPathPart, QelHNS::cv_szWildcard) == 0; }

  int iv_fAdd;
  uint32_t iv_uResult;
  ObjectSet& iv_collection;
};

template <class T, class P, int N1, int N2, int N3, int N4>
void QelHNS<T, P, N1, N2, N3, N4>::Dir::match(Object* pObj, FindContext& ctx) {
  T* pT = static_cast<T*>(pObj);
  if (ctx.iv_fAdd) {
    typename ObjectSet::Cursor& cursor = ctx.iv_lastAdded;
    if (!ctx.iv_collection.locateElementWithKeyAfter(pT, cursor)) ctx.iv_collection.addAt(pT, cursor);
  } else {
    typename ObjectSet::Cursor cursor(ctx.iv_collection);
    if (ctx.iv_collection.locateElementWithKey(pT, cursor)) ctx.iv_collection.removeAt(cursor);
  }
  ++ctx.iv_uResult;
}

template <class T, class P, int N1, int N2, int N3, int N4>
int QelHNS<T, P, N1, N2, N3, N4>::Dir::DDFfind::processPathPart() {
  if (isWildcard()) {
    processWildcard(0);
    return 0;
  }
  return DrillDownFunctor::processPathPart();
}

template <class T, class P, int N1, int N2, int N3, int N4>
void QelHNS<T, P, N1, N2, N3, N4>::Dir::DDFfind::processLastPathPart() {
  if (isWildcard()) {
    processWildcard(1);
    return;
  }
  Dir* pDir = this->iv_pDir;
  if (pDir->iv_collOfObjs.isEmpty()) return;
  QelImmStr::Dictionary* pDictionary = dictionary();
  if (pDictionary == nullptr) return;
  if (Object* pObj = pDir->locateObject(pDictionary->locateHandle(static_cast<const char*>(this->iv_strFullPath)))) {
    FindContext ctx = {iv_fAdd, iv_uResult, iv_collection};
    match(pObj, ctx);
    iv_uResult = ctx.iv_uResult;
  }
}

template <class T, class P, int N1, int N2, int N3, int N4>
void QelHNS<T, P, N1, N2, N3, N4>::Dir::DDFfind::processWildcard(int fLastPart) {
  Dir* pDir = this->iv_pDir;
  FindContext ctx = {iv_fAdd, iv_uResult, iv_collection};
  if (fLastPart) {
    // A trailing "*" also matches the object that has the directory's own
    // path; that object sits in the parent.
    if (pDir->iv_pParent != nullptr && !pDir->iv_pParent->iv_collOfObjs.isEmpty()) {
      if (Object* pObj = pDir->locateObject(pDir->iv_strPath.getHandle())) match(pObj, ctx);
    }
    pDir->collectAll(ctx);
  } else {
    // The rest of the pattern, once for every directory at this level.
    const char* pszRest = this->iv_strPath;
    for (Dir* pSubDir = pDir->iv_collOfDirs.getFirstElement(); pSubDir != nullptr;
         pSubDir = pSubDir->getListNextElement())
      ctx.iv_uResult += pSubDir->find(iv_collection, pszRest, iv_fAdd);
  }
  iv_uResult = ctx.iv_uResult;
}

template <class T, class P, int N1, int N2, int N3, int N4>
bool QelHNS<T, P, N1, N2, N3, N4>::Dir::isFullPath(const char* pszPattern) const {
  return iv_pParent == nullptr && pszPattern != nullptr && std::strchr(pszPattern, QelHNS::cv_szDelimiter[0]) == nullptr &&
         std::strcmp(pszPattern, QelHNS::cv_szWildcard) != 0;
}

template <class T, class P, int N1, int N2, int N3, int N4>
typename QelHNS<T, P, N1, N2, N3, N4>::Object* QelHNS<T, P, N1, N2, N3, N4>::Dir::locateObjectNext(
    QelImmStr::Handle* pPathId, std::optional<typename GlobalCollOfObjs::Cursor>& found) const {
  const GlobalCollOfObjs* pColl = iv_pRoot->iv_pGlobalCollOfObjs;
  if (pColl == nullptr || pPathId == nullptr) return locateObject(pPathId);
  if (pPathId == iv_pRoot->iv_hLastMissed) return nullptr;
  if (!found.has_value()) found.emplace(*pColl);
  if (pColl->locateElementWithKeyNext(pPathId, *found)) return found->element();
  iv_pRoot->iv_hLastMissed = pPathId;
  return nullptr;
}

template <class T, class P, int N1, int N2, int N3, int N4>
template <class PatternAt>
uint32_t QelHNS<T, P, N1, N2, N3, N4>::Dir::findEach(ObjectSet& collection, unsigned int uCount, PatternAt patternAt,
                                                   int fAdd) const {
  // How many names ahead the dictionary's slot is fetched.
  constexpr unsigned int kAhead = 8;
  QelImmStr::Dictionary* pDictionary = dictionary();
  FindContext ctx = {fAdd, 0, collection};
  // Where the last full path was found: paths asked for in the order they
  // were interned (the order the objects were made in) lie next to it.
  std::optional<typename GlobalCollOfObjs::Cursor> found;
  uint32_t uResult = 0;
  for (unsigned int i = 0; i < uCount; ++i) {
    if (pDictionary != nullptr && i + kAhead < uCount) {
      const char* pszAhead = patternAt(i + kAhead);
      if (pszAhead != nullptr) pDictionary->prefetchLookup(pszAhead, std::strlen(pszAhead));
    }
    const char* pszPattern = patternAt(i);
    if (pszPattern == nullptr) continue;
    if (!isFullPath(pszPattern)) {
      uResult += find(collection, pszPattern, fAdd);
      // The walk changed the set: the last add is no position any more.
      ctx.iv_lastAdded = typename ObjectSet::Cursor(collection);
      continue;
    }
    if (iv_collOfObjs.isEmpty() || pDictionary == nullptr) continue;
    if (Object* pObj = locateObjectNext(pDictionary->locateHandle(pszPattern), found)) match(pObj, ctx);
  }
  return uResult + ctx.iv_uResult;
}

template <class T, class P, int N1, int N2, int N3, int N4>
uint32_t QelHNS<T, P, N1, N2, N3, N4>::Dir::find(ObjectSet& collection, const char* pszPattern, int fAdd) const {
  // A single name from the root is its full path: no walk is needed.
  if (isFullPath(pszPattern)) {
    QelImmStr::Dictionary* pDictionary = dictionary();
    if (iv_collOfObjs.isEmpty() || pDictionary == nullptr) return 0;
    Object* pObj = locateObject(pDictionary->locateHandle(pszPattern));
    if (pObj == nullptr) return 0;
    FindContext ctx = {fAdd, 0, collection};
    match(pObj, ctx);
    return ctx.iv_uResult;
  }
  // The walk only reads the tree; the functor's directories are not const.
  DDFfind functor(const_cast<Dir*>(this), pszPattern, collection, fAdd);
  functor.drillDown();
  return functor.getResult();
}

template <class T, class P, int N1, int N2, int N3, int N4>
void QelHNS<T, P, N1, N2, N3, N4>::Dir::collectAll(FindContext& ctx) const {
  for (Object* pObj = iv_collOfObjs.getFirstElement(); pObj != nullptr; pObj = pObj->getListNextElement())
    match(pObj, ctx);
  for (Dir* pDir = iv_collOfDirs.getFirstElement(); pDir != nullptr; pDir = pDir->getListNextElement())
    pDir->collectAll(ctx);
}

template <class T, class P, int N1, int N2, int N3, int N4>
int QelHNS<T, P, N1, N2, N3, N4>::Dir::allObjectsDo(IterateObjectsFunc func, void* pParam, int fNoSubDirs) const {
  const IterateObjectsContext ctx = {func, pParam, fNoSubDirs};
  return allObjectsDo(ctx);
}

template <class T, class P, int N1, int N2, int N3, int N4>
int QelHNS<T, P, N1, N2, N3, N4>::Dir::allObjectsDo(const IterateObjectsContext& ctx) const {
  for (Object* pObj = iv_collOfObjs.getFirstElement(); pObj != nullptr; pObj = pObj->getListNextElement())
    if (!ctx.iv_iterateObjectsFunc(static_cast<T*>(pObj), ctx.iv_pParam)) return 0;
  if (!ctx.iv_fNoSubDirs) {
    for (Dir* pDir = iv_collOfDirs.getFirstElement(); pDir != nullptr; pDir = pDir->getListNextElement())
      if (!pDir->allObjectsDo(ctx)) return 0;
  }
  return 1;
}

template <class T, class P, int N1, int N2, int N3, int N4>
int QelHNS<T, P, N1, N2, N3, N4>::Dir::allSubDirsDo(IterateSubDirsFunc func, void* pParam, int fNoSubDirs) const {
  const IterateSubDirsContext ctx = {func, pParam, fNoSubDirs};
  return allSubDirsDo(ctx);
}

template <class T, class P, int N1, int N2, int N3, int N4>
int QelHNS<T, P, N1, N2, N3, N4>::Dir::allSubDirsDo(const IterateSubDirsContext& ctx) const {
  for (Dir* pDir = iv_collOfDirs.getFirstElement(); pDir != nullptr; pDir = pDir->getListNextElement()) {
    if (!ctx.iv_iterateSubDirsFunc(pDir, ctx.iv_pParam)) return 0;
    if (!ctx.iv_fNoSubDirs && !pDir->allSubDirsDo(ctx)) return 0;
  }
  return 1;
}

template <class T, class P, int N1, int N2, int N3, int N4>
uint32_t QelHNS<T, P, N1, N2, N3, N4>::Dir::calcNumOfObjects(int fRecursive) const {
  uint32_t uNum = iv_collOfObjs.numberOfElements();
  if (fRecursive) {
    for (Dir* pDir = iv_collOfDirs.getFirstElement(); pDir != nullptr; pDir = pDir->getListNextElement())
      uNum += pDir->calcNumOfObjects(1);
  }
  return uNum;
}

template <class T, class P, int N1, int N2, int N3, int N4>
uint32_t QelHNS<T, P, N1, N2, N3, N4>::RootDir::getNumberOfObjects() const {
  if (iv_pGlobalCollOfObjs == nullptr) return iv_pLoneObj != nullptr ? 1 : 0;
  return iv_pGlobalCollOfObjs->numberOfElements();
}

template <class T, class P, int N1, int N2, int N3, int N4>
uint32_t QelHNS<T, P, N1, N2, N3, N4>::RootDir::addAllObjects(ObjectSet& collection) const {
  if (iv_pGlobalCollOfObjs == nullptr) {
    if (iv_pLoneObj == nullptr) return 0;
    typename ObjectSet::Cursor to(collection);
    T* pT = static_cast<T*>(iv_pLoneObj);
    if (collection.locateElementWithKey(pT, to)) return 0;
    collection.addAt(pT, to);
    return 1;
  }
  const uint32_t uBefore = collection.numberOfElements();
  typename Dir::GlobalCollOfObjs::Cursor from(*iv_pGlobalCollOfObjs);
  typename ObjectSet::Cursor to(collection);
  for (bool f = from.setToFirst(); f; f = from.setToNext()) {
    T* pT = static_cast<T*>(from.element());
    if (!collection.locateElementWithKey(pT, to)) collection.addAt(pT, to);
  }
  return collection.numberOfElements() - uBefore;
}

template <class T, class P, int N1, int N2, int N3, int N4>
void QelHNS<T, P, N1, N2, N3, N4>::Dir::dump(std::ostream& os, ObjectDumpFunc objectDumpFunc) const {
  os << '\n' << "--begin----- HNS DUMP --------[ " << calcNumOfObjects(1) << " ] --" << '\n';
  const DumpContext ctx = {os, "", objectDumpFunc};
  dump(ctx);
  os << "--end------- HNS DUMP --------" << '\n';
}

template <class T, class P, int N1, int N2, int N3, int N4>
void QelHNS<T, P, N1, N2, N3, N4>::Dir::dump(const DumpContext& ctx) const {
  std::ostream& os = ctx.iv_os;
  os << ctx.iv_szPath;
  if (iv_pParent == nullptr)
    os << QelHNS::cv_szDelimiter;
  else
    os << iv_strPath.getText();
  if (!iv_collOfObjs.isEmpty()) {
    os << " [ ";
    for (Object* pObj = iv_collOfObjs.getFirstElement(); pObj != nullptr; pObj = pObj->getListNextElement()) {
      if (pObj != iv_collOfObjs.getFirstElement()) os << ',';
      os << pObj->getPathId().getText();
      if (ctx.iv_objectDumpFunc != nullptr) ctx.iv_objectDumpFunc(static_cast<T*>(pObj), os);
    }
    os << " ]";
  }
  os << '\n';
  if (!iv_collOfDirs.isEmpty()) {
    IString strIndent(ctx.iv_szPath);
    strIndent += ' ';
    const DumpContext subCtx = {os, strIndent, ctx.iv_objectDumpFunc};
    for (Dir* pDir = iv_collOfDirs.getFirstElement(); pDir != nullptr; pDir = pDir->getListNextElement())
      pDir->dump(subCtx);
  }
}
