// Chained hash tables keyed by one or two 32-bit words or by an IPv6
// address, and the counted allocator and string helpers of the topology
// client's utility module. A table does not own the items it stores; every
// block of the module is obtained and released through cpp_malloc/ccst_free,
// which keep memchunks = blocks obtained minus blocks released.
#pragma once

#include <stdint.h>

extern "C" {
#pragma GCC visibility push(default)

typedef struct {
  uint32_t uint_elem[4];
} H_IPv6_key_t;

typedef enum { H_KT_LONG = 1, H_KT_LONG2 = 2, H_KT_IPv6 = 3 } H_obj_keyType;

typedef struct H_obj_str {
  union {
    struct {
      uint32_t key;
      uint32_t key2;
    } k1k2;
    H_IPv6_key_t key_IPv6;
  } ku;
  void* pointer;
  struct H_obj_str* next;
  struct H_obj_str* prev;
  H_obj_keyType keyType;
} Hobj;

typedef struct H_table_str {
  Hobj** table;
  char* name;
  int size;
  int entries;
} H_table_str;

typedef struct {
  int bucket;
  Hobj* obj;
} H_cursor_str;

extern int memchunks;

// Bucket count: the argument raised to the next number with no divisor below
// its square root (so squares of primes pass); below 5 unchanged.
int prime(int n);
int IndexHash(const char* s);

// A new table with its own copy of name; sizes of 256 or less become 257.
H_table_str* Hash_init(const char* name, int size);
void* Hash_search(uint32_t key, H_table_str* t);
void* Hash_search2(uint32_t key, uint32_t key2, H_table_str* t);
void* Hash_search_IPv6(const H_IPv6_key_t* key, H_table_str* t);
// Insert or replace; returns the item replaced, or none.
void* Hash_insert(uint32_t key, H_table_str* t, void* item);
void* Hash_insert2(uint32_t key, uint32_t key2, H_table_str* t, void* item);
void* Hash_insert_IPv6(const H_IPv6_key_t* key, H_table_str* t, void* item);
// Remove; returns the item removed, or none.
void* Hash_delete(uint32_t key, H_table_str* t);
void* Hash_delete2(uint32_t key, uint32_t key2, H_table_str* t);
void* Hash_delete_IPv6(const H_IPv6_key_t* key, H_table_str* t);
// Found: the entry goes out, result bucket + 1. Not found: the chain's last
// entry (or none) goes out, result -(bucket + 1).
int FindHashLoc(uint32_t key, H_table_str* t, Hobj** out);
int FindHashLoc2(uint32_t key, uint32_t key2, H_table_str* t, Hobj** out);
int FindHashLoc_IPv6(const H_IPv6_key_t* key, H_table_str* t, Hobj** out);
void Hash_free(H_table_str* t);
void Hash_clean(H_table_str* t);
int Hash_entries(H_table_str* t);
void* Hash_first(H_table_str* t, H_cursor_str* c);
void* Hash_next(H_table_str* t, H_cursor_str* c);
int Hash_table_call(H_table_str* t, int (*fn)(void*));
int Hash_dump_table(H_table_str* t, int (*fn)(void*));
int Hash_dump_string(void* item);

void cpp_malloc(void** p, int length, const char* caller);
void ccst_free(void* p);
void my_free(void* p);
char* copy_string(const char* s);
char* remove_last_word(char* s, char delim);
char* remove_first_word(char* s, char delim);
char* make_2_strings(const char* a, const char* b);
int get_2_strings(const char* block, char** a, char** b);
void syntax_error(const char* s);

// Called for every block of the counted allocator; does nothing.
void nemb_pin_new_data(void* p, int size);

#pragma GCC visibility pop
}  // extern "C"
