// The entry points as functions, for the code of a module and for tests
// that link a module's code directly.
#pragma once

#include "mpm_entry.h"

// MPM_EXPORT gives each function C linkage and default visibility. Both matter to loadModule:
// dlsym looks for the plain, unmangled name, and a symbol hidden by the build's visibility setting
// would not be found.
MPM_EXPORT void mpm_init(void);
// With C linkage the parameters are no part of the symbol name. A module built with an older
// argument list therefore still loads, and the mismatch shows only when the function is called.
MPM_EXPORT int mpm_start(uint32_t* min, uint32_t flags, mpm_token_t* svc);
MPM_EXPORT int mpm_end(uint32_t* min, uint32_t flags, mpm_token_t svc);
MPM_EXPORT int mpm_cleanup(uint32_t* min, uint32_t flags, mpm_token_t token);
MPM_EXPORT int mpm_login_as_service(uint32_t* min, const char* service, mpm_token_t svc);
MPM_EXPORT int mpm_login_as_user(uint32_t* min, sec_buffer_t identity, void* authenticator, uint32_t flags, mpm_token_t svc);
// A module may leave this out: the declaration alone creates no symbol, and loadModule then leaves
// the pointer null instead of refusing the file.
MPM_EXPORT int mpm_login_as_client(uint32_t* min, void* unused, mpm_token_t svc);
MPM_EXPORT int mpm_renew_identity(uint32_t* min, mpm_token_t svc, int32_t* lifetime);
MPM_EXPORT int mpm_release_identity(uint32_t* min, void* pointer);
MPM_EXPORT int mpm_release_buffer(uint32_t* min, sec_buffer_t buffer);
MPM_EXPORT int mpm_set_ctx_attribute(uint32_t* min, mpm_token_t svc, int32_t attribute, void* data, mpm_token_t* ctx);
// On MPM_S_CONTINUE the buffer in out has to reach the peer before the exchange can go on.
MPM_EXPORT int mpm_start_sec_context(uint32_t* min, mpm_token_t svc, const char* target_name, const char* target_host, uint32_t flags, mpm_token_t* ctx, sec_buffer_t out);
MPM_EXPORT int mpm_receive_sec_context(uint32_t* min, mpm_token_t svc, sec_buffer_t in, mpm_token_t* ctx, sec_buffer_t out, uint32_t* delegation);
MPM_EXPORT int mpm_complete_sec_context(uint32_t* min, sec_buffer_t in, mpm_token_t ctx, sec_buffer_t out);
// Takes the context by value, so the caller must drop its own copy of the handle.
MPM_EXPORT int mpm_end_context(uint32_t* min, mpm_token_t ctx);
MPM_EXPORT int mpm_get_ctx_flags(uint32_t* min, mpm_token_t ctx, uint32_t* flags);
MPM_EXPORT int mpm_get_ctx_lifetime(uint32_t* min, mpm_token_t ctx, int32_t* lifetime);
MPM_EXPORT int mpm_get_client_id(uint32_t* min, mpm_token_t ctx, int32_t* length, void* buffer);
MPM_EXPORT int mpm_get_client_name(uint32_t* min, mpm_token_t ctx, int32_t* length, char* buffer);
MPM_EXPORT int mpm_create_id_context(uint32_t* min, uint32_t kind, void* input, mpm_token_t* idctx);
MPM_EXPORT int mpm_user_valid(uint32_t* min, mpm_token_t idctx, const char* local_user);
MPM_EXPORT int mpm_get_mapped_name(uint32_t* min, mpm_token_t ctx, int32_t* length, char* buffer);
MPM_EXPORT int mpm_prepare_data(uint32_t* min, mpm_token_t ctx, uint32_t protection, sec_buffer_t in, sec_buffer_t out);
MPM_EXPORT int mpm_process_data(uint32_t* min, mpm_token_t ctx, sec_buffer_t in, sec_buffer_t out);
MPM_EXPORT int mpm_sign_data_v(uint32_t* min, mpm_token_t ctx, int32_t count, struct iovec* vector, sec_buffer_t signature);
MPM_EXPORT int mpm_verify_data_v(uint32_t* min, mpm_token_t ctx, sec_buffer_t signature, int32_t count, struct iovec* vector);
// This and mpm_get_my_id are optional for the loader too.
MPM_EXPORT int mpm_get_error_msg(uint32_t* min, ...);
MPM_EXPORT int mpm_get_my_id(uint32_t* min, ...);
