// Message texts, the common error table and the routine that reports every
// error of the library.
#include <libgen.h>
#include <stdarg.h>

#include <cstring>

#include "rmi_api.h"
#include "rmi_error.h"
#include "rmi_sched.h"
#include "qz_tr_ext.h"
#include "rmi_trace.h"

extern "C" {

// Turns the library's error codes into messages and delivers them in the way the caller's context
// asks for. rmi_set_error_condition is the centre: it translates a code from another source, picks
// the text from this table, and then sets the thread's error, packages it or hands it to the
// scheduler. The common error rows are filled once by __rmi_init_common_error_table and looked up
// through rm_get_common_error. The index into this table is the message number, not the printed
// one: index 28 prints 2610-906 and index 53 prints 2610-821, so entries must keep their places.
const char* const cu_mesgtbl_qz_rm_set[54] = {
    "Reserved: DO NOT USE!",
    "2610-800 The requested service is not available.\n",
    "2610-801 An attempt to allocate memory was unsuccessful.\n",
    "2610-802 The RCP the request was directed to does not control the specified resource.\n",
    "2610-803 Abort the requested join operation.\n",
    "2610-804 The limit on the number of resources allowed would be exceeded.\n",
    "2610-805 The value of the specified attribute is read-only, and cannot be set.\n",
    "2610-806 The specified attribute identifier is not a valid value.\n",
    "2610-807 The resource class identifier was not a valid value.\n",
    "2610-808 The specified resource class or resource handle was not valid.\n",
    "2610-809 The resource class name specified is not a valid class name.\n",
    "2610-810 The specified resource handle does not correspond to an existing resource.\n",
    "2610-811 The location of the controlling RCP for the specified resource is not known.\n",
    "2610-812 The resource class does not support creation of new resources.\n",
    "2610-813 The resource class does not support the undefine operation.\n",
    "2610-814 The requested action is not supported.\n",
    "2610-815 The data provided is not correct for the requested operation.\n",
    "2610-816 Control operations are not supported for the specified resource.\n",
    "2610-817 A constraint identifier was not valid.\n",
    "2610-818 The resource targeted for the operation has been undefined.\n",
    "2610-819 The command was not processed because a prior command in the\ngroup was unsuccessful.\n",
    "2610-820 The data type of a value was not valid or not the expected type.\n",
    "2610-900 The Resource Manager Library has already been initialized \nby the calling process.\n",
    "2610-901 The Resource Manager Library has not been initialized by the \ncalling process.\n",
    "2610-902 The calling process does not have the required authority to use the \nResource Manager Library.\n",
    "2610-903 Another process has initialized the Resource Manager Library for \nresource manager, %1$s.\n",
    "2610-904 The Resource Manager Library has been quiesced.\n",
    "2610-905 The Resource Manager Library has not completed quiesce.\n",
    "2610-906 The Resource Manager Library encountered an internal error at line %1$d \nin file %2$s, version %3$s.\n",
    "2610-907 The version of the Configuration Database in use by the Resource Manager \nLibrary does not match the version in use by the RMC subsystem.\n",
    "2610-908 The resource class name requested is too long for the buffer provided.\n",
    "2610-909 An error was detected while attempting to load the local \nConfiguration Database.\n",
    "2610-910 A parameter passed to a Resource Manager Library routine was \nnot a valid value.\n",
    "2610-911 The library token passed to the Resource Manager Library routine was \nnot a valid token.\n",
    "2610-912 The resource manager name, %1$s, was not found in the local \nConfiguration Database.\n",
    "2610-913 The response object passed to the Resource Manager Library routine was not \na valid object.\n",
    "2610-914 A file descriptor has already been provided by a previous call to \nthe GetDescriptor() routine.\n",
    "2610-915 The file descriptor parameter, %$1d, was not a valid value.\n",
    "2610-916 The Resource Manager Library does not currently have an active connection to \nthe RMC sub-system.\n",
    "2610-917 The system call, %1$s, returned the error: (%2$d) %3$s\n",
    "2610-918 The object or attribute specified to a response method was not requested \nin the originating method call.\n",
    "2610-919 The response object contains more data than was requested.\n",
    "2610-920 The response method(s) were not called before attempting to complete \nor send the response.\n",
    "2610-921 The response method called is not valid for the type of response \nobject provided.\n",
    "2610-922 The object handle passed to a method did not match the value \npreviously given to the Resource Manager Library.\n",
    "2610-923 The routine is not valid for dynamic attributes which are not \nbeing monitored.\n",
    "2610-924 The routine is not valid for persistent attributes which are not \nenabled for notification.\n",
    "2610-925 Only one of a matched pair of methods was overridden.\n",
    "2610-926 A pointer in the specified attribute value was not valid.\n",
    "2610-927 The structured data value includes a subtype which is not allowed.\n",
    "2610-928 The response was not complete.\n",
    "2610-929 The specified locale category, %1$d, is not a valid value.\n",
    "2610-999 The Resource Manager Library encountered an unknown internal error.\n",
    "2610-821 An error occurred while processing a command batch.\n",
};

// Stands in for the text of any message number outside 1 to 53.
const char cu_badid_qz_rm_set[] = "Bad message id for message set qz_rm_set";

}  // extern "C"

namespace {

// Row k stands for code 0x10000 + k. Rows without a code of their own hold the invalid parameter
// error, and the last one also answers codes outside the range.
rm_common_error_t g_common[64];

// Index 0 is reserved and counts as a bad number. The upper limit 53 is the last index of the
// table, so both must change together.
const char* textOf(int32_t msgNum) {
  return msgNum >= 1 && msgNum <= 53 ? cu_mesgtbl_qz_rm_set[msgNum] : cu_badid_qz_rm_set;
}

// Returns a pointer into the path it was given, so nothing is allocated or modified. "a/b.cpp"
// gives "b.cpp", a path without a slash comes back whole, and null gives an empty string.
const char* baseName(const char* path) {
  const char* slash = path != nullptr ? strrchr(path, '/') : nullptr;
  return slash != nullptr ? slash + 1 : (path != nullptr ? path : "");
}

void recordError(const char* pVersion, int line, const char* pFile, cu_error_t* pPackaged) {
  // Nothing is recorded while the Errors category is off.
  if (!rmi_trace_on(RMI_TC_ERRORS)) return;
  if (pPackaged != nullptr)
    tr_record_error_1(RMI_TRACE_COMPONENT, 1, pVersion, uint32_t(line), baseName(pFile), &pPackaged);
  else
    tr_record_error_1(RMI_TRACE_COMPONENT, 0, pVersion, uint32_t(line), baseName(pFile), nullptr);
}

}  // namespace

// A ready-made error for a failed command group, shared by its users. Its strings are static, so
// it must not be released like a packaged error.
cu_error_t rmi_ECMDGRP;

int rmi_msg_num_of(int32_t code) {
  // Codes and messages run in parallel here: 0x10006 gives message 7 and 0x10014 gives 21.
  if (code >= 0x10000 && code <= 0x10014) return code - 0x10000 + 1;
  // Shares message 7 with 0x10006, the text about an invalid attribute identifier.
  if (code == 0x10015) return 7;
  if (code == 0x10016) return 53;
  if (code == 0x100001d) return 51;  // 2610-929; 2610-928 has no code
  // The second range starts at message 22 for 0x1000001 and ends at 49 for 0x100001c. Message 50
  // is skipped, which is why 0x100001d needs its own line above.
  if (code >= 0x1000001 && code <= 0x100001c) return code - 0x1000000 + 21;
  // Every other code, 0 included, gets the internal error's message.
  return 28;
}

void __rmi_init_common_error_table(void) {
  for (int k = 0; k < 64; ++k) {
    rm_common_error_t& r = g_common[k];
    // The first 21 rows follow the rule id = 0x10000 + k and message = k + 1, so row 5 is 0x10005
    // with message 6. The rows have to agree with rmi_msg_num_of, which states the same mapping.
    if (k <= 20) {
      r.rm_error_id = 0x10000 + k;
      r.rm_msg_num = k + 1;
    } else if (k == 21) {
      r.rm_error_id = 0x10015;
      r.rm_msg_num = 7;
    } else if (k == 22) {
      r.rm_error_id = 0x10016;
      r.rm_msg_num = 53;
    } else {
      // Rows 23 to 63 are filled too, so a lookup of 0x10020, row 32, still gets a complete
      // record.
      r.rm_error_id = RM_E_INVALID_PARAMETER;
      r.rm_msg_num = 32;
    }
    r.rm_msg_cat = RMI_MSG_CAT;
    r.rm_msg_set = RMI_MSG_SET;
    // Comes after the branches because the text depends on the message number they chose.
    r.rm_msg_default = textOf(r.rm_msg_num);
  }
  // Cleared first so that the fields not set below are zero, also if the routine runs again.
  rmi_ECMDGRP = cu_error_t{};
  rmi_ECMDGRP.cu_error_id = RM_E_CMDGRP_FAILED;
  rmi_ECMDGRP.cu_msg_cat = const_cast<char*>(RMI_MSG_CAT);
  rmi_ECMDGRP.cu_msg_set = RMI_MSG_SET;
  rmi_ECMDGRP.cu_msg_num = 20;
  rmi_ECMDGRP.cu_msg_default = const_cast<char*>(textOf(20));
}

// Translates a code from another component into a library code and its message, rewriting both in
// place. Library codes pass through unchanged.
void rmi_get_api_error_info(int sourceKind, int32_t* pCode, int32_t* pMsgNum) {
  int32_t code = *pCode;
  switch (sourceKind) {
    case RMI_SRC_LIBRARY:
      return;
    case RMI_SRC_POOL:
      if (code == MP_NOMEM) {
        *pCode = RM_E_NOMEM;
        *pMsgNum = 2;
      } else {
        *pCode = RM_E_INTERNAL;
        *pMsgNum = 28;
      }
      return;
    case RMI_SRC_VALUES:
      // A 0 stays 0, meaning no error. A listed code such as 1 becomes 0x10014 with message 21;
      // one that is not listed, such as 3, leaves the switch and becomes the internal error at the
      // end.
      switch (code) {
        case 0: return;
        case 1: *pCode = 0x10014; *pMsgNum = 21; return;
        case 2: *pCode = 0x100001b; *pMsgNum = 48; return;
        case 4: *pCode = 0x100001c; *pMsgNum = 49; return;
        case 6: *pCode = RM_E_NOMEM; *pMsgNum = 2; return;
        case 10: *pCode = 0x100001d; *pMsgNum = 51; return;
        default: break;
      }
      break;
    default:
      break;
  }
  *pCode = RM_E_INTERNAL;
  *pMsgNum = 28;
}

int rmi_set_error_condition(int sourceKind, rmi_error_context_t* pCtx, int flags, const char* pFile,
                            const char* pVersion, int line, const char* pQvdr, int32_t code,
                            int32_t msgNum, ...) {
  // Without a context nothing is reported and the code comes back exactly as given, not even
  // translated.
  if (pCtx == nullptr) return code;
  rmi_get_api_error_info(sourceKind, &code, &msgNum);
  // With this flag a specific code is hidden behind the internal error unless the context asks for
  // specific reports. Success must stay success, so 0 is exempt.
  if ((flags & RMI_ERR_INTERNAL_ONLY) != 0 && pCtx->report_specific == 0 && code != 0 &&
      code != RM_E_INTERNAL) {
    code = RM_E_INTERNAL;
    msgNum = 28;
  }
  const char* base = baseName(pFile);
  // Looked up only after translation and masking, so that the text belongs to the final message
  // number.
  const char* text = textOf(msgNum);
  int got = code;  // what the cluster utilities answered
  va_list ap;
  va_start(ap, msgNum);
  // The quiet bit is masked out, so a quiet context takes the same branch as its plain mode.
  switch (pCtx->mode & ~uint32_t(RMI_MODE_QUIET)) {
    case RMI_MODE_NONE:
      break;
    case RMI_MODE_THREAD:
      if (code == 0) {
        cu_set_no_error_1();
      } else {
        // The internal error's text expects a line, a file name and a version, so these are passed
        // in place of the caller's arguments, which were meant for the original message.
        if (code == RM_E_INTERNAL)
          got = cu_set_error_1(code, pQvdr, RMI_MSG_CAT, RMI_MSG_SET, 28, textOf(28), line, base,
                               pVersion);
        else
          got = cu_vset_error_1(code, pQvdr, RMI_MSG_CAT, RMI_MSG_SET, msgNum, text, ap);
        recordError(pVersion, line, pFile, nullptr);
      }
      break;
    case RMI_MODE_PACKAGE:
    case RMI_MODE_ASYNC: {
      // Clears what an earlier report left, so that the field is null whenever no new object is
      // made.
      pCtx->packaged = nullptr;
      // No object is built when memory has run out. A packaging caller then finds packaged null
      // and has only the returned code; in asynchronous mode the code is still sent, with a null
      // object.
      if (code == 0 || code == RM_E_NOMEM) {
        if (code == RM_E_NOMEM && (pCtx->mode & ~uint32_t(RMI_MODE_QUIET)) == RMI_MODE_ASYNC)
          rmi_sched_async_error((flags & RMI_ERR_WARNING) != 0 ? RM_ASYNC_WARNING : RM_ASYNC_SEVERE,
                                code, nullptr);
        break;
      }
      cu_error_t* pkg = nullptr;
      if (code == RM_E_INTERNAL)
        got = cu_pkg_error_1(&pkg, code, pQvdr, RMI_MSG_CAT, RMI_MSG_SET, 28, textOf(28), line, base,
                             pVersion);
      else
        got = cu_vpkg_error_1(&pkg, code, pQvdr, RMI_MSG_CAT, RMI_MSG_SET, msgNum, text, ap);
      // The packaging calls answer 0 on success, so the result is brought to the form used at the
      // end: the code when it worked, -1 when it did not.
      if (got == CU_OK) got = code;  // the packaging calls answer 0 for a made object
      else got = -1;
      if ((pCtx->mode & ~uint32_t(RMI_MODE_QUIET)) == RMI_MODE_PACKAGE) {
        pCtx->packaged = pkg;
      } else {
        // The trace record is written before the object is handed to the scheduler, so this
        // function does not touch it afterwards.
        recordError(pVersion, line, pFile, pkg);
        rmi_sched_async_error((flags & RMI_ERR_WARNING) != 0 ? RM_ASYNC_WARNING : RM_ASYNC_SEVERE,
                              code, pkg);
      }
      break;
    }
    default:
      rmi_trace_location(RMI_TC_ERRORS, RMI_TR_UNEXPECTED, pFile, line, int64_t(pCtx->mode), true);
      break;
  }
  // Every branch above leaves by break and not by return, so that va_end matches va_start.
  va_end(ap);
  // If the error could not be stored, its details are missing, so the caller gets the internal
  // error instead of a specific code. Success and lack of memory need no details and keep their
  // code.
  if (got == -1) return code == 0 || code == RM_E_NOMEM ? code : RM_E_INTERNAL;
  return code;
}

extern "C" const rm_common_error_t* rm_get_common_error(int32_t error_id) {
  rmi_api_once();
  // The range stops at 0x1003e, row 62, because row 63 is the answer for everything else. The
  // returned row is shared static data that the caller must not free.
  if (error_id >= 0x10000 && error_id <= 0x1003e) return &g_common[error_id - 0x10000];
  return &g_common[63];
}
