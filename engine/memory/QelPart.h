// The memory partitions of the engine. A partition is one object that is both
// the fixed-size block allocator of the pooled objects that belong to it and
// the dictionary of its interned texts, so it can be handed wherever a
// QelImmStr::Dictionary is expected.
//
// QelPart only scopes the four partition classes, which also name the
// partitions as template arguments of the pool allocators, class pools,
// collections and dictionaries. Structure, Admin and Schedule are global
// partitions built on QelGlobPartFor: at most one instance of each kind lives
// at a time, its pools are kept in the class-wide descriptors of its size
// classes, and its dictionary is registered in QelGlobPartFor<P>::current.
// Request is built on QelThrdPartFor: its allocator keeps a table of
// allocation records that it publishes through QelPart::Request's class-wide
// pointer (one table, or none, at a time for the whole process).
//
// The allocator base is built before the dictionary base and destroyed after
// it, because the dictionary's collection and entries live in the pools.
// Every object of a partition is destroyed while the partition lives. A
// partition builds its pools from the size classes the static set-up
// registered at load (QelStaticSetup.h). Single-threaded; no locks.
#pragma once

#include "base/IBoolean.h"
#include "containers/QelGlobDictionary.h"
#include "memory/QelMemAlloc.h"
#include "memory/QelMemAllocDescriptor.h"
#include "memory/QelStaticSetup.h"
#include "containers/QelThrdDictionary.h"

class QelPart {
 public:
  class Structure;
  class Admin;
  class Schedule;
  class Request;
};

// A global partition of kind P.
template <class P>
class QelGlobPartFor : public QelMemAlloc, public QelGlobDictionary<P> {
 public:
  // Builds the pools of every size class of P, then the dictionary, which
  // registers itself in current; fTrackUsage non-zero makes it count usage.
  QelGlobPartFor(const char* szPartId, IBoolean fTrackUsage)
      : QelMemAlloc(globSizeClasses()), QelGlobDictionary<P>(&current, fTrackUsage), iv_szPartId(szPartId) {}
  QelGlobPartFor(const QelGlobPartFor&) = delete;
  QelGlobPartFor& operator=(const QelGlobPartFor&) = delete;
  // Clears current, then the dictionary gives its blocks back and the
  // allocator releases the pools.
  ~QelGlobPartFor() override { current = nullptr; }

  // The id text (a literal, not owned).
  const char* getPartId() const { return iv_szPartId; }

  // The dictionary of P's live instance, null while none lives.
  static QelImmStr::Dictionary* current;

 private:
  static QelMemAlloc::BlockAllocator::GlobDescriptor* globSizeClasses() {
    QelStaticSetup::confirm();
    return QelGlobMemAllocDescriptor<P>::getInstance().getBlockAllocatorDescriptorList();
  }

  const char* iv_szPartId;
};

// Constant-initialised: null before any static constructor runs.
template <class P>
QelImmStr::Dictionary* QelGlobPartFor<P>::current = nullptr;

// The request partition of kind P; its dictionary is registered nowhere.
template <class P>
class QelThrdPartFor : public QelMemAlloc, public QelThrdDictionary<P> {
 public:
  // Builds the table of allocation records of every size class of P and
  // publishes it through funcThrdAllocInfo (null again at teardown), then
  // the dictionary.
  QelThrdPartFor(const char* szPartId, IBoolean fTrackUsage, QelMemAlloc::SetThrdAllocInfoFunc funcThrdAllocInfo)
      : QelMemAlloc(funcThrdAllocInfo, thrdSizeClasses()), QelThrdDictionary<P>(fTrackUsage), iv_szPartId(szPartId) {}
  QelThrdPartFor(const QelThrdPartFor&) = delete;
  QelThrdPartFor& operator=(const QelThrdPartFor&) = delete;
  ~QelThrdPartFor() override = default;

  // The id text (a literal, not owned).
  const char* getPartId() const { return iv_szPartId; }

 private:
  static QelMemAlloc::BlockAllocator::ThrdDescriptor* thrdSizeClasses() {
    QelStaticSetup::confirm();
    return QelThrdMemAllocDescriptor<P>::getInstance().getBlockAllocatorDescriptorList();
  }

  const char* iv_szPartId;
};

// The partition of the resource structure: "Structure", usage tracking off
// until the engine switches it on.
class QelPart::Structure : public QelGlobPartFor<QelPart::Structure> {
 public:
  Structure();
  ~Structure() override;
};

// The partition of the administration structure: "Admin", tracking usage.
class QelPart::Admin : public QelGlobPartFor<QelPart::Admin> {
 public:
  Admin();
  ~Admin() override;
};

// The partition of a schedule structure: "Schedule", tracking usage.
class QelPart::Schedule : public QelGlobPartFor<QelPart::Schedule> {
 public:
  Schedule();
  ~Schedule() override;
};

// The request partition of the engine object: "Request", tracking usage.
// While it lives it is current and its table is installed.
class QelPart::Request : public QelThrdPartFor<QelPart::Request> {
 public:
  // Builds the partition and makes it current.
  Request();
  // Clears current first; the table is withdrawn when the allocator base goes.
  ~Request() override;

  // The current request partition, or null.
  static Request* getCurrent() { return current; }
  // The table of allocation records the live request allocator installed,
  // or null while none is installed.
  static QelMemAlloc::AllocInfo* getThrdAllocInfo() { return s_pThrdAllocInfo; }
  // The allocator's install hook: publishes pThrdAllocInfo (or null).
  static void setThrdAllocInfo(QelMemAlloc::AllocInfo* pThrdAllocInfo) { s_pThrdAllocInfo = pThrdAllocInfo; }

  // The current request partition, null while none lives.
  static inline Request* current = nullptr;

 private:
  // Inline, so that code using the request size classes without a partition
  // does not pull in the partitions' object.
  static inline QelMemAlloc::AllocInfo* s_pThrdAllocInfo = nullptr;
};
