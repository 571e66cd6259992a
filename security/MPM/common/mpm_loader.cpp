/*
 * Turns a shared object into a filled Module table. loadModule opens the file and runs find once
 * for each name, and the first required name that is missing ends the search and undoes the load.
 * No entry point is called here, mpm_init included; that is left to the caller.
 */
#include "mpm_loader.h"

#include <dlfcn.h>

namespace mpm {

namespace {

// A missing optional name still counts as success and leaves *out null. The type F comes from the
// Module field, so name and field must be paired correctly by hand.
template <typename F>
bool find(void* h, const char* name, F* out, bool required, std::string* why) {
  *out = reinterpret_cast<F>(dlsym(h, name));
  if (*out == nullptr && required) {
    if (why != nullptr) *why = std::string("missing entry point ") + name;
    return false;
  }
  return true;
}

}  // namespace

// Overwrites *m without closing a module it may hold, so unload that one first.
bool loadModule(const std::string& path, Module* m, std::string* why) {
  *m = Module{};
  // RTLD_NOW makes an unresolved function fail here and not at its first call. RTLD_LOCAL keeps
  // the module's symbols out of the global scope, as both modules export the same names.
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (h == nullptr) {
    if (why != nullptr) *why = dlerror();
    return false;
  }
  // The chain stops at the first failure, so *why names the first missing entry point only.
  bool ok = find(h, "mpm_init", &m->init, true, why) && find(h, "mpm_start", &m->start, true, why) &&
            find(h, "mpm_end", &m->end, true, why) && find(h, "mpm_cleanup", &m->cleanup, true, why) &&
            find(h, "mpm_login_as_service", &m->login_as_service, true, why) &&
            find(h, "mpm_login_as_user", &m->login_as_user, true, why) &&
            find(h, "mpm_renew_identity", &m->renew_identity, true, why) &&
            find(h, "mpm_release_identity", &m->release_identity, true, why) &&
            find(h, "mpm_release_buffer", &m->release_buffer, true, why) &&
            find(h, "mpm_set_ctx_attribute", &m->set_ctx_attribute, true, why) &&
            find(h, "mpm_start_sec_context", &m->start_sec_context, true, why) &&
            find(h, "mpm_receive_sec_context", &m->receive_sec_context, true, why) &&
            find(h, "mpm_complete_sec_context", &m->complete_sec_context, true, why) &&
            find(h, "mpm_end_context", &m->end_context, true, why) &&
            find(h, "mpm_get_ctx_flags", &m->get_ctx_flags, true, why) &&
            find(h, "mpm_get_ctx_lifetime", &m->get_ctx_lifetime, true, why) &&
            find(h, "mpm_get_client_id", &m->get_client_id, true, why) &&
            find(h, "mpm_get_client_name", &m->get_client_name, true, why) &&
            find(h, "mpm_create_id_context", &m->create_id_context, true, why) &&
            find(h, "mpm_user_valid", &m->user_valid, true, why) &&
            find(h, "mpm_get_mapped_name", &m->get_mapped_name, true, why) &&
            find(h, "mpm_prepare_data", &m->prepare_data, true, why) &&
            find(h, "mpm_process_data", &m->process_data, true, why) &&
            find(h, "mpm_sign_data_v", &m->sign_data_v, true, why) &&
            find(h, "mpm_verify_data_v", &m->verify_data_v, true, why) &&
            find(h, "mpm_login_as_client", &m->login_as_client, false, why) &&
            find(h, "mpm_get_error_msg", &m->get_error_msg, false, why) &&
            find(h, "mpm_get_my_id", &m->get_my_id, false, why);
  if (!ok) {
    // After dlclose the addresses found so far may point to unmapped code, hence the cleared
    // table.
    dlclose(h);
    *m = Module{};
    return false;
  }
  m->handle = h;
  return true;
}

// Clearing the table makes a second call skip dlclose.
void unloadModule(Module* m) {
  if (m->handle != nullptr) dlclose(m->handle);
  *m = Module{};
}

}  // namespace mpm
