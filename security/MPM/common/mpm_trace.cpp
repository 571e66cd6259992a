/*
 * Connects a module's routines to the trace library. The first query of a level registers the
 * component and hands over its level array; each recording method then reads the level of its
 * category and returns early when that is too low. Strings and data blocks go out under the
 * component's name with an id that tells their kind.
 */
#include "mpm_trace.h"

#include <string.h>

namespace mpm {

// Names beyond the sixteenth are dropped: with a count of 20, category 17 stays at level 0.
TraceComponent::TraceComponent(const char* name, const char* const* categories, uint32_t count)
    : name_(name), count_(count < uint32_t{kTraceMaxCategories} ? count : uint32_t{kTraceMaxCategories}), categories_{}, levels_{} {
  for (uint32_t i = 0; i < count_; ++i) {
    categories_[i].category_id = i;
    categories_[i].category_name = const_cast<char*>(categories[i]);
  }
}

void TraceComponent::doRegister() { (void)tr_register_component_1(name_, levels_, categories_, count_); }

void TraceComponent::ensureRegistered() {
  // Threads arriving during the first registration wait for it to finish, so none reads the levels
  // too early.
  std::call_once(once_, [this] { doRegister(); });
}

unsigned char TraceComponent::level(uint32_t category) {
  ensureRegistered();
  return category < count_ ? levels_[category] : 0;
}

void TraceComponent::entry(uint32_t category, const char* routine) {
  const unsigned char l = level(category);
  if (l == 0 || routine == nullptr) return;
  if (l >= 8)
    tr_record_strings_1(name_, kTrEntryData, 1, routine);
  else
    tr_record_strings_1(name_, kTrEntry, 1, routine);
}

void TraceComponent::exit(uint32_t category, const char* routine, int result) {
  const unsigned char l = level(category);
  if (l == 0 || routine == nullptr) return;
  if (l >= 8) {
    int32_t r = result;
    // Lengths include the terminating zero: "abc" is recorded as 4 bytes.
    tr_record_data_1(name_, kTrExitData, 2, routine, static_cast<uint32_t>(strlen(routine) + 1), &r,
                     static_cast<uint32_t>(sizeof r));
  } else {
    tr_record_strings_1(name_, kTrExit, 1, routine);
  }
}

void TraceComponent::data(uint32_t category, const char* label, const void* bytes, uint32_t length) {
  if (level(category) < 8 || label == nullptr) return;
  // Null bytes still leave a record with the label and an empty block.
  if (bytes == nullptr) length = 0;
  tr_record_data_1(name_, kTrData, 2, label, static_cast<uint32_t>(strlen(label) + 1), bytes, length);
}

void TraceComponent::text(uint32_t category, unsigned char minLevel, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  vtext(category, minLevel, format, ap);
  va_end(ap);
}

void TraceComponent::vtext(uint32_t category, unsigned char minLevel, const char* format, va_list ap) {
  const unsigned char l = level(category);
  // The test for 0 keeps a switched-off category silent even when minLevel is 0.
  if (l == 0 || l < minLevel || format == nullptr) return;
  tr_record_vfmt_string_1(name_, kTrText, format, ap);
}

}  // namespace mpm
