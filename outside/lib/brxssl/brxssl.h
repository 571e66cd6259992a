// The event console's security toolkit stand-in ("brx%dssl"): secure
// environments and secure sockets over OpenSSL, reached through 20 C entry
// points found by name. An environment holds the settings (key store, its
// password or stash file, key label, session type, FIPS mode, cipher
// specifications) and, once initialised, an OpenSSL context; a secure socket
// is one TLS session on a connected descriptor. Every call returns 0 or a
// BRX_* code; brx_strerror names a code.
//
// Key store: a PEM file of certificates, optionally with private keys
// (encrypted under the key store password). Every certificate in it is a
// trust anchor for the partner's chain. The own certificate is the first one
// with its key in the store or, with a key label, the one whose subject
// common name is the label. A stash file holds the password on its first line.
#pragma once

#define BRX_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

typedef void* brx_handle;

// Return codes.
#define BRX_OK 0
#define BRX_INVALID_HANDLE 1
#define BRX_INVALID_STATE 3
#define BRX_ATTRIBUTE_INVALID_ID 4
#define BRX_ATTRIBUTE_INVALID_VALUE 5
#define BRX_NOT_SUPPORTED 6
#define BRX_KEYSTORE_OPEN_FAILED 202
#define BRX_KEYSTORE_BAD_PASSWORD 203
#define BRX_KEYSTORE_NO_KEY 205
#define BRX_FIPS_INIT_FAILED 207
#define BRX_NO_CIPHERS 210
#define BRX_HANDSHAKE_FAILED 410
#define BRX_CERT_VALIDATION_FAILED 414
#define BRX_SOCKET_CLOSED 420
#define BRX_IO_ERROR 406
#define BRX_WOULD_BLOCK 502

// Buffer attributes.
#define BRX_KEYRING_FILE 201
#define BRX_KEYRING_PW 202
#define BRX_KEYRING_LABEL 203
#define BRX_KEYRING_STASH_FILE 204
#define BRX_V2_CIPHER_SPECS 205
#define BRX_V3_CIPHER_SPECS 206
#define BRX_CONNECT_SEC_TYPE_SID 212
#define BRX_FIPS_CIPHER_SPECS 218
// Numeric attributes.
#define BRX_FD 300
// Enum attributes and their values.
#define BRX_SESSION_TYPE 402
#define BRX_CLIENT_SESSION 507
#define BRX_SERVER_SESSION 508
#define BRX_SERVER_SESSION_WITH_CL_AUTH 509
#define BRX_CONNECT_SEC_TYPE 405
#define BRX_CONNECT_SSLV2 514
#define BRX_CONNECT_SSLV3 515
#define BRX_CONNECT_TLSV1 520
#define BRX_FIPS_MODE 415
#define BRX_FIPS_MODE_ON 544
#define BRX_FIPS_MODE_OFF 545
#define BRX_PROTOCOL_TLSV1 420
#define BRX_PROTOCOL_TLSV1_ON 573
// Certificate information of the partner (brx_attribute_get_cert_info).
#define BRX_PARTNER_CERT_INFO 700
#define BRX_CERT_COMMON_NAME 610
#define BRX_CERT_DNS_NAME 611
#define BRX_CERT_IP_ADDRESS 612

typedef struct {
  int cert_data_id;
  char* cert_data_p;  // NUL-terminated text
  int cert_data_l;
} brx_cert_data_elem;

BRX_EXPORT int brx_environment_open(brx_handle* env);
BRX_EXPORT int brx_environment_init(brx_handle env);
BRX_EXPORT int brx_environment_close(brx_handle* env);
// Looks up the key store certificate of a label (its subject common name)
// and hands out its subject text ("/CN=..."), malloc'd for the caller to
// free; BRX_ATTRIBUTE_INVALID_VALUE when no certificate has the label,
// BRX_NOT_SUPPORTED before init.
BRX_EXPORT int brx_get_cert_by_label(brx_handle env, const char* label, char** subject);
BRX_EXPORT int brx_attribute_set_buffer(brx_handle h, int id, const char* buf, int len);
// Points *buf at the handle's buffer (valid while the handle and the setting live).
BRX_EXPORT int brx_attribute_get_buffer(brx_handle h, int id, const char** buf, int* len);
BRX_EXPORT int brx_attribute_get_data(brx_handle h, int id, void** data);
BRX_EXPORT int brx_attribute_set_numeric_value(brx_handle h, int id, int value);
BRX_EXPORT int brx_attribute_get_numeric_value(brx_handle h, int id, int* value);
BRX_EXPORT int brx_attribute_set_enum(brx_handle h, int id, int value);
BRX_EXPORT int brx_attribute_get_enum(brx_handle h, int id, int* value);
// The partner certificate's names: common names, DNS names and IP addresses
// (as text); the array lives until the secure socket is closed.
BRX_EXPORT int brx_attribute_get_cert_info(brx_handle soc, int id, const brx_cert_data_elem** elems,
                                           int* count);
BRX_EXPORT int brx_attribute_set_callback(brx_handle h, int id, void* callback);
BRX_EXPORT int brx_secure_soc_open(brx_handle env, brx_handle* soc);
// Runs the handshake on the descriptor set as BRX_FD.
BRX_EXPORT int brx_secure_soc_init(brx_handle soc);
BRX_EXPORT int brx_secure_soc_close(brx_handle* soc);
BRX_EXPORT int brx_secure_soc_read(brx_handle soc, char* buf, int len, int* read);
BRX_EXPORT int brx_secure_soc_write(brx_handle soc, const char* buf, int len, int* written);
BRX_EXPORT int brx_secure_soc_misc(brx_handle soc, int id);
BRX_EXPORT const char* brx_strerror(int code);

#ifdef __cplusplus
}
#endif
