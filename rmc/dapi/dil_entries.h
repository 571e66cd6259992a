// Storing values into the new version's areas, with uniqueness checks on
// request (see dil_entries.cpp).
#pragma once

#include "dil_internal.h"

int dil_cache_string(dil_table* t, const char* s, uint32_t* off);
int dil_cache_key_token(dil_table* t, const char* token, uint32_t* off, bool check);
int dil_cache_mn_name(dil_table* t, const char* name, uint32_t* off);
int dil_cache_node_names(dil_table* t, const char* const* names, uint32_t count, uint32_t* list,
                         uint16_t* count_out, bool check, bool per_group);
int dil_cache_IP_addresses(dil_table* t, const unsigned char* addrs, uint32_t count, uint32_t* first,
                           uint16_t* count_out, bool check);
