// The entry points of a mechanism module, as the security library finds
// them by name in the module's file, and their argument lists.
//
// Handles are the module's own records, opaque to the caller; a module tells
// them apart by their first 32-bit word.
#pragma once

#include <stdint.h>
#include <sys/uio.h>

#include "mpm_types.h"

// Service, context and identity-context handles share this one pointer type, so the compiler
// accepts one kind where another is meant.
typedef void* mpm_token_t;

extern "C" {
// The loader casts bare dlsym addresses to these types and nothing checks the arguments at load
// time. Change a type here together with its declaration in mpm_entry_decl.h and the code of the
// modules, or calls pass wrong arguments with no diagnostic. This one returns nothing, so a caller
// cannot learn from it whether initialization worked.
typedef void (*mpm_init_fn)(void);
typedef int (*mpm_start_fn)(uint32_t* min, uint32_t flags, mpm_token_t* svc);
// The handle comes by value, so the module cannot clear the caller's variable, which still holds
// the old pointer afterwards.
typedef int (*mpm_end_fn)(uint32_t* min, uint32_t flags, mpm_token_t svc);
typedef int (*mpm_cleanup_fn)(uint32_t* min, uint32_t flags, mpm_token_t token);
typedef int (*mpm_login_as_service_fn)(uint32_t* min, const char* service, mpm_token_t svc);
typedef int (*mpm_login_as_user_fn)(uint32_t* min, sec_buffer_t identity, void* authenticator,
                                    uint32_t flags, mpm_token_t svc);
// Optional for the loader: test the pointer in Module for null before calling through it.
typedef int (*mpm_login_as_client_fn)(uint32_t* min, void* unused, mpm_token_t svc);
typedef int (*mpm_renew_identity_fn)(uint32_t* min, mpm_token_t svc, int32_t* lifetime);
typedef int (*mpm_release_identity_fn)(uint32_t* min, void* pointer);
typedef int (*mpm_release_buffer_fn)(uint32_t* min, sec_buffer_t buffer);
typedef int (*mpm_set_ctx_attribute_fn)(uint32_t* min, mpm_token_t svc, int32_t attribute, void* data,
                                        mpm_token_t* ctx);
typedef int (*mpm_start_sec_context_fn)(uint32_t* min, mpm_token_t svc, const char* target_name,
                                        const char* target_host, uint32_t flags, mpm_token_t* ctx,
                                        sec_buffer_t out);
// The context goes by pointer here, so the module can hand back a new one;
// mpm_complete_sec_context takes it by value and needs a context that already exists.
typedef int (*mpm_receive_sec_context_fn)(uint32_t* min, mpm_token_t svc, sec_buffer_t in, mpm_token_t* ctx,
                                          sec_buffer_t out, uint32_t* delegation);
typedef int (*mpm_complete_sec_context_fn)(uint32_t* min, sec_buffer_t in, mpm_token_t ctx, sec_buffer_t out);
typedef int (*mpm_end_context_fn)(uint32_t* min, mpm_token_t ctx);
typedef int (*mpm_get_ctx_flags_fn)(uint32_t* min, mpm_token_t ctx, uint32_t* flags);
typedef int (*mpm_get_ctx_lifetime_fn)(uint32_t* min, mpm_token_t ctx, int32_t* lifetime);
typedef int (*mpm_get_client_id_fn)(uint32_t* min, mpm_token_t ctx, int32_t* length, void* buffer);
typedef int (*mpm_get_client_name_fn)(uint32_t* min, mpm_token_t ctx, int32_t* length, char* buffer);
// The kind decides what input is taken to be. As input is a void pointer, a kind that does not fit
// it goes unnoticed by the compiler.
typedef int (*mpm_create_id_context_fn)(uint32_t* min, uint32_t kind, void* input, mpm_token_t* idctx);
typedef int (*mpm_user_valid_fn)(uint32_t* min, mpm_token_t idctx, const char* local_user);
typedef int (*mpm_get_mapped_name_fn)(uint32_t* min, mpm_token_t ctx, int32_t* length, char* buffer);
typedef int (*mpm_prepare_data_fn)(uint32_t* min, mpm_token_t ctx, uint32_t protection, sec_buffer_t in,
                                   sec_buffer_t out);
// There is no protection argument as in mpm_prepare_data, so the receiving side has to learn the
// type from the message or the context.
typedef int (*mpm_process_data_fn)(uint32_t* min, mpm_token_t ctx, sec_buffer_t in, sec_buffer_t out);
typedef int (*mpm_sign_data_v_fn)(uint32_t* min, mpm_token_t ctx, int32_t count, struct iovec* vector,
                                  sec_buffer_t signature);
// The signature comes before count and vector here but after them in mpm_sign_data_v.
typedef int (*mpm_verify_data_v_fn)(uint32_t* min, mpm_token_t ctx, sec_buffer_t signature, int32_t count,
                                    struct iovec* vector);
// Only the minor status is typed; the compiler checks none of the arguments after it.
typedef int (*mpm_get_error_msg_fn)(uint32_t* min, ...);
typedef int (*mpm_get_my_id_fn)(uint32_t* min, ...);
}

// Kinds of mpm_create_id_context.
enum { MPM_IDCTX_FROM_CONTEXT = 1, MPM_IDCTX_FROM_NETID = 2 };
