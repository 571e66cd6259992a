// QelHNS<T, P, N1, N2, N3, N4>: a hierarchical name space that files objects
// of class T under paths of names separated by "/", the way files sit in
// directories.
//
// Every full path is interned in the dictionary of global partition P, so a
// path is one handle and every comparison inside the name space compares
// handles by identity (three-way, never by subtraction). The root keeps two
// global collections keyed by path handle: every directory but the root
// (B-tree orders N3, N4) and every filed object (orders N1, N2); so any object
// or directory is found by one dictionary lookup and one B-tree lookup,
// however deep it lies. Directory lists are scanned only by walks.
//
// Invariants:
//  - the path of a directory or object is its parent's path, "/" and its own
//    name (the name alone in the root); paths are unique among directories and
//    among objects, but an object and a directory may share one;
//  - every directory but the root sits in its parent's sub-directory list and
//    in the global directory collection; every filed object sits in exactly
//    one directory's object list and in the global object collection, under
//    the handle of its getPathId, which must not change while it is filed;
//  - a global collection exists from its first entry until an operation
//    removes its last one (an empty one left by a cancelled removal by test
//    behaves as none);
//  - a directory other than the root exists while it holds an object or a
//    sub-directory, except those that add of a null object creates.
//
// The name space owns its directories, never its objects: destroying it tells
// each filed object removedFromHNS and leaves it alive. An owner removes an
// object from the name space before destroying it. Nothing is kept in
// persistent storage: owners file their objects again when they are restored.
// P's allocator and dictionary (QelGlobPartFor<P>::current) must exist while a
// name space of P holds anything. Single-threaded; no locks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>

#include "base/IString.h"
#include "memory/QelClassPool.h"
#include "memory/QelPart.h"
#include "containers/QelImmStr.h"
#include "containers/QelKeySetCompare.h"
#include "containers/QelList.h"
#include "memory/QelPart.h"
#include "memory/QelPoolPtrKeySet.h"
#include "memory/QelPoolPtrSet.h"

template <class T, class P, int N1, int N2, int N3, int N4>
class QelHNS {
 public:
  class Object;
  class Dir;
  class RootDir;
  class Place;

  // The answer of a removal test (removeAll).
  enum TestRemove { trCancel = 0, trLeave = 1, trRemove = 2, trRemoveAndDelete = 3 };

  // The set that find and addAllObjects fill: object pointers ordered by
  // address, nodes on the request partition of the running work item.
  typedef QelThrdPoolPtrSet<T*, QelPart::Request, 64, 32, 128, 64> ObjectSet;

  // Callbacks of the walks. A flag answer of 0 stops the walk.
  typedef TestRemove (*TestRemoveFunc)(T* pObj, void* pParam);
  typedef void (*DeleteFunc)(T* pObj, void* pParam);
  typedef int (*IterateObjectsFunc)(T* pObj, void* pParam);
  typedef int (*IterateSubDirsFunc)(Dir* pDir, void* pParam);
  typedef void (*ObjectDumpFunc)(T* pObj, std::ostream& os);

  // The delimiter of path parts, "/".
  static const char* delimiter() { return cv_szDelimiter; }
  // The path part that stands for any one name in find, "*".
  static const char* wildcard() { return cv_szWildcard; }

  // Forward to the object's virtual operations of the same name.
  static void addedToHNS(Object* pObj, QelImmStr::Handle* pPathId) { pObj->addedToHNS(pPathId); }
  static void removedFromHNS(Object* pObj) { pObj->removedFromHNS(); }

  static const char cv_szDelimiter[];
  static const char cv_szWildcard[];
  // Counts the filings and unfilings of objects in every name space of this
  // kind: a place stays valid while the count does not change.
  static inline uint64_t cv_uObjectChanges = 0;
  // Counts the unfilings alone: an entry of the recent lookups below stays
  // valid while it does not change (filing under a new path moves no
  // object; filing under a held path unfiles the object there first).
  static inline uint64_t cv_uObjectRemovals = 0;

  // Objects lately found or filed in a collection, by root and path handle,
  // one entry a slot of the handle: a lookup that meets its entry needs no
  // search.
  struct RecentLookup {
    const void* pRoot;
    QelImmStr::Handle* hPathId;
    Object* pObj;
    uint64_t uRemovals;
  };
  static constexpr unsigned int kRecentLookupBits = 8;
  static inline RecentLookup cv_recentLookups[1u << kRecentLookupBits] = {};
  static RecentLookup& recentLookup(const QelImmStr::Handle* hPathId) {
    const uint64_t u = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(hPathId) >> 4) * 0x9E3779B97F4A7C15ull;
    return cv_recentLookups[u >> (64 - kRecentLookupBits)];
  }

 private:
  QelHNS() = delete;
};

// The base of every filed object: a link of one directory's object list. The
// object holds its path itself (getPathId); the name space tells it the path
// when it files it and tells it when it takes it out.
template <class T, class P, int N1, int N2, int N3, int N4>
class QelHNS<T, P, N1, N2, N3, N4>::Object : public QelListFor<Dir, Object>::Element {
 public:
  Object() = default;
  // Unlinks the object from its directory's list only; the global collection
  // still refers to it, so the owner removes it from the name space first.
  ~Object() override = default;

  // The full path, interned; must not change while the object is filed.
  virtual const QelImmStr& getPathId() const = 0;
  // The object is now filed under pPathId and answers getPathId with it.
  virtual void addedToHNS(QelImmStr::Handle* pPathId) = 0;
  // The object has been taken out of the name space.
  virtual void removedFromHNS() = 0;
};

// A directory: its interned full path, its sub-directories in the order they
// were created and its objects in the order they were filed. Directories are
// made and deleted only by the name space's operations.
template <class T, class P, int N1, int N2, int N3, int N4>
class QelHNS<T, P, N1, N2, N3, N4>::Dir : public QelGlobClassPool<P, Dir, 512>::Element,
                                          public QelListFor<Dir, Dir>::Element {
 public:
  class DrillDownFunctor;
  class DDFadd;
  class DDFremove;
  class DDFfind;
  struct RemoveAllContext;
  struct FindContext;
  struct IterateObjectsContext;
  struct IterateSubDirsContext;
  struct DumpContext;

  // Global collections keyed by path handle (compared by identity).
  class DirCollKeyOps {
   public:
    typedef QelImmStr::Handle* Key;
    typedef Dir* Elem;
    static Key getKey(Elem const& pDir) { return pDir->iv_strPath.getHandle(); }
    static int compare(Key const& key, Elem const& pDir) {
      return qelCompareKeys(key, pDir->iv_strPath.getHandle());
    }
  };
  // Every filed object is a T: read through T, whose getPathId is final in
  // the engine's name spaces, a comparison reads the path without a call
  // through the object's virtual table.
  class ObjCollKeyOps {
   public:
    typedef QelImmStr::Handle* Key;
    typedef Object* Elem;
    static Key getKey(Elem const& pObj) { return static_cast<const T*>(pObj)->getPathId().getHandle(); }
    static int compare(Key const& key, Elem const& pObj) {
      return qelCompareKeys(key, static_cast<const T*>(pObj)->getPathId().getHandle());
    }
  };
  class GlobalCollOfDirs : public QelGlobClassPool<P, GlobalCollOfDirs, 512>::Element,
                           public QelGlobPoolPtrKeySet<DirCollKeyOps, P, N3, N4, N3, N4> {};
  class GlobalCollOfObjs : public QelGlobClassPool<P, GlobalCollOfObjs, 512>::Element,
                           public QelGlobPoolPtrKeySet<ObjCollKeyOps, P, N1, N2, N1, N2> {};

  typedef QelListFor<Dir, Dir> CollOfDirs;
  typedef QelListFor<Dir, Object> CollOfObjs;

  // A sub-directory of pParent with the interned full path pPathId, not yet
  // linked anywhere.
  Dir(Dir* pParent, QelImmStr::Handle* pPathId);
  Dir(const Dir&) = delete;
  Dir& operator=(const Dir&) = delete;
  // Unfiles every object below (each told removedFromHNS, none destroyed),
  // deletes every sub-directory and leaves the global directory collection.
  ~Dir() override;

  // The directory's interned path (null for the root).
  const QelImmStr& getPathId() const { return iv_strPath; }
  // Sets strPath to the prefix of full paths under this directory ("" for the
  // root, the path and "/" for any other) and returns it.
  IString& buildPath(IString& strPath) const;

  RootDir* getRoot() const { return iv_pRoot; }
  Dir* getParent() const { return iv_pParent; }
  const CollOfDirs& getSubDirs() const { return iv_collOfDirs; }
  const CollOfObjs& getObjects() const { return iv_collOfObjs; }

  // Lookups: no walk, no interning, no path rules; null for every miss (a
  // null text is the empty text, a null handle names nothing).
  // The object whose full path is buildPath followed by pszPath.
  T* locate(const char* pszPath) const;
  // The object of the whole name space filed under pPathId.
  T* locate(QelImmStr::Handle* pPathId) const;
  // The same, leaving in place where the object of pPathId goes when there
  // is none, for RootDir::addInterned.
  T* locate(QelImmStr::Handle* pPathId, Place& place) const;
  // The same over directories.
  Dir* locateDir(const char* pszPath) const;
  Dir* locateDir(QelImmStr::Handle* pPathId) const;

  // Updates.
  // Files pObj under pszPath, creating missing directories; an object filed
  // under that path before is taken out (told removedFromHNS, not destroyed).
  // Returns the directory that now holds pObj, with a null pObj the directory
  // named by the whole path (created empty when missing); null for a path with
  // an empty part (the directories the walk created, and empty ones it
  // passed, are deleted again) or while P has no dictionary. pObj must not be
  // filed elsewhere: moving an object is a remove and an add. ppReplacedObj is
  // not written. A null pszPath is the empty path.
  Dir* add(const char* pszPath, Object* pObj, Object** ppReplacedObj = nullptr);
  // Takes the object of pszPath out of the name space and deletes the
  // directories it leaves empty; nonzero when there was such an object.
  int remove(const char* pszPath);
  // Deletes the directory of pszPath when no object lies at any depth below
  // it, and the ancestors it leaves empty; nonzero when it did. Empty
  // directories below one that still holds objects are deleted all the same.
  int removeDir(const char* pszPath);
  // Takes out of this directory and every directory below it the objects that
  // testFunc accepts (every object when it is null), calls deleteFunc for
  // those answered trRemoveAndDelete, and deletes the directories left empty,
  // this one too unless it is the root. trCancel stops the directory where it
  // is answered (its remaining objects and sub-directories stay) and answers
  // 0 when it is this one; else 1.
  int removeAll(TestRemoveFunc testFunc = nullptr, DeleteFunc deleteFunc = nullptr, void* pParam = nullptr);
  int removeAll(const RemoveAllContext& ctx);
  // Deletes every directory below this one that holds no object at any depth;
  // nonzero when this directory is then empty. This one is never deleted.
  int removeEmptySubDirs();
  // Deletes pDir when it is empty and not the root, then, unless fOnlyThis is
  // set, each ancestor that thereby becomes empty.
  static void collectGarbage(Dir* pDir, int fOnlyThis);

  // Queries.
  // Adds to collection (fAdd nonzero) or takes out of it (fAdd zero) the
  // objects matching pszPattern, in which a part that is exactly "*" stands
  // for one directory level or, as the last part, for everything below.
  // Returns the number of matches, each counted once.
  uint32_t find(ObjectSet& collection, const char* pszPattern, int fAdd = 1) const;
  // find for each of uCount patterns in turn (patternAt(i) gives the i-th
  // text, a null one is skipped); the sum of their results. Full paths asked
  // for in the order they were interned cost no search each.
  template <class PatternAt>
  uint32_t findEach(ObjectSet& collection, unsigned int uCount, PatternAt patternAt, int fAdd = 1) const;
  // The step of find that matches every object of this directory and below.
  void collectAll(FindContext& ctx) const;
  // Calls func for every object of this directory and, unless fNoSubDirs is
  // set, below it, depth first in filing order; 1 when no call answered 0.
  int allObjectsDo(IterateObjectsFunc func, void* pParam = nullptr, int fNoSubDirs = 0) const;
  int allObjectsDo(const IterateObjectsContext& ctx) const;
  // Calls func for every directory below this one (not this one), pre-order,
  // and, with fNoSubDirs, only for its own sub-directories; 1 when no call
  // answered 0.
  int allSubDirsDo(IterateSubDirsFunc func, void* pParam = nullptr, int fNoSubDirs = 0) const;
  int allSubDirsDo(const IterateSubDirsContext& ctx) const;
  // Objects of this directory, with fRecursive of all directories below too.
  uint32_t calcNumOfObjects(int fRecursive) const;
  // Writes the tree below this directory as text to os; objectDumpFunc, when
  // given, adds its own text after each object's path.
  void dump(std::ostream& os, ObjectDumpFunc objectDumpFunc = nullptr) const;
  void dump(const DumpContext& ctx) const;

 protected:
  // The root's own directory part: no parent, null path.
  explicit Dir(RootDir* pRoot);

  // Unfiles the objects and deletes the sub-directories (steps shared by both
  // destructors).
  void destroyContents();

  // P's dictionary, or null while P has none.
  static QelImmStr::Dictionary* dictionary() { return QelGlobPartFor<P>::current; }
  // Unlinks pObj from this directory's list, removes it from the global
  // object collection and tells it removedFromHNS.
  void unfileObject(Object* pObj);
  // The object filed under pPathId, or null.
  Object* locateObject(QelImmStr::Handle* pPathId) const;
  // The same, looking first at found and the object after it (where the
  // last lookup found its object, while nothing was filed or unfiled
  // since), and leaving found where this one found its object.
  Object* locateObjectNext(QelImmStr::Handle* pPathId, std::optional<typename GlobalCollOfObjs::Cursor>& found) const;
  // Whether find takes pszPattern as a full path: from the root, one name
  // that is not the wildcard.
  bool isFullPath(const char* pszPattern) const;
  // The directory filed under pPathId, or null.
  Dir* locateDirectory(QelImmStr::Handle* pPathId) const;
  // The handle of buildPath followed by pszPath when it is interned, or null.
  QelImmStr::Handle* locateHandle(const char* pszPath) const;
  // Matches one object for find.
  static void match(Object* pObj, FindContext& ctx);
  // The sub-directory of pDir filed under pPathId, made and filed when
  // missing (a step of add).
  static Dir* subDirectoryFor(Dir* pDir, QelImmStr::Handle* pPathId);
  // The sub-directory of pDir whose full path is the uLength characters at
  // pPath, when it is among pDir's first few; else null.
  static Dir* subDirectoryNamed(const Dir* pDir, const char* pPath, size_t uLength);
  // Files pObj in pDir under pPathId, taking out an object filed there under
  // the same path before (the last step of add); a valid place of pPathId
  // spares the search.
  static void fileObject(Dir* pDir, QelImmStr::Handle* pPathId, Object* pObj, const Place* pPlace = nullptr);

  RootDir* iv_pRoot;  // the root; the root points to itself
  Dir* iv_pParent;    // null for the root and only for it
  QelImmStr iv_strPath;  // full path; null for the root
  CollOfDirs iv_collOfDirs;  // sub-directories, creation order
  CollOfObjs iv_collOfObjs;  // objects filed here, filing order

  friend class RootDir;
};

// The root of a name space: the directory without parent or path, and the two
// global collections (null while they have no entry). A name space of one
// object or one directory keeps it in a field of its own and makes the
// collection with the second entry (most relationship name spaces hold one):
// a lookup then compares the one key.
template <class T, class P, int N1, int N2, int N3, int N4>
class QelHNS<T, P, N1, N2, N3, N4>::RootDir : public Dir {
 public:
  // An empty name space.
  RootDir() : Dir(this), iv_pGlobalCollOfDirs(nullptr), iv_pGlobalCollOfObjs(nullptr) {}
  // Unfiles every object (each told removedFromHNS, none destroyed) and
  // deletes every directory.
  ~RootDir() override;

  // Objects of the whole name space.
  uint32_t getNumberOfObjects() const;
  // Adds every object of the name space to collection; returns how many it
  // did not hold before.
  uint32_t addAllObjects(ObjectSet& collection) const;
  // add(text of pPathId, pObj) for a path already interned in P's
  // dictionary, without walking its text again: each directory part is
  // interned once and the object is filed under pPathId itself. A handle of
  // another dictionary, a path with an empty part before the last and a null
  // object take add's own walk.
  Dir* addInterned(QelImmStr::Handle* pPathId, Object* pObj);
  // The same after locate(pPathId, place) found no object: while no object
  // has been filed or unfiled since, the object goes where that search
  // ended instead of being searched for again.
  Dir* addInterned(QelImmStr::Handle* pPathId, Object* pObj, const Place& place);

  // The global collections, for inspection; null while empty. A lone entry
  // is moved into its collection first.
  const typename Dir::GlobalCollOfDirs* getGlobalCollOfDirs() const {
    const_cast<RootDir*>(this)->collectLoneDir();
    return iv_pGlobalCollOfDirs;
  }
  const typename Dir::GlobalCollOfObjs* getGlobalCollOfObjs() const {
    const_cast<RootDir*>(this)->collectLoneObj();
    return iv_pGlobalCollOfObjs;
  }

 private:
  friend class Dir;

  // The filing of both addInterned; pPlace may be null.
  Dir* addInterned(QelImmStr::Handle* pPathId, Object* pObj, const Place* pPlace);
  // Moves the lone entry, if any, into a collection made for it; the name
  // space stays as it was when that fails.
  void collectLoneObj();
  void collectLoneDir();

  typename Dir::GlobalCollOfDirs* iv_pGlobalCollOfDirs;  // every directory but the root
  typename Dir::GlobalCollOfObjs* iv_pGlobalCollOfObjs;  // every filed object
  // While a collection is null: its one entry, or null.
  Dir* iv_pLoneDir = nullptr;
  Object* iv_pLoneObj = nullptr;
  // A path that no object was filed under when it was last looked up, or
  // null; any filing forgets it (an object may then be filed under it).
  mutable QelImmStr::Handle* iv_hLastMissed = nullptr;
};

// Where a lookup by path handle found no object in the global collection: the
// insertion position of the path, valid while the name spaces of the kind
// file and unfile nothing. Empty when the lookup found an object or the name
// space had no collection.
template <class T, class P, int N1, int N2, int N3, int N4>
class QelHNS<T, P, N1, N2, N3, N4>::Place {
 public:
  Place() = default;

 private:
  friend class Dir;
  friend class RootDir;
  // The position, for this path, collection and count of changes.
  bool holds(QelImmStr::Handle* pPathId, const typename Dir::GlobalCollOfObjs* pColl) const {
    return iv_cursor.has_value() && iv_hPathId == pPathId && iv_pColl == pColl &&
           iv_uChanges == QelHNS::cv_uObjectChanges;
  }

  std::optional<typename Dir::GlobalCollOfObjs::Cursor> iv_cursor;
  QelImmStr::Handle* iv_hPathId = nullptr;
  const typename Dir::GlobalCollOfObjs* iv_pColl = nullptr;
  uint64_t iv_uChanges = 0;
};

// One walk along a path: drillDown hands each part to processPathPart (a
// directory part; nonzero walks on) and the last to processLastPathPart; an
// empty part other than the last goes to processError. By default a directory
// part descends into the existing sub-directory and a missing one goes to
// processNotFoundDir; a failure leaves iv_pDir null. Functors are short-lived
// locals of the operation that runs them.
template <class T, class P, int N1, int N2, int N3, int N4>
class QelHNS<T, P, N1, N2, N3, N4>::Dir::DrillDownFunctor {
 public:
  // A walk over pszPath (null: the empty path) from pStartDir.
  DrillDownFunctor(Dir* pStartDir, const char* pszPath);
  DrillDownFunctor(const DrillDownFunctor&) = delete;
  DrillDownFunctor& operator=(const DrillDownFunctor&) = delete;
  ~DrillDownFunctor() = default;

  // Runs the walk.
  void drillDown();

  virtual int processPathPart();
  virtual void processLastPathPart() {}
  virtual void processNotFoundDir() { iv_pDir = nullptr; }
  virtual void processError() { iv_pDir = nullptr; }

  // The part being processed.
  IString* getPathPart() const { return iv_pstrPathPart; }
  // The current directory, null after a failure.
  Dir* getDir() const { return iv_pDir; }
  // The full path of the part being processed.
  const IString& getFullPath() const { return iv_strFullPath; }

 protected:
  Dir* iv_pDir;               // current directory; null after a failure
  RootDir* iv_pRoot;          // root of the start directory
  IString iv_strPath;         // the part of the path not yet walked
  IString iv_strFullPath;     // full path of the part being processed
  IString* iv_pstrPathPart;   // the current part
};

template <class T, class P, int N1, int N2, int N3, int N4>
const char QelHNS<T, P, N1, N2, N3, N4>::cv_szDelimiter[] = "/";
template <class T, class P, int N1, int N2, int N3, int N4>
const char QelHNS<T, P, N1, N2, N3, N4>::cv_szWildcard[] = "*";

// The two name spaces of the engine: the structure's resources and, per
// resource and direction, its relationships.
class QelResource;
class QelRelationship;
typedef QelHNS<QelResource, QelPart::Structure, 128, 64, 64, 8> QelResHNS;
typedef QelHNS<QelRelationship, QelPart::Structure, 8, 4, 4, 4> QelRelHNS;

#include "namespace/qelhns_dir.h"
#include "namespace/qelhns_update.h"
#include "namespace/qelhns_query.h"
