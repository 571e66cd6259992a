// By-name dependency tracking.
//
// QelDependentOn<T>: the interface of an object that refers to a T by name.
// While the target exists the dependent is registered with it; when the
// target goes it is told breakDependency and, as a rule, registers as a
// broken dependency in the structure under the target's name; when an object
// of that name appears, restoreDependency tells it to re-link.
//
// QelDependencies<P, T, D>: dependents D grouped by target name, ordered by
// the identity of the name handle. QelDeps<P, T, D>: the dependents of one
// name, ordered by object identity. Both allocate nothing while empty.
//
// restore and breakAll take the first dependent still registered again and
// again, so dependents may remove themselves (and the entry may disappear)
// during their call. Each dependent must leave the registry being walked; a
// dependent that does not is told once and then dropped from the walk, so a
// walk always ends.
#pragma once

#include "containers/QelImmStr.h"
#include "containers/QelKeySetCompare.h"
#include "memory/QelClassPool.h"
#include "memory/QelDynamicPtrColl.h"
#include "memory/QelPoolPtrKeySet.h"

template <class T>
class QelDependentOn {
 public:
  // The target goes away.
  virtual void breakDependency(T* pTarget) = 0;
  // A target of the awaited name exists.
  virtual void restoreDependency(T* pTarget) = 0;

 protected:
  ~QelDependentOn() = default;
};

template <class P, class T, class D>
class QelDeps {
 public:
  typedef QelDynamicPtrColl<P, D> CollOfDependents;

  // Takes one use of the name.
  explicit QelDeps(QelImmStr::Handle* hId) : iv_strId(hId) {}
  QelDeps(const QelDeps&) = delete;
  QelDeps& operator=(const QelDeps&) = delete;
  ~QelDeps() = default;

  void add(D* pDep) { iv_collOfDependents.add(pDep); }
  // 1 when the dependent was in the set.
  int remove(D* pDep) { return iv_collOfDependents.remove(pDep) ? 1 : 0; }
  bool contains(D* pDep) const { return iv_collOfDependents.contains(pDep); }
  bool isEmpty() const { return iv_collOfDependents.isEmpty(); }
  const QelImmStr& getId() const { return iv_strId; }
  CollOfDependents& getCollOfDependents() { return iv_collOfDependents; }

  // restoreDependency to each dependent once; stops when the set empties or
  // is destroyed.
  void restoreDependency(T* pTarget) { walk(pTarget, &D::restoreDependency); }
  // breakDependency likewise.
  void breakAll(T* pTarget) { walk(pTarget, &D::breakDependency); }

 private:
  template <class F>
  void walk(T* pTarget, F f) {
    typename CollOfDependents::RemoveCursor cursor(iv_collOfDependents);
    while (cursor.setToFirst()) {
      D* pDep = cursor.element();
      (pDep->*f)(pTarget);
      // A dependent that stayed would be told again: drop it from the walk.
      if (cursor.setToFirst() && cursor.element() == pDep) iv_collOfDependents.remove(pDep);
    }
  }

  QelImmStr iv_strId;
  CollOfDependents iv_collOfDependents;
};

template <class P, class T, class D>
class QelDependencies {
 public:
  class Deps : public QelGlobClassPool<P, Deps, 256>::Element, public QelDeps<P, T, D> {
   public:
    explicit Deps(QelImmStr::Handle* hId) : QelDeps<P, T, D>(hId) {}
  };
  class DepsKeyOps {
   public:
    typedef QelImmStr::Handle* Key;
    typedef Deps* Elem;
    static Key const& getKey(Elem const& e) { return e->getId().getHandle(); }
    static int compare(Key const& k, Elem const& e) { return qelCompareKeys(k, e->getId().getHandle()); }
  };
  class CollOfDeps : public QelGlobClassPool<P, CollOfDeps, 32>::Element,
                     public QelGlobPoolPtrKeySet<DepsKeyOps, P, 64, 16, 32, 8> {};
  typedef typename Deps::CollOfDependents::Cursor Cursor;
  // A callback of iterateDependencies: the name and the context; 0 stops.
  typedef int (*IterateFunc)(QelImmStr::Handle* hId, void* pContext);

  QelDependencies() : iv_pCollOfDeps(nullptr) {}
  QelDependencies(const QelDependencies&) = delete;
  QelDependencies& operator=(const QelDependencies&) = delete;
  ~QelDependencies() { cleanupDeps(); }

  // Frees every entry; the dependents are not told.
  void cleanupDeps() {
    if (iv_pCollOfDeps == nullptr) return;
    typename CollOfDeps::Cursor c(*iv_pCollOfDeps);
    while (c.setToFirst()) {
      Deps* pDeps = c.element();
      iv_pCollOfDeps->removeAt(c);
      delete pDeps;
    }
    delete iv_pCollOfDeps;
    iv_pCollOfDeps = nullptr;
  }

  // Registers the dependent under the name (once).
  void add(QelImmStr::Handle* hId, D* pDep) {
    if (iv_pCollOfDeps == nullptr) iv_pCollOfDeps = new CollOfDeps;
    typename CollOfDeps::Cursor c(*iv_pCollOfDeps);
    Deps* pDeps;
    if (iv_pCollOfDeps->locateElementWithKey(hId, c)) {
      pDeps = c.element();
    } else {
      pDeps = new Deps(hId);
      iv_pCollOfDeps->addAt(pDeps, c);
    }
    pDeps->add(pDep);
  }

  // 1 when the dependent was registered under the name and is no longer.
  int remove(QelImmStr::Handle* hId, D* pDep) {
    if (iv_pCollOfDeps == nullptr) return 0;
    typename CollOfDeps::Cursor c(*iv_pCollOfDeps);
    if (!iv_pCollOfDeps->locateElementWithKey(hId, c)) return 0;
    Deps* pDeps = c.element();
    if (!pDeps->remove(pDep)) return 0;
    if (pDeps->isEmpty()) {
      iv_pCollOfDeps->removeAt(c);
      delete pDeps;
      dropIfEmpty();
    }
    return 1;
  }

  // Unregisters the dependent under every name.
  void remove(D* pDep) {
    if (iv_pCollOfDeps == nullptr) return;
    typename CollOfDeps::Cursor c(*iv_pCollOfDeps);
    bool f = c.setToFirst();
    while (f) {
      Deps* pDeps = c.element();
      if (pDeps->remove(pDep) && pDeps->isEmpty()) {
        QelImmStr strId(pDeps->getId());
        iv_pCollOfDeps->removeAt(c);
        delete pDeps;
        f = iv_pCollOfDeps->locateElementWithGreaterKey(strId.getHandle(), c);
      } else {
        f = c.setToNext();
      }
    }
    dropIfEmpty();
  }

  // restoreDependency (target) to every dependent waiting under the name.
  void restore(T* pTarget, QelImmStr::Handle* hId) {
    Deps* pDeps = locate(hId);
    if (pDeps == nullptr) return;
    QelImmStr strId(hId);  // the entry may go during the walk
    pDeps->restoreDependency(pTarget);
    removeIfEmpty(strId.getHandle());
  }

  // breakDependency (target) to every registered dependent.
  void breakAll(T* pTarget) {
    while (iv_pCollOfDeps != nullptr) {
      typename CollOfDeps::Cursor c(*iv_pCollOfDeps);
      if (!c.setToFirst()) break;
      Deps* pDeps = c.element();
      QelImmStr strId(pDeps->getId());
      pDeps->breakAll(pTarget);
      removeIfEmpty(strId.getHandle());
    }
    dropIfEmpty();
  }

  // The callback for each name the dependent is registered under; 0 when it
  // stopped the walk, else 1.
  int iterateDependencies(IterateFunc func, D* pDep, void* pContext) const {
    if (iv_pCollOfDeps == nullptr) return 1;
    typename CollOfDeps::Cursor c(*iv_pCollOfDeps);
    for (bool f = c.setToFirst(); f; f = c.setToNext())
      if (c.element()->contains(pDep) && !func(c.element()->getId().getHandle(), pContext)) return 0;
    return 1;
  }

  // The entry of the name, or null.
  Deps* locate(QelImmStr::Handle* hId) const {
    if (iv_pCollOfDeps == nullptr) return nullptr;
    typename CollOfDeps::Cursor c(*iv_pCollOfDeps);
    return iv_pCollOfDeps->locateElementWithKey(hId, c) ? c.element() : nullptr;
  }
  bool isEmpty() const { return iv_pCollOfDeps == nullptr; }

 private:
  // An entry whose walk left it empty goes (its dependents were dropped by
  // the walk, not by remove).
  void removeIfEmpty(QelImmStr::Handle* hId) {
    Deps* pDeps = locate(hId);
    if (pDeps != nullptr && pDeps->isEmpty()) {
      iv_pCollOfDeps->remove(pDeps);
      delete pDeps;
    }
    dropIfEmpty();
  }
  void dropIfEmpty() {
    if (iv_pCollOfDeps != nullptr && iv_pCollOfDeps->isEmpty()) {
      delete iv_pCollOfDeps;
      iv_pCollOfDeps = nullptr;
    }
  }

  CollOfDeps* iv_pCollOfDeps;
};
