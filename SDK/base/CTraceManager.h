// CTraceManager: the process-wide registry of trace components.
//
// Users asking for the same name share one component, counted by
// references; the last deleteComponent unregisters and deletes it. At most
// 32 components exist in a process. All operations are thread-safe.
#pragma once

#include "CTraceComponent.h"
#include "qz_dev_export.h"

namespace kelvo_base {

struct CTraceManagerData;

class QZ_DEV_EXPORT CTraceManager {
 public:
  // The shared component of that name, created on first use; a null table
  // selects the default categories "Errors", "Info" and "Exceptions".
  // Throws CNoResources when 32 components exist, CTraceLibError when the
  // trace library refuses the registration.
  static CTraceComponent* newComponent(const char* theName, tr_category_description* theCategories,
                                       unsigned int theNumberOfCategories);
  // Gives one reference back; unknown pointers are ignored.
  static void deleteComponent(CTraceComponent* theComponent);
  static int setFileMap(const char* fileName, const char* selectString);
  static int setFileSize(const char* fileName, unsigned int size);

 private:
  // Both called with the registry lock held.
  static CTraceComponent* addComponentReference(const char* theComponentName);
  static int delComponentReference(CTraceComponent* theComponent);

  static CTraceManagerData* pItsData;
};

}  // namespace kelvo_base
