// The first version of the interface-list calls, kept for older callers.
#include "qz_hasvcs.h"

extern "C" {

// Arguments and result pass through unchanged, so the result codes are those of the _2 call.
int cu_ifs_getaddrs_1(ifs_info_array_t** iap, int selopts) { return cu_ifs_getaddrs_2(iap, selopts); }

// Takes a list from cu_ifs_getaddrs_1, which comes from the matching _2 call.
void cu_ifs_free_1(ifs_info_array_t* iap) { cu_ifs_free_2(iap); }

int cu_ifs_compare_1(const ifs_info_array_t* iap1, const ifs_info_array_t* iap2, int cmp_options) {
  return cu_ifs_compare_2(iap1, iap2, cmp_options);
}

int cu_ifs_search_by_name_addr_1(const ifs_info_array_t* iap, const char* ifname, const cu_ifs_addr_t* addr) {
  return cu_ifs_search_by_name_addr_2(iap, ifname, addr);
}

// No size is passed for curifname.
int cu_ifs_get_actual_ifname_1(const char* ifname, const cu_ifs_addr_t* addr, char* curifname) {
  return cu_ifs_get_actual_ifname_2(ifname, addr, curifname);
}

}  // extern "C"
