// What the two faces of the stand-in share: the Java face's model (calls,
// scripted failures, live responses and frees) and the access client
// face's sessions, which the shared entry points hand over to it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "qz_mc.h"

namespace qz_mc_detail {

// Counts a call of the slot and answers its scripted failure (0 for none),
// setting the thread's error for it.
int enterSlot(int slot);
// Makes rsp a live response that mc_free_response_1 releases with release.
void keepResponse(void* rsp, std::function<void()> release);
// Takes the scripted error of the next response; false when none is set.
bool takeNextError(int32_t* errnum, std::string* message, long long* argument);
void setLastContacts(const std::string& text);

// Access client face (qz_mc_rmac.cpp).
bool rmacOwns(mc_sess_hndl_t session);
int rmacEndSession(mc_sess_hndl_t session);
int rmacGetDescriptor(mc_sess_hndl_t session, int32_t* fd);
int rmacFreeDescriptor(mc_sess_hndl_t session, int32_t fd);
int rmacDispatch(mc_sess_hndl_t session, int32_t flags);
void rmacReset();

int rmacUnregEventBp(mc_sess_hndl_t s, mc_unreg_rsp_t** rsp, mc_reg_id_t id);
int rmacQdefClassBp(mc_sess_hndl_t s, mc_qdef_rsrc_class_rsp_t** rsp, uint32_t* n, int32_t options,
                    const char* className);
int rmacQdefPAttrBp(mc_sess_hndl_t s, mc_qdef_p_attr_rsp_t** rsp, uint32_t* n, int32_t options,
                    const char* className, int32_t flag, const char** names, uint32_t count);
int rmacQdefDAttrBp(mc_sess_hndl_t s, mc_qdef_d_attr_rsp_t** rsp, uint32_t* n, int32_t options,
                    const char* className, int32_t flag, const char** names, uint32_t count);
int rmacQdefSdBp(mc_sess_hndl_t s, mc_qdef_sd_rsp_t** rsp, uint32_t* n, int32_t options, const char* className,
                 int32_t usage, const char** names, uint32_t count);
int rmacQdefVvBp(mc_sess_hndl_t s, mc_qdef_valid_values_rsp_t** rsp, uint32_t* n, int32_t options,
                 const char* className, int32_t usage, const char** names, uint32_t count);
int rmacQdefActionsBp(mc_sess_hndl_t s, mc_qdef_actions_rsp_t** rsp, uint32_t* n, int32_t options,
                      const char* className, int32_t flag, const char** names, uint32_t count);
int rmacEnumerateBp(mc_sess_hndl_t s, mc_enumerate_rsp_t** rsp, uint32_t* n, const char* className,
                    const char* select);
int rmacQuerySelectBp(bool persistent, mc_sess_hndl_t s, mc_query_rsp_t** rsp, uint32_t* n,
                      const char* className, const char* select, const char** names, uint32_t count);
int rmacRefreshBp(mc_sess_hndl_t s, mc_class_name_rsp_t** rsp, uint32_t* n, const char* className);
int rmacSetSelectBp(mc_sess_hndl_t s, mc_set_rsp_t** rsp, uint32_t* n, const char* className, const char* select,
                    const mc_attribute_t* attrs, uint32_t count);

}  // namespace qz_mc_detail
