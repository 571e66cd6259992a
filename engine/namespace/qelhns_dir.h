// Directories of a hierarchical name space: construction and destruction,
// path prefixes, the lookups and the drill-down walk. Included by qelhns.h.
#pragma once

#include "namespace/qelhns.h"

// Builds and tears down directories, resolves paths to interned handles, and looks up objects and
// sub-directories by handle. Lookups work on the root, which holds either one lone entry or a
// collection keyed by full-path handle, so a directory mainly contributes its path prefix. A miss,
// a recent hit and a place for a later insertion are remembered, and filing and unfiling keep
// those memories valid. The drill-down walk splits a path at the delimiter and leaves each step to
// virtual handlers, which the find, add and remove walks override.
template <class T, class P, int N1, int N2, int N3, int N4>
QelHNS<T, P, N1, N2, N3, N4>::Dir::Dir(RootDir* pRoot) : iv_pRoot(pRoot), iv_pParent(nullptr), iv_strPath() {}

template <class T, class P, int N1, int N2, int N3, int N4>
QelHNS<T, P, N1, N2, N3, N4>::Dir::Dir(Dir* pParent, QelImmStr::Handle* pPathId)
    : iv_pRoot(pParent->iv_pRoot), iv_pParent(pParent), iv_strPath(pPathId) {}

template <class T, class P, int N1, int N2, int N3, int N4>
QelHNS<T, P, N1, N2, N3, N4>::Dir::~Dir() {
  // The root's contents went with ~RootDir, while its collections still lived.
  if (iv_pParent == nullptr) return;
  // Contents go first, since deleting sub-directories can itself empty and delete the root's
  // directory collection; the pointer is therefore read again below.
  destroyContents();
  RootDir* pRoot = iv_pRoot;
  if (pRoot->iv_pLoneDir == this) pRoot->iv_pLoneDir = nullptr;
  if (pRoot->iv_pGlobalCollOfDirs != nullptr) {
    typename GlobalCollOfDirs::Cursor cursor(*pRoot->iv_pGlobalCollOfDirs);
    // The identity check matters when filing this directory failed: it is then deleted without
    // being in the collection, and an entry that is not its own must stay.
    if (pRoot->iv_pGlobalCollOfDirs->locate(this, cursor) && cursor.element() == this)
      pRoot->iv_pGlobalCollOfDirs->removeAt(cursor);
    // subDirectoryFor relies on this when its add throws: the collection it has just created goes
    // with the failed directory.
    if (pRoot->iv_pGlobalCollOfDirs->isEmpty()) {
      delete pRoot->iv_pGlobalCollOfDirs;
      pRoot->iv_pGlobalCollOfDirs = nullptr;
    }
  }
}

template <class T, class P, int N1, int N2, int N3, int N4>
QelHNS<T, P, N1, N2, N3, N4>::RootDir::~RootDir() {
  // Must run here and not in ~Dir: unfiling objects and deleting sub-directories both reach into
  // the root's members, which are gone once the base destructor runs.
  this->destroyContents();
  // A collection left empty by a cancelled removal by test.
  delete iv_pGlobalCollOfObjs;
  iv_pGlobalCollOfObjs = nullptr;
  delete iv_pGlobalCollOfDirs;
  iv_pGlobalCollOfDirs = nullptr;
}

// Moves from the lone-object form to the collection form, before a second object with a different
// path is filed. Without a lone object, or with a collection already there, nothing happens.
template <class T, class P, int N1, int N2, int N3, int N4>
void QelHNS<T, P, N1, N2, N3, N4>::RootDir::collectLoneObj() {
  if (iv_pLoneObj == nullptr || iv_pGlobalCollOfObjs != nullptr) return;
  auto* pColl = new typename Dir::GlobalCollOfObjs;
  try {
    pColl->add(iv_pLoneObj);
  } catch (...) {
    delete pColl;
    throw;
  }
  // The switch comes after the add has succeeded, so a throw leaves the lone object still filed
  // and findable.
  iv_pGlobalCollOfObjs = pColl;
  iv_pLoneObj = nullptr;
}

template <class T, class P, int N1, int N2, int N3, int N4>
void QelHNS<T, P, N1, N2, N3, N4>::RootDir::collectLoneDir() {
  if (iv_pLoneDir == nullptr || iv_pGlobalCollOfDirs != nullptr) return;
  auto* pColl = new typename Dir::GlobalCollOfDirs;
  try {
    pColl->add(iv_pLoneDir);
  } catch (...) {
    delete pColl;
    throw;
  }
  iv_pGlobalCollOfDirs = pColl;
  iv_pLoneDir = nullptr;
}

// Objects are unfiled, not deleted; sub-directories are deleted, which repeats this down the tree.
template <class T, class P, int N1, int N2, int N3, int N4>
void QelHNS<T, P, N1, N2, N3, N4>::Dir::destroyContents() {
  RootDir* pRoot = iv_pRoot;
  while (Object* pObj = iv_collOfObjs.getFirstElement()) unfileObject(pObj);
  // unfileObject leaves an emptied collection in place, so its callers drop it. A null pointer
  // sends lookups back to the lone object.
  if (pRoot->iv_pGlobalCollOfObjs != nullptr && pRoot->iv_pGlobalCollOfObjs->isEmpty()) {
    delete pRoot->iv_pGlobalCollOfObjs;
    pRoot->iv_pGlobalCollOfObjs = nullptr;
  }
  // Each sub-directory's link unlinks it from this list as it goes.
  while (Dir* pDir = iv_collOfDirs.getFirstElement()) delete pDir;
}

// Takes an object out of this directory's list and the root's index without deleting it. The
// object must be in this directory.
template <class T, class P, int N1, int N2, int N3, int N4>
void QelHNS<T, P, N1, N2, N3, N4>::Dir::unfileObject(Object* pObj) {
  ++QelHNS::cv_uObjectChanges;
  // Outdates the remembered lookups at once: an entry stored at count 5 no longer matches when the
  // count is 6, so locateObject cannot return the removed object from it.
  ++QelHNS::cv_uObjectRemovals;
  iv_collOfObjs.remove(pObj);
  if (iv_pRoot->iv_pLoneObj == pObj) iv_pRoot->iv_pLoneObj = nullptr;
  if (GlobalCollOfObjs* pColl = iv_pRoot->iv_pGlobalCollOfObjs) {
    // Only pObj itself leaves, never another object under the same key.
    typename GlobalCollOfObjs::Cursor cursor(*pColl);
    // fileObject can file an object under a path that already has an entry; such an object has
    // none of its own, and the search then finds the other one.
    if (pColl->locate(pObj, cursor) && cursor.element() == pObj) pColl->removeAt(cursor);
  }
  QelHNS::removedFromHNS(pObj);
}

// Gives the prefix for names below this directory: empty for the root, "a/b/" for the directory
// "a/b" with "/" as delimiter.
template <class T, class P, int N1, int N2, int N3, int N4>
IString& QelHNS<T, P, N1, N2, N3, N4>::Dir::buildPath(IString& strPath) const {
  if (iv_pParent == nullptr) {
    strPath = "";
  } else {
    strPath = iv_strPath.getText();
    strPath += QelHNS::cv_szDelimiter;
  }
  return strPath;
}

template <class T, class P, int N1, int N2, int N3, int N4>
QelImmStr::Handle* QelHNS<T, P, N1, N2, N3, N4>::Dir::locateHandle(const char* pszPath) const {
  QelImmStr::Dictionary* pDictionary = dictionary();
  if (pDictionary == nullptr) return nullptr;
  if (pszPath == nullptr) pszPath = "";
  // From the root the given path is already the full path, so no string is built.
  if (iv_pParent == nullptr) return pDictionary->locateHandle(pszPath);
  IString strPath;
  buildPath(strPath) += pszPath;
  return pDictionary->locateHandle(static_cast<const char*>(strPath));
}

// Tries the cheap answers first: the lone object, the last missed handle, the recent lookup, then
// a search of the collection. The search covers the whole root, not just this directory.
template <class T, class P, int N1, int N2, int N3, int N4>
typename QelHNS<T, P, N1, N2, N3, N4>::Object* QelHNS<T, P, N1, N2, N3, N4>::Dir::locateObject(
    QelImmStr::Handle* pPathId) const {
  const GlobalCollOfObjs* pColl = iv_pRoot->iv_pGlobalCollOfObjs;
  if (pPathId == nullptr) return nullptr;
  if (pColl == nullptr) {
    Object* pLone = iv_pRoot->iv_pLoneObj;
    return pLone != nullptr && pLone->getPathId().getHandle() == pPathId ? pLone : nullptr;
  }
  // Stays true across removals, as a missing path cannot appear by one; fileObject clears it
  // before filing.
  if (pPathId == iv_pRoot->iv_hLastMissed) return nullptr;
  typename QelHNS::RecentLookup& recent = QelHNS::recentLookup(pPathId);
  // The recent entries are shared between roots, so the root must match as well as the handle and
  // the removal count.
  if (recent.hPathId == pPathId && recent.pRoot == iv_pRoot && recent.uRemovals == QelHNS::cv_uObjectRemovals)
    return recent.pObj;
  typename GlobalCollOfObjs::Cursor cursor(*pColl);
  if (pColl->locateElementWithKey(pPathId, cursor)) {
    recent = {iv_pRoot, pPathId, cursor.element(), QelHNS::cv_uObjectRemovals};
    return cursor.element();
  }
  iv_pRoot->iv_hLastMissed = pPathId;
  return nullptr;
}

template <class T, class P, int N1, int N2, int N3, int N4>
typename QelHNS<T, P, N1, N2, N3, N4>::Dir* QelHNS<T, P, N1, N2, N3, N4>::Dir::locateDirectory(
    QelImmStr::Handle* pPathId) const {
  const GlobalCollOfDirs* pColl = iv_pRoot->iv_pGlobalCollOfDirs;
  if (pPathId == nullptr) return nullptr;
  if (pColl == nullptr) {
    Dir* pLone = iv_pRoot->iv_pLoneDir;
    return pLone != nullptr && pLone->iv_strPath.getHandle() == pPathId ? pLone : nullptr;
  }
  typename GlobalCollOfDirs::Cursor cursor(*pColl);
  return pColl->locateElementWithKey(pPathId, cursor) ? cursor.element() : nullptr;
}

template <class T, class P, int N1, int N2, int N3, int N4>
T* QelHNS<T, P, N1, N2, N3, N4>::Dir::locate(const char* pszPath) const {
  if (iv_pRoot->iv_pGlobalCollOfObjs == nullptr && iv_pRoot->iv_pLoneObj == nullptr) return nullptr;
  return static_cast<T*>(locateObject(locateHandle(pszPath)));
}

template <class T, class P, int N1, int N2, int N3, int N4>
T* QelHNS<T, P, N1, N2, N3, N4>::Dir::locate(QelImmStr::Handle* pPathId) const {
  return static_cast<T*>(locateObject(pPathId));
}

// On a miss in the collection, leaves in place the cursor where the new object belongs, so that
// fileObject can insert without a second search. In the lone-object form, with a null handle or on
// a hit, place holds no cursor.
template <class T, class P, int N1, int N2, int N3, int N4>
T* QelHNS<T, P, N1, N2, N3, N4>::Dir::locate(QelImmStr::Handle* pPathId, Place& place) const {
  place.iv_cursor.reset();
  const GlobalCollOfObjs* pColl = iv_pRoot->iv_pGlobalCollOfObjs;
  if (pColl == nullptr || pPathId == nullptr) return static_cast<T*>(locateObject(pPathId));
  // A path interned for a new object mostly orders after every filed one.
  typename GlobalCollOfObjs::Cursor& cursor = place.iv_cursor.emplace(*pColl);
  if (pColl->locateElementWithKeyFromLast(pPathId, cursor)) {
    place.iv_cursor.reset();
    return static_cast<T*>(cursor.element());
  }
  iv_pRoot->iv_hLastMissed = pPathId;
  place.iv_hPathId = pPathId;
  place.iv_pColl = pColl;
  // Filing and unfiling both raise this counter, so a differing stamp shows that the cursor may no
  // longer fit.
  place.iv_uChanges = QelHNS::cv_uObjectChanges;
  return nullptr;
}

template <class T, class P, int N1, int N2, int N3, int N4>
typename QelHNS<T, P, N1, N2, N3, N4>::Dir* QelHNS<T, P, N1, N2, N3, N4>::Dir::locateDir(
    const char* pszPath) const {
  if (iv_pRoot->iv_pGlobalCollOfDirs == nullptr && iv_pRoot->iv_pLoneDir == nullptr) return nullptr;
  return locateDirectory(locateHandle(pszPath));
}

template <class T, class P, int N1, int N2, int N3, int N4>
typename QelHNS<T, P, N1, N2, N3, N4>::Dir* QelHNS<T, P, N1, N2, N3, N4>::Dir::locateDir(
    QelImmStr::Handle* pPathId) const {
  return locateDirectory(pPathId);
}

// iv_pstrPathPart points into the functor itself, so a plain copy would still refer to the
// original's path.
template <class T, class P, int N1, int N2, int N3, int N4>
QelHNS<T, P, N1, N2, N3, N4>::Dir::DrillDownFunctor::DrillDownFunctor(Dir* pStartDir, const char* pszPath)
    : iv_pDir(pStartDir), iv_pRoot(pStartDir->iv_pRoot), iv_strPath(pszPath), iv_strFullPath(),
      iv_pstrPathPart(&iv_strPath) {}

// For "a/b/c" from the root, processPathPart sees "a" then "b" with full paths "a" and "a/b", and
// processLastPathPart sees "c" with "a/b/c". The path is used up on the way, so a functor serves
// one walk.
template <class T, class P, int N1, int N2, int N3, int N4>
void QelHNS<T, P, N1, N2, N3, N4>::Dir::DrillDownFunctor::drillDown() {
  IString strPart;
  iv_pDir->buildPath(iv_strFullPath);
  for (unsigned int uStep = 1;; ++uStep) {
    if (uStep > 1) iv_strFullPath += QelHNS::cv_szDelimiter;
    // Positions count from 1, and 0 means that no delimiter is left.
    const unsigned int uPos = iv_strPath.indexOf(QelHNS::cv_szDelimiter[0]);
    if (uPos == 0) {
      iv_pstrPathPart = &iv_strPath;
      iv_strFullPath += iv_strPath;
      processLastPathPart();
      return;
    }
    // An empty part before the last, as in "/a" or "a//b". A trailing delimiter is no error: "a/"
    // ends with an empty last part.
    if (uPos == 1) {
      processError();
      return;
    }
    strPart = iv_strPath.subString(1, uPos - 1);
    {
      // The rest after the delimiter, copied out before it replaces the path.
      IString strRest(static_cast<const char*>(iv_strPath) + uPos);
      iv_strPath = strRest;
    }
    // Points to a local, valid during this walk; handlers find the rest of the path in iv_strPath.
    iv_pstrPathPart = &strPart;
    iv_strFullPath += strPart;
    if (!processPathPart()) return;
  }
}

// The default step descends into an existing directory, looked up by its full path since that is
// its key. Returning 0 ends the walk.
template <class T, class P, int N1, int N2, int N3, int N4>
int QelHNS<T, P, N1, N2, N3, N4>::Dir::DrillDownFunctor::processPathPart() {
  Dir* pSubDir = nullptr;
  if (!iv_pDir->iv_collOfDirs.isEmpty()) {
    QelImmStr::Dictionary* pDictionary = dictionary();
    if (pDictionary != nullptr)
      pSubDir = iv_pDir->locateDirectory(pDictionary->locateHandle(static_cast<const char*>(iv_strFullPath)));
  }
  if (pSubDir == nullptr) {
    processNotFoundDir();
    return 0;
  }
  iv_pDir = pSubDir;
  return 1;
}
