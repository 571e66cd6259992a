// One trace component of a mechanism module: registered once per process on
// first use, with one detail level byte per category. At level 1 of a
// category routines record entry and exit; at level 8 their data as well.
#pragma once

#include <stdarg.h>
#include <stdint.h>

#include <mutex>

#include "qz_tr_ext.h"

namespace mpm {

enum { kTraceMaxCategories = 16 };

// Trace ids used by every component.
enum : uint32_t {
  kTrEntry = 1,      // routine name
  kTrExit = 2,       // routine name
  kTrEntryData = 3,  // routine name and the data given
  kTrExitData = 4,   // routine name and the result
  kTrText = 5,       // formatted text
  kTrData = 6        // a labelled block of bytes
};

class TraceComponent {
 public:
  // categories: count names, in order; they must outlive the component.
  TraceComponent(const char* name, const char* const* categories, uint32_t count);
  TraceComponent(const TraceComponent&) = delete;
  TraceComponent& operator=(const TraceComponent&) = delete;

  const char* name() const { return name_; }
  // Registers the component the first time it is called in the process.
  void ensureRegistered();
  unsigned char level(uint32_t category);

  // Entry and exit of a routine: the name at level 1, name and 32-bit
  // values at level 8.
  void entry(uint32_t category, const char* routine);
  void exit(uint32_t category, const char* routine, int result);
  // A block of bytes with a label, at level 8.
  void data(uint32_t category, const char* label, const void* bytes, uint32_t length);
  // A formatted text, at levels of minLevel and above.
  void text(uint32_t category, unsigned char minLevel, const char* format, ...)
      __attribute__((format(printf, 4, 5)));
  void vtext(uint32_t category, unsigned char minLevel, const char* format, va_list ap);

 private:
  void doRegister();

  const char* name_;
  uint32_t count_;
  tr_category_description_t categories_[kTraceMaxCategories];
  unsigned char levels_[kTraceMaxCategories];
  std::once_flag once_;
};

}  // namespace mpm
