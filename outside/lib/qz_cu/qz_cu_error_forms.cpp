// The array form of error packaging and clearing the thread's error.
#include "qz_cu_ext.h"

extern "C" {

void cu_set_no_error_1(void) { cu_reset_error_1(); }

int cu_apkg_error_1(cu_error_t** ppError, int32_t error_id, const char* qvdr_id, const char* msg_cat,
                    int32_t msg_set, int32_t msg_num, const char* msg_default, uint32_t arg_cnt,
                    const cu_arg_t* pArgs) {
  if (ppError == nullptr || (arg_cnt > 0 && pArgs == nullptr)) return -1;
  // A view of the caller's values; the duplicate owns copies of every text.
  cu_error_t view{};
  view.cu_error_id = error_id;
  view.cu_qvdr_id = const_cast<char*>(qvdr_id);
  view.cu_msg_cat = const_cast<char*>(msg_cat);
  view.cu_msg_set = msg_set;
  view.cu_msg_num = msg_num;
  view.cu_msg_default = const_cast<char*>(msg_default);
  view.cu_arg_cnt = arg_cnt;
  view.cu_args = const_cast<cu_arg_t*>(pArgs);
  return cu_dup_error_1(&view, ppError) == CU_OK ? error_id : -1;
}

}  // extern "C"
