// Updates of a hierarchical name space: filing, removal by path, removal by
// test and the clean-up of directories left empty. Included by qelhns.h.
#pragma once

#include <cstring>
#include <string>

#include "namespace/qelhns.h"

// The walk of add: creates the missing directories of the path and files the
// object at the last part.
template <class T, class P, int N1, int N2, int N3, int N4>
class QelHNS<T, P, N1, N2, N3, N4>::Dir::DDFadd : public DrillDownFunctor {
 public:
  DDFadd(Dir* pStartDir, const char* pszPath, Object* pObj, Object** ppReplacedObj)
      : DrillDownFunctor(pStartDir, pszPath), iv_pObj(pObj), iv_ppReplacedObj(ppReplacedObj) {}

  int processPathPart() override;
  void processLastPathPart() override;
  void processError() override;

 private:
  Object* iv_pObj;             // the object to file; null: directories only
  Object** iv_ppReplacedObj;   // the caller's place; not written
};

// The walk of remove (iv_fRemoveDir 0) and removeDir (nonzero): descends
// through existing directories only and acts at the last part.
template <class T, class P, int N1, int N2, int N3, int N4>
class QelHNS<T, P, N1, N2, N3, N4>::Dir::DDFremove : public DrillDownFunctor {
 public:
  DDFremove(Dir* pStartDir, const char* pszPath, int fRemoveDir)
      : DrillDownFunctor(pStartDir, pszPath), iv_fRemoveDir(fRemoveDir) {}

  void processLastPathPart() override;

 private:
  int iv_fRemoveDir;
};

// The argument of the recursive removeAll, unchanged down the recursion.
template <class T, class P, int N1, int N2, int N3, int N4>
struct QelHNS<T, P, N1, N2, N3, N4>::Dir::RemoveAllContext {
  TestRemoveFunc iv_testRemoveFunc;  // null: every object is removed
  DeleteFunc iv_deleteFunc;          // for objects answered trRemoveAndDelete
  void* iv_pParam;                   // handed to both
};

template <class T, class P, int N1, int N2, int N3, int N4>
typename QelHNS<T, P, N1, N2, N3, N4>::Dir* QelHNS<T, P, N1, N2, N3, N4>::Dir::subDirectoryFor(
    Dir* pDir, QelImmStr::Handle* pPathId) {
  Dir* pSubDir = pDir->iv_collOfDirs.isEmpty() ? nullptr : pDir->locateDirectory(pPathId);
  if (pSubDir != nullptr) return pSubDir;
  RootDir* pRoot = pDir->iv_pRoot;
  if (pRoot->iv_pGlobalCollOfDirs == nullptr && pRoot->iv_pLoneDir == nullptr) {
    pSubDir = new Dir(pDir, pPathId);
    pDir->iv_collOfDirs.add(pSubDir);
    pRoot->iv_pLoneDir = pSubDir;
    return pSubDir;
  }
  pRoot->collectLoneDir();
  if (pRoot->iv_pGlobalCollOfDirs == nullptr) pRoot->iv_pGlobalCollOfDirs = new GlobalCollOfDirs;
  pSubDir = new Dir(pDir, pPathId);
  pDir->iv_collOfDirs.add(pSubDir);
  try {
    pRoot->iv_pGlobalCollOfDirs->add(pSubDir);
  } catch (...) {
    delete pSubDir;  // unlinks it and drops a collection left empty
    throw;
  }
  return pSubDir;
}

template <class T, class P, int N1, int N2, int N3, int N4>
typename QelHNS<T, P, N1, N2, N3, N4>::Dir* QelHNS<T, P, N1, N2, N3, N4>::Dir::subDirectoryNamed(
    const Dir* pDir, const char* pPath, size_t uLength) {
  constexpr int kLooked = 4;
  int n = 0;
  for (Dir* pSubDir = pDir->iv_collOfDirs.getFirstElement(); pSubDir != nullptr && n < kLooked;
       pSubDir = pSubDir->getListNextElement(), ++n) {
    QelImmStr::Handle* h = pSubDir->iv_strPath.getHandle();
    if (h != nullptr && QelImmStr::getTextLength(h) == uLength &&
        std::memcmp(static_cast<const char*>(QelImmStr::getText(h)), pPath, uLength) == 0)
      return pSubDir;
  }
  return nullptr;
}

template <class T, class P, int N1, int N2, int N3, int N4>
void QelHNS<T, P, N1, N2, N3, N4>::Dir::fileObject(Dir* pDir, QelImmStr::Handle* pPathId, Object* pObj,
                                                 const Place* pPlace) {
  RootDir* pRoot = pDir->iv_pRoot;
  pRoot->iv_hLastMissed = nullptr;
  const bool fPlaced = pPlace != nullptr && pPlace->holds(pPathId, pRoot->iv_pGlobalCollOfObjs);
  ++QelHNS::cv_uObjectChanges;
  if (pRoot->iv_pGlobalCollOfObjs == nullptr) {
    Object* pLone = pRoot->iv_pLoneObj;
    const bool fHeld = pLone != nullptr && pLone->getPathId().getHandle() == pPathId;
    if (fHeld && !pDir->iv_collOfObjs.isEmpty()) pDir->unfileObject(pLone);
    if (pRoot->iv_pLoneObj == nullptr || fHeld) {
      // The object alone, or one whose path is held already (it keeps that
      // entry), as the collection would have it.
      QelHNS::addedToHNS(pObj, pPathId);
      pDir->iv_collOfObjs.add(pObj);
      if (pRoot->iv_pLoneObj == nullptr) pRoot->iv_pLoneObj = pObj;
      return;
    }
    pRoot->collectLoneObj();
  }
  // One search finds the object filed under the path or the place for the
  // new one; a place the caller's lookup left needs none.
  GlobalCollOfObjs* pColl = pRoot->iv_pGlobalCollOfObjs;
  typename GlobalCollOfObjs::Cursor cursor = fPlaced ? *pPlace->iv_cursor : typename GlobalCollOfObjs::Cursor(*pColl);
  bool fHeld = !fPlaced && pColl->locateElementWithKeyFromLast(pPathId, cursor);
  if (fHeld && !pDir->iv_collOfObjs.isEmpty()) {
    pDir->unfileObject(cursor.element());
    fHeld = pColl->locateElementWithKey(pPathId, cursor);
  }
  // The path id is the key: it is set before the object enters the collection.
  QelHNS::addedToHNS(pObj, pPathId);
  pDir->iv_collOfObjs.add(pObj);
  try {
    if (!fHeld) pColl->addAt(pObj, cursor);
  } catch (...) {
    pDir->iv_collOfObjs.remove(pObj);
    QelHNS::removedFromHNS(pObj);
    throw;
  }
  // An object is mostly looked up soon after it is made.
  if (!fHeld) QelHNS::recentLookup(pPathId) = {pRoot, pPathId, pObj, QelHNS::cv_uObjectRemovals};
}

template <class T, class P, int N1, int N2, int N3, int N4>
int QelHNS<T, P, N1, N2, N3, N4>::Dir::DDFadd::processPathPart() {
  QelImmStr::Dictionary* pDictionary = dictionary();
  if (pDictionary == nullptr) {  // nothing can be interned: the add fails
    this->iv_pDir = nullptr;
    return 0;
  }
  QelImmStr strPath(static_cast<const char*>(this->iv_strFullPath), pDictionary);
  this->iv_pDir = subDirectoryFor(this->iv_pDir, strPath.getHandle());
  return 1;
}

template <class T, class P, int N1, int N2, int N3, int N4>
void QelHNS<T, P, N1, N2, N3, N4>::Dir::DDFadd::processLastPathPart() {
  if (iv_pObj == nullptr) {
    processPathPart();
    return;
  }
  QelImmStr::Dictionary* pDictionary = dictionary();
  if (pDictionary == nullptr) {
    this->iv_pDir = nullptr;
    return;
  }
  QelImmStr strPath(static_cast<const char*>(this->iv_strFullPath), pDictionary);
  fileObject(this->iv_pDir, strPath.getHandle(), iv_pObj);
}

template <class T, class P, int N1, int N2, int N3, int N4>
void QelHNS<T, P, N1, N2, N3, N4>::Dir::DDFadd::processError() {
  // Directories this walk created (and empty ones it passed) go again.
  collectGarbage(this->iv_pDir, 0);
  this->iv_pDir = nullptr;
}

template <class T, class P, int N1, int N2, int N3, int N4>
void QelHNS<T, P, N1, N2, N3, N4>::Dir::DDFremove::processLastPathPart() {
  Dir* pDir = this->iv_pDir;
  RootDir* pRoot = this->iv_pRoot;
  QelImmStr::Dictionary* pDictionary = dictionary();
  QelImmStr::Handle* pPathId =
      pDictionary != nullptr ? pDictionary->locateHandle(static_cast<const char*>(this->iv_strFullPath)) : nullptr;
  if (!iv_fRemoveDir) {
    Object* pObj = pDir->iv_collOfObjs.isEmpty() ? nullptr : pDir->locateObject(pPathId);
    if (pObj == nullptr) {
      this->iv_pDir = nullptr;
      return;
    }
    pDir->unfileObject(pObj);
    if (pDir->iv_collOfObjs.isEmpty()) {
      if (pRoot->iv_pGlobalCollOfObjs != nullptr && pRoot->iv_pGlobalCollOfObjs->isEmpty()) {
        delete pRoot->iv_pGlobalCollOfObjs;
        pRoot->iv_pGlobalCollOfObjs = nullptr;
      }
      collectGarbage(pDir, 0);
    }
    return;
  }
  Dir* pSubDir = pDir->iv_collOfDirs.isEmpty() ? nullptr : pDir->locateDirectory(pPathId);
  if (pSubDir == nullptr || !pSubDir->removeEmptySubDirs()) {
    this->iv_pDir = nullptr;
    return;
  }
  delete pSubDir;
  if (pDir->iv_collOfDirs.isEmpty()) collectGarbage(pDir, 0);
}

template <class T, class P, int N1, int N2, int N3, int N4>
typename QelHNS<T, P, N1, N2, N3, N4>::Dir* QelHNS<T, P, N1, N2, N3, N4>::Dir::add(const char* pszPath, Object* pObj,
                                                                                  Object** ppReplacedObj) {
  DDFadd functor(this, pszPath, pObj, ppReplacedObj);
  functor.drillDown();
  return functor.getDir();
}

template <class T, class P, int N1, int N2, int N3, int N4>
typename QelHNS<T, P, N1, N2, N3, N4>::Dir* QelHNS<T, P, N1, N2, N3, N4>::RootDir::addInterned(
    QelImmStr::Handle* pPathId, Object* pObj) {
  return addInterned(pPathId, pObj, nullptr);
}

template <class T, class P, int N1, int N2, int N3, int N4>
typename QelHNS<T, P, N1, N2, N3, N4>::Dir* QelHNS<T, P, N1, N2, N3, N4>::RootDir::addInterned(
    QelImmStr::Handle* pPathId, Object* pObj, const Place& place) {
  return addInterned(pPathId, pObj, &place);
}

template <class T, class P, int N1, int N2, int N3, int N4>
typename QelHNS<T, P, N1, N2, N3, N4>::Dir* QelHNS<T, P, N1, N2, N3, N4>::RootDir::addInterned(
    QelImmStr::Handle* pPathId, Object* pObj, const Place* pPlace) {
  QelImmStr::Dictionary* pDictionary = Dir::dictionary();
  const char* szPath = QelImmStr::getText(pPathId);
  const unsigned int uLength = QelImmStr::getTextLength(pPathId);
  bool fWalk = pObj == nullptr || pPathId == nullptr || pDictionary == nullptr ||
               QelImmStr::getDictionary(pPathId) != pDictionary || uLength == 0 || szPath[0] == '/';
  // An empty part before the last: a "/" right after a "/". Most paths
  // have no "/" at all: one scan, and no further one below.
  const char* const pEnd = szPath + uLength;
  const auto nextSlash = [pEnd](const char* p) -> const char* {
    return p < pEnd ? static_cast<const char*>(std::memchr(p, '/', static_cast<size_t>(pEnd - p))) : nullptr;
  };
  const char* const pFirstSlash = fWalk ? nullptr : nextSlash(szPath);
  for (const char* p = pFirstSlash; !fWalk && p != nullptr; p = nextSlash(p + 1))
    fWalk = p + 1 < pEnd && p[1] == '/';
  if (fWalk) return this->add(pPathId != nullptr ? szPath : nullptr, pObj);
  // The walk's steps, on the parts' prefixes.
  Dir* pDir = this;
  // A missing directory's prefix is interned from a copy: on the stack when
  // it is short, as prefixes mostly are.
  char acPrefix[64];
  std::string strPrefix;
  for (const char* pSlash = pFirstSlash; pSlash != nullptr; pSlash = std::strchr(pSlash + 1, '/')) {
    const size_t uPrefix = static_cast<size_t>(pSlash - szPath);
    // A directory of the prefix that is there already is mostly among the
    // first few of its parent's: found by its text, nothing is interned.
    if (Dir* pSubDir = Dir::subDirectoryNamed(pDir, szPath, uPrefix)) {
      pDir = pSubDir;
      continue;
    }
    const char* szPrefix = acPrefix;
    if (uPrefix < sizeof acPrefix) {
      std::memcpy(acPrefix, szPath, uPrefix);
      acPrefix[uPrefix] = '\0';
    } else {
      strPrefix.assign(szPath, uPrefix);
      szPrefix = strPrefix.c_str();
    }
    QelImmStr strPath(szPrefix, pDictionary);
    pDir = Dir::subDirectoryFor(pDir, strPath.getHandle());
  }
  Dir::fileObject(pDir, pPathId, pObj, pPlace);
  return pDir;
}

template <class T, class P, int N1, int N2, int N3, int N4>
int QelHNS<T, P, N1, N2, N3, N4>::Dir::remove(const char* pszPath) {
  DDFremove functor(this, pszPath, 0);
  functor.drillDown();
  return functor.getDir() != nullptr;
}

template <class T, class P, int N1, int N2, int N3, int N4>
int QelHNS<T, P, N1, N2, N3, N4>::Dir::removeDir(const char* pszPath) {
  DDFremove functor(this, pszPath, 1);
  functor.drillDown();
  return functor.getDir() != nullptr;
}

template <class T, class P, int N1, int N2, int N3, int N4>
int QelHNS<T, P, N1, N2, N3, N4>::Dir::removeAll(TestRemoveFunc testFunc, DeleteFunc deleteFunc, void* pParam) {
  const RemoveAllContext ctx = {testFunc, deleteFunc, pParam};
  return removeAll(ctx);
}

template <class T, class P, int N1, int N2, int N3, int N4>
int QelHNS<T, P, N1, N2, N3, N4>::Dir::removeAll(const RemoveAllContext& ctx) {
  RootDir* pRoot = iv_pRoot;
  const bool fHadObjects = !iv_collOfObjs.isEmpty();
  for (Object* pObj = iv_collOfObjs.getFirstElement(); pObj != nullptr;) {
    Object* pNext = pObj->getListNextElement();
    T* pT = static_cast<T*>(pObj);
    const TestRemove answer = ctx.iv_testRemoveFunc != nullptr ? ctx.iv_testRemoveFunc(pT, ctx.iv_pParam) : trRemove;
    if (answer == trCancel) return 0;
    if (answer == trRemove || answer == trRemoveAndDelete) {
      unfileObject(pObj);
      // Without a delete function the object is only taken out.
      if (answer == trRemoveAndDelete && ctx.iv_deleteFunc != nullptr) ctx.iv_deleteFunc(pT, ctx.iv_pParam);
    }
    pObj = pNext;
  }
  if (fHadObjects && pRoot->iv_pGlobalCollOfObjs != nullptr && pRoot->iv_pGlobalCollOfObjs->isEmpty()) {
    delete pRoot->iv_pGlobalCollOfObjs;
    pRoot->iv_pGlobalCollOfObjs = nullptr;
  }
  // A sub-directory may delete itself: the next one is taken first.
  for (Dir* pDir = iv_collOfDirs.getFirstElement(); pDir != nullptr;) {
    Dir* pNext = pDir->getListNextElement();
    pDir->removeAll(ctx);
    pDir = pNext;
  }
  collectGarbage(this, 1);
  return 1;
}

template <class T, class P, int N1, int N2, int N3, int N4>
int QelHNS<T, P, N1, N2, N3, N4>::Dir::removeEmptySubDirs() {
  for (Dir* pDir = iv_collOfDirs.getFirstElement(); pDir != nullptr;) {
    Dir* pNext = pDir->getListNextElement();
    if (pDir->removeEmptySubDirs()) delete pDir;
    pDir = pNext;
  }
  return iv_collOfDirs.isEmpty() && iv_collOfObjs.isEmpty();
}

template <class T, class P, int N1, int N2, int N3, int N4>
void QelHNS<T, P, N1, N2, N3, N4>::Dir::collectGarbage(Dir* pDir, int fOnlyThis) {
  while (pDir != nullptr && pDir->iv_pParent != nullptr && pDir->iv_collOfDirs.isEmpty() &&
         pDir->iv_collOfObjs.isEmpty()) {
    Dir* pParent = pDir->iv_pParent;
    pParent->iv_collOfDirs.remove(pDir);
    delete pDir;
    if (fOnlyThis) return;
    pDir = pParent;
  }
}
