// The data-type characteristics table and the shared empty values.
#include <cstddef>

#include "qz_cu_types.h"

static_assert(sizeof(qz_value_t) == 8, "a value slot is 8 bytes");
static_assert(sizeof(qz_sd_element_t) == 16, "a structured-data element is 16 bytes");
static_assert(offsetof(qz_array_t, elements) == 8 && offsetof(qz_structured_data_t, elements) == 8,
              "slots follow a count and a pad word");

namespace {
constexpr uint16_t I = CU_DTC_INDIRECT, A = CU_DTC_ARRAY | CU_DTC_INDIRECT, N = CU_DTC_NUMERIC;

const char g_emptyChar[1] = {'\0'};
const qz_binary_t g_emptyBinary = {0, {0, 0, 0, 0}};
const qz_structured_data_t g_emptySd = {0, 0, {{0, 0, {0}}}};
const qz_array_t g_emptyArray = {0, 0, {{0}}};
const qz_resource_handle_t g_invalidHandle = {0xFFFFFFFFu, {{0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu}}};
}  // namespace

extern "C" {

const uint16_t cu_dtc_table_1[QZ_DATA_TYPE_COUNT] = {
    0, 0, N, N, N, N, N, N,  // unknown, none, the six scalars
    I, I, I, I, I,           // string, binary, handle, structured data, structured byte string
    A, A, A, A, A, A,        // the six scalar arrays
    A, A, A, A};             // string, binary, handle and structured-data arrays

const qz_data_type_t cu_dtc_base_types_1[QZ_DATA_TYPE_COUNT] = {
    QZ_UNKNOWN, QZ_NONE, QZ_INT32, QZ_UINT32, QZ_INT64, QZ_UINT64, QZ_FLOAT32, QZ_FLOAT64,
    QZ_CHAR_PTR, QZ_BINARY_PTR, QZ_RSRC_HANDLE_PTR, QZ_SD_PTR, QZ_SBS_PTR,
    QZ_INT32, QZ_UINT32, QZ_INT64, QZ_UINT64, QZ_FLOAT32, QZ_FLOAT64,
    QZ_CHAR_PTR, QZ_BINARY_PTR, QZ_RSRC_HANDLE_PTR, QZ_SD_PTR};

char* cu_ptr_empty_char_1 = const_cast<char*>(g_emptyChar);
qz_binary_t* cu_ptr_empty_binary_1 = const_cast<qz_binary_t*>(&g_emptyBinary);
qz_structured_data_t* cu_ptr_empty_sd_1 = const_cast<qz_structured_data_t*>(&g_emptySd);
qz_array_t* cu_ptr_empty_array_1 = const_cast<qz_array_t*>(&g_emptyArray);
qz_resource_handle_t* cu_ptr_invld_rsrc_hndl_1 = const_cast<qz_resource_handle_t*>(&g_invalidHandle);

}  // extern "C"
