// Opens a mechanism module by file name and finds its entry points by name,
// as the security library does. Tests and tools are its users.
#pragma once

#include <string>

#include "mpm_entry.h"

namespace mpm {

struct Module {
  void* handle = nullptr;
  mpm_init_fn init = nullptr;
  mpm_start_fn start = nullptr;
  mpm_end_fn end = nullptr;
  mpm_cleanup_fn cleanup = nullptr;
  mpm_login_as_service_fn login_as_service = nullptr;
  mpm_login_as_user_fn login_as_user = nullptr;
  mpm_renew_identity_fn renew_identity = nullptr;
  mpm_release_identity_fn release_identity = nullptr;
  mpm_release_buffer_fn release_buffer = nullptr;
  mpm_set_ctx_attribute_fn set_ctx_attribute = nullptr;
  mpm_start_sec_context_fn start_sec_context = nullptr;
  mpm_receive_sec_context_fn receive_sec_context = nullptr;
  mpm_complete_sec_context_fn complete_sec_context = nullptr;
  mpm_end_context_fn end_context = nullptr;
  mpm_get_ctx_flags_fn get_ctx_flags = nullptr;
  mpm_get_ctx_lifetime_fn get_ctx_lifetime = nullptr;
  mpm_get_client_id_fn get_client_id = nullptr;
  mpm_get_client_name_fn get_client_name = nullptr;
  mpm_create_id_context_fn create_id_context = nullptr;
  mpm_user_valid_fn user_valid = nullptr;
  mpm_get_mapped_name_fn get_mapped_name = nullptr;
  mpm_prepare_data_fn prepare_data = nullptr;
  mpm_process_data_fn process_data = nullptr;
  mpm_sign_data_v_fn sign_data_v = nullptr;
  mpm_verify_data_v_fn verify_data_v = nullptr;
  // Present in some modules only.
  mpm_login_as_client_fn login_as_client = nullptr;
  mpm_get_error_msg_fn get_error_msg = nullptr;
  mpm_get_my_id_fn get_my_id = nullptr;
};

// Opens the file and resolves every entry point. A file that cannot be
// opened or lacks one of the entry points every module has is refused:
// false, with the reason in *why and nothing left open.
bool loadModule(const std::string& path, Module* module, std::string* why);
void unloadModule(Module* module);

}  // namespace mpm
