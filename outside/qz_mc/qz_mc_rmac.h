// The resource monitoring client as the access client (libqz_rmac) sees
// it: the versioned names of the response records, the dispatch and
// command-group options, and the callback signature of each operation's
// stub. The records themselves are those of qz_mc.h; a stub receives the
// session handle the operation was sent on, its response record (which it
// then owns and releases with mc_free_response_1) and the cookie.
#ifndef QZ_MC_RMAC_H
#define QZ_MC_RMAC_H

#include "qz_mc.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef mc_reg_id_t mc_registration_id_t;

typedef mc_event_t mc_event_2_t;
typedef mc_class_event_t mc_class_event_1_t;
typedef mc_qdef_p_attr_rsp_t mc_qdef_pattr_rsp_t;
typedef mc_qdef_d_attr_rsp_t mc_qdef_dattr_rsp_t;
typedef mc_qdef_valid_values_rsp_t mc_qdef_valid_vals_rsp_t;
typedef mc_class_query_rsp_t mc_class_query_rsp_1_t;
typedef mc_class_action_rsp_t mc_class_action_rsp_2_t;
typedef mc_class_set_rsp_t mc_class_set_rsp_1_t;

enum { MC_DISPATCH_OPTS_WAIT = 0, MC_DISPATCH_OPTS_ASSIGN = 1 };
enum {
  MC_CMD_GRP_OPTS_NONE = 0,
  MC_CMD_GRP_OPTS_ORDERED = 1,
  MC_CMD_GRP_OPTS_NO_INTERLEAVE = 2,
  MC_CMD_GRP_OPTS_STOP_ON_ERROR = 4
};

// A response stub of one operation; R is its response record.
#define MC_RMAC_CB(name, R) typedef void name(mc_sess_hndl_t session, R* response, void* cookie)
MC_RMAC_CB(mc_event_2_cb_t, mc_event_2_t);
MC_RMAC_CB(mc_class_event_1_cb_t, mc_class_event_1_t);
MC_RMAC_CB(mc_reg_cb_t, mc_reg_rsp_t);
MC_RMAC_CB(mc_unreg_cb_t, mc_unreg_rsp_t);
MC_RMAC_CB(mc_qdef_rsrc_class_cb_t, mc_qdef_rsrc_class_rsp_t);
MC_RMAC_CB(mc_qdef_pattr_cb_t, mc_qdef_pattr_rsp_t);
MC_RMAC_CB(mc_qdef_dattr_cb_t, mc_qdef_dattr_rsp_t);
MC_RMAC_CB(mc_qdef_sd_cb_t, mc_qdef_sd_rsp_t);
MC_RMAC_CB(mc_qdef_valid_vals_cb_t, mc_qdef_valid_vals_rsp_t);
MC_RMAC_CB(mc_qdef_actions_cb_t, mc_qdef_actions_rsp_t);
MC_RMAC_CB(mc_enumerate_cb_t, mc_enumerate_rsp_t);
MC_RMAC_CB(mc_query_cb_t, mc_query_rsp_t);
MC_RMAC_CB(mc_class_query_1_cb_t, mc_class_query_rsp_1_t);
MC_RMAC_CB(mc_define_rsrc_cb_t, mc_define_rsrc_rsp_t);
MC_RMAC_CB(mc_undefine_rsrc_cb_t, mc_undefine_rsrc_rsp_t);
MC_RMAC_CB(mc_class_action_2_cb_t, mc_class_action_rsp_2_t);
MC_RMAC_CB(mc_action_cb_t, mc_action_rsp_t);
MC_RMAC_CB(mc_rsrc_hndl_cb_t, mc_rsrc_hndl_rsp_t);
MC_RMAC_CB(mc_class_name_cb_t, mc_class_name_rsp_t);
MC_RMAC_CB(mc_set_cb_t, mc_set_rsp_t);
MC_RMAC_CB(mc_class_set_1_cb_t, mc_class_set_rsp_1_t);
#undef MC_RMAC_CB
typedef void mc_completion_cb_t(mc_sess_hndl_t session, int errorCode, void* cookie);

#ifdef __cplusplus
}
#endif

#endif
