// Host services helpers (libqz_hasvcs.so): the extended cluster key file,
// platform probes, and the first version of the cluster utilities'
// interface-list calls.
//
// The key file holds typed keys in their marshalled form, each tagged with a
// version (node number, iterator). A reader sees either the old or the new
// file whole: the writer replaces it by renaming a synced temporary file.
#pragma once

#include <stdint.h>

#include "qz_cu_net.h"
#include "qz_sec.h"

#define QZ_HASVCS_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

typedef struct cu_ext_key_ver {
  uint32_t nodenum;
  uint32_t iterator;
} cu_ext_key_ver_t;

typedef struct cu_ext_key {
  sec_key_desc key;          // valid once unmarshaled is 1
  sec_buffer_desc marsh_buf; // the marshalled key
  cu_ext_key_ver_t ext_ver;
  int unmarshaled;
} cu_ext_key_t;

// Results of the key file calls.
enum {
  CU_EXTKEY_OK = 0,
  CU_EXTKEY_BADARG = 1,
  CU_EXTKEY_NOMEM = 2,
  CU_EXTKEY_NOCLUSTER = 3,
  CU_EXTKEY_OPEN = 11,
  CU_EXTKEY_WRITE = 12,
  CU_EXTKEY_CLOSE = 13,
  CU_EXTKEY_RENAME = 14,
  CU_EXTKEY_BADMAGIC = 15,
  CU_EXTKEY_SHORT = 16,
  CU_EXTKEY_UNMARSHAL = 17
};

// Writes count entries (their versions and marshalled keys) to the file, or
// to "/var/qz/<cluster>/cfg/qz_cssk.kf" for a null name.
QZ_HASVCS_EXPORT int cu_write_ext_key_file_1(const char* fname, const cu_ext_key_t* keys, int count);
// Reads the file (default name as above) into a new array (null for none)
// of *count entries, each marshalled only. Each entry is released with
// cu_free_ext_key_1, then the array with free.
QZ_HASVCS_EXPORT int cu_read_ext_key_file_1(const char* fname, cu_ext_key_t** keys, int* count);
// Unmarshals the entry's key: 0, 1 (null entry or a refused form), 2 (no
// memory) or 17.
QZ_HASVCS_EXPORT int cu_unmarshal_ext_key_1(cu_ext_key_t* key);
// Releases the entry's marshalled bytes and, once unmarshalled, its key.
QZ_HASVCS_EXPORT void cu_free_ext_key_1(cu_ext_key_t* key);
// Orders two versions: node numbers first, then iterators; differences in
// 32 bits, 0 for the same version.
QZ_HASVCS_EXPORT int cu_cmp_ext_key_ver_1(cu_ext_key_ver_t v1, cu_ext_key_ver_t v2);

// Platform probes: 1 yes, 0 no.
QZ_HASVCS_EXPORT uint32_t cu_is_running_on_an_kron_1(void);
QZ_HASVCS_EXPORT uint32_t cu_is_running_on_an_qvo_1(void);
QZ_HASVCS_EXPORT uint32_t cu_is_running_on_an_kron_or_qvo_1(void);
QZ_HASVCS_EXPORT uint32_t cu_is_running_on_an_mm_zelm_1(void);
QZ_HASVCS_EXPORT extern char diag_cu_is_running_on_an_mm_zelm[256];

// Each forwards to its _2 counterpart of the cluster utilities.
QZ_HASVCS_EXPORT int cu_ifs_getaddrs_1(ifs_info_array_t** iap, int selopts);
QZ_HASVCS_EXPORT void cu_ifs_free_1(ifs_info_array_t* iap);
QZ_HASVCS_EXPORT int cu_ifs_compare_1(const ifs_info_array_t* iap1, const ifs_info_array_t* iap2, int cmp_options);
QZ_HASVCS_EXPORT int cu_ifs_search_by_name_addr_1(const ifs_info_array_t* iap, const char* ifname,
                                                  const cu_ifs_addr_t* addr);
QZ_HASVCS_EXPORT int cu_ifs_get_actual_ifname_1(const char* ifname, const cu_ifs_addr_t* addr, char* curifname);

#ifdef __cplusplus
}
#endif
