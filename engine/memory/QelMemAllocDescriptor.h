// The descriptor registries: per partition, the head of its list of size-class
// descriptors. A size class's static descriptor pushes itself at the head
// during static initialisation, and a partition builds its allocator from the
// list. Each registry is a function-local static, so it exists before the
// first descriptor that registers, whatever the order of initialisation.
//
// QelGlobMemAllocDescriptor<P> serves a global partition P (descriptors with
// their own allocation records); QelThrdMemAllocDescriptor<P> the request
// partition (records in the installed table).
#pragma once

#include "memory/QelMemAlloc.h"

template <class P>
class QelGlobMemAllocDescriptor {
 public:
  // The registry of P, made on first use.
  static QelGlobMemAllocDescriptor& getInstance() {
    static QelGlobMemAllocDescriptor s_instance;
    return s_instance;
  }

  // The list head, for a descriptor to push itself and a partition to read.
  QelMemAlloc::BlockAllocator::GlobDescriptor*& getBlockAllocatorDescriptorList() {
    return iv_pBlockAllocatorDescriptorList;
  }

  QelGlobMemAllocDescriptor(const QelGlobMemAllocDescriptor&) = delete;
  QelGlobMemAllocDescriptor& operator=(const QelGlobMemAllocDescriptor&) = delete;

 private:
  QelGlobMemAllocDescriptor() = default;

  QelMemAlloc::BlockAllocator::GlobDescriptor* iv_pBlockAllocatorDescriptorList = nullptr;
};

template <class P>
class QelThrdMemAllocDescriptor {
 public:
  // The registry of P, made on first use.
  static QelThrdMemAllocDescriptor& getInstance() {
    static QelThrdMemAllocDescriptor s_instance;
    return s_instance;
  }

  // The list head, for a descriptor to push itself and a partition to read.
  QelMemAlloc::BlockAllocator::ThrdDescriptor*& getBlockAllocatorDescriptorList() {
    return iv_pBlockAllocatorDescriptorList;
  }

  QelThrdMemAllocDescriptor(const QelThrdMemAllocDescriptor&) = delete;
  QelThrdMemAllocDescriptor& operator=(const QelThrdMemAllocDescriptor&) = delete;

 private:
  QelThrdMemAllocDescriptor() = default;

  QelMemAlloc::BlockAllocator::ThrdDescriptor* iv_pBlockAllocatorDescriptorList = nullptr;
};
