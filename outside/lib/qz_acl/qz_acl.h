// Access control library stand-in (libqz_acl): keeps the identity handlers
// that mechanisms register (kind 1 compares a network identity with an
// access control entry's identity, kind 2 compares two identities) and
// checks an identity against a table of entries through them.
#pragma once

#define QZ_ACL_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

typedef int (*sec_acl_id_handler_t)(const char* first, const char* second);

// Keeps the handler of that kind (1 or 2) for the mnemonic; 4 otherwise.
QZ_ACL_EXPORT int sec__register_id_handler(int kind, const char* mnemonic, sec_acl_id_handler_t handler);

// The handler's answer for the two identities; 4 when none is registered.
QZ_ACL_EXPORT int sec_acl_compare_ids(int kind, const char* mnemonic, const char* first, const char* second);

// 0 when one of the count entries matches the network identity through the
// mnemonic's kind 1 handler, 31 when none does, 4 without a handler.
QZ_ACL_EXPORT int sec_acl_check_table(const char* mnemonic, const char* netid, const char* const* entries, int count);

#ifdef __cplusplus
}
#endif
