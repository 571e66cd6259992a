// CTraceComponent: one trace component registered with the trace library.
//
// A component has a name of at most 4 characters, one detail level per
// category and a record handle per category. A record operation writes an
// entry only when its level does not exceed the category's current detail
// level; the disabled path is inline and costs one load and one comparison.
// Components are created and deleted only by CTraceManager; the category
// passed to a record operation must be below the component's row count.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "qz_cu.h"
#include "qz_dev_export.h"
#include "qz_tr.h"

namespace kelvo_base {

class QZ_DEV_EXPORT CTraceComponent {
 public:
  CTraceComponent(const CTraceComponent&) = delete;
  CTraceComponent& operator=(const CTraceComponent&) = delete;

  char* getName() { return itsName; }
  unsigned char* getDetailArray() { return itsTraceDetail; }
  // The current detail level of category `index`.
  unsigned char getDetailLevel(int index) const { return itsTraceDetail[index]; }

  void recordId(unsigned category, unsigned level, unsigned trace_id) {
    if (level <= itsTraceDetail[category]) tr_ms_record_id_1(itsName, trace_id, handle(category));
  }
  // blkCount pairs of (const void* data, unsigned length) follow.
  template <typename... Pairs>
  void recordData(unsigned category, unsigned level, unsigned trace_id, unsigned blkCount,
                  Pairs... pairs) {
    if (level <= itsTraceDetail[category])
      tr_ms_record_data_v_1(itsName, trace_id, handle(category), blkCount, pairs...);
  }
  void recordData(unsigned category, unsigned level, unsigned trace_id, const void* pData,
                  unsigned length) {
    if (level <= itsTraceDetail[category])
      tr_ms_record_data_1(itsName, trace_id, handle(category), 1, pData, length);
  }
  void recordString(unsigned category, unsigned level, unsigned trace_id, const char* string) {
    if (level <= itsTraceDetail[category])
      tr_ms_record_strings_1(itsName, trace_id, handle(category), 1, string);
  }
  // `number` strings follow.
  template <typename... Strings>
  void recordString(unsigned category, unsigned level, unsigned trace_id, unsigned number,
                    Strings... strings) {
    if (level <= itsTraceDetail[category])
      tr_ms_record_strings_v_1(itsName, trace_id, handle(category), number, strings...);
  }
  // The values of a printf format follow; formatted only when written.
  template <typename... Values>
  void recordFmtString(unsigned category, unsigned level, unsigned trace_id, const char* format,
                       Values... values) {
    if (level <= itsTraceDetail[category]) fmtRecord(trace_id, category, format, values...);
  }
  void recordInt32(unsigned category, unsigned level, unsigned trace_id, int32_t value) {
    if (level <= itsTraceDetail[category])
      tr_ms_record_values_32_1(itsName, trace_id, handle(category), 1, uint32_t(value));
  }
  void recordUint32(unsigned category, unsigned level, unsigned trace_id, uint32_t value) {
    if (level <= itsTraceDetail[category])
      tr_ms_record_values_32_1(itsName, trace_id, handle(category), 1, value);
  }
  // `number` signed 32-bit values follow.
  template <typename... Values>
  void recordMultInt32(unsigned category, unsigned level, unsigned trace_id, unsigned number,
                       Values... values) {
    if (level <= itsTraceDetail[category])
      tr_ms_record_values_32_v_1(itsName, trace_id, handle(category), number,
                                 uint32_t(int32_t(values))...);
  }
  void recordError(unsigned category, unsigned level, unsigned trace_id, const char* funcName,
                   unsigned lineNumber, const char* fileName, cu_error_t** pErrorInfo) {
    if (level <= itsTraceDetail[category])
      tr_ms_record_error_1(itsName, trace_id, handle(category), funcName, lineNumber, fileName,
                           pErrorInfo);
  }

 private:
  friend class CTraceManager;

  // Registers the name (at most 4 characters kept) with a detail array of
  // theNumberOfCategories entries; throws CTraceLibError when refused.
  CTraceComponent(const char* theName, tr_category_description* theCategories,
                  unsigned int theNumberOfCategories);
  // Unregisters the name and frees the detail array.
  ~CTraceComponent();

  void* handle(unsigned category) const { return static_cast<void**>(pItsData)[category]; }
  void fmtRecord(unsigned trace_id, unsigned category, const char* format, ...);

  char itsName[5];                // identifies the component to the trace library
  unsigned char* itsTraceDetail;  // one level per category, kept current by the trace library
  void* pItsData;                 // the trace library's per-category handles
};

}  // namespace kelvo_base
