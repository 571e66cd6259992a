/* Calls the codec the way the Java bridge does: only through the function
   table whose address comes from the "-D<name>=<address>" option text. A
   plain C program linked with libengcodec.so; exits non-zero on a failure. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "decoder/qel_apitb.h"
#include "decoder/qel_event.h"
#include "decoder/qel_state.h"
#include "decoder/qel_table.h"

static int failures = 0;
#define CHECK(c)                                                   \
  do {                                                             \
    if (!(c)) {                                                    \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #c); \
      ++failures;                                                  \
    }                                                              \
  } while (0)

static const char* noEvent(void) { return "next-event"; }

/* A host-order response vector: header, a dictionary ("", "grp") and one
   table of 2 fixed columns (0x10 number, 0x13 string) and 1 row. */
static size_t buildVector(uint32_t* w) {
  size_t n = 0, i;
  w[n++] = 0x12345678;
  w[n++] = 1;
  w[n++] = 0; /* total length */
  w[n++] = (2u << 16) | 1;
  w[n++] = 72;
  memcpy(&w[n], "QELDVECT", 8);
  n += 2;
  w[n++] = 0;
  w[n++] = 7;
  w[n++] = 1;
  memcpy(&w[n++], "ENUS", 4);
  for (i = 0; i < 11; ++i) w[n++] = 0; /* flags .. end of header */
  /* dictionary: 2 strings, pairs (0,0) and (1,3), texts "\0grp\0" padded */
  w[n++] = 4 * 9;
  w[n++] = 2u << 16 | 1;
  w[n++] = 2;
  w[n++] = 0;
  w[n++] = 0;
  w[n++] = 1;
  w[n++] = 3;
  memcpy(&w[n], "\0grp\0\0\0\0", 8);
  n += 2;
  /* table */
  w[n++] = 4 * 15;
  w[n++] = 3u << 16 | 1;
  w[n++] = 16;
  w[n++] = 5; /* table id */
  w[n++] = 0;
  w[n++] = 1; /* rows */
  w[n++] = 2;
  w[n++] = 0x10;
  w[n++] = 0;
  w[n++] = 0x13;
  w[n++] = 0;
  w[n++] = 0; /* no variable columns */
  w[n++] = 255;
  w[n++] = 1;
  w[n++] = 0; /* padding word inside the body */
  w[2] = (uint32_t)(4 * n);
  return 4 * n;
}

typedef void* (*alloc_stream_fn)(const char*, int32_t);
typedef CompleteStream* (*preprocess_fn)(char*, int32_t, void*);
typedef Cursor* (*create_cursor_fn)(CompleteStream*);
typedef TableDesc* (*get_desc_fn)(const CompleteStream*, int32_t);
typedef int32_t (*count_fn)(const Cursor*);
typedef char** (*alloc_col_fn)(Cursor*, int32_t*, int32_t);
typedef void (*delete_col_fn)(char**, int32_t);
typedef void (*delete_fn)(void*);
typedef int32_t (*next_row_fn)(Cursor*);
typedef int32_t (*observed_fn)(int32_t, int32_t, int32_t, int32_t, int32_t, qel_state_status_t*,
                               qel_state_status_t*);
typedef const char* (*event_fn)(void);

int main(void) {
  const char* name = "com.vantor.tova.qelapi.ptr";
  char option[QEL_API_OPTION_SIZE(26)];
  uint32_t words[256];
  CHECK(getQELFunctionTablePtrOption(name, option, noEvent) == option);
  CHECK(strncmp(option, "-Dcom.vantor.tova.qelapi.ptr=", 29) == 0);
  /* The bridge's side: the property's value as a base-10 number. */
  long address = strtol(option + 29, NULL, 10);
  void (**slot)(void) = (void (**)(void))(intptr_t)address;
  CHECK((void*)slot == (void*)cvQELFunctionTablePtr);

  size_t len = buildVector(words);
  InputStream* copy = ((alloc_stream_fn)slot[23])((const char*)words, (int32_t)len);
  CompleteStream* cs = ((preprocess_fn)slot[24])(copy->start, (int32_t)len, NULL);
  CHECK(cs != NULL);
  if (cs != NULL) {
    Cursor* cr = ((create_cursor_fn)slot[3])(cs);
    cr->tds = ((get_desc_fn)slot[6])(cs, 0);
    CHECK(cr->tds != NULL && cr->tds->table_id == 5 && cr->tds->nr_rows == 1);
    CHECK(((count_fn)slot[7])(cr) == 2);
    CHECK(((count_fn)slot[14])(cr) == 0);
    CHECK(((count_fn)slot[8])(cr) == 1);
    int32_t n = 0;
    char** cols = ((alloc_col_fn)slot[1])(cr, &n, 0);
    CHECK(n == 2 && cols != NULL && strcmp(cols[0], "ff") == 0 && strcmp(cols[1], "grp") == 0);
    ((delete_col_fn)slot[2])(cols, n);
    CHECK(((next_row_fn)slot[4])(cr) == 0);
    ((delete_fn)slot[5])(cr);
    ((delete_fn)slot[26])(cs);
  }
  ((delete_fn)slot[27])(copy);

  qel_state_status_t obs, op;
  CHECK(((observed_fn)slot[31])(512, 2, 256, 0, 16, &obs, &op) == 0);
  CHECK(strcmp(op.string, "StopReqNotWinning") == 0);
  CHECK(strcmp(((event_fn)slot[34])(), "next-event") == 0);
  CHECK(slot[16] == (void (*)(void))qel_evt_createTableRow);
  if (failures == 0) puts("qel_api_tb: all checks passed");
  return failures == 0 ? 0 : 1;
}
