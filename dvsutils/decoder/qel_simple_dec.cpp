/*
 * Turns a stream of 32-bit words into integers, lists, intervals and texts. Each reader goes
 * through qel_decInt or checks qel::streamLeft itself, so the shared state is the stream's
 * position, and calls must come in the order in which the operands were written. The four array
 * readers differ in tuple width alone and share decTuples. Lists and texts are handed over to the
 * caller, except in qel_decQuery, which frees its own.
 */
#include "decoder/qel_simple_dec.h"

#include <stdio.h>
#include <string.h>

#include "byte_order.h"
#include "util/qel_memory.h"

namespace {

inline int32_t wordAt(const char* p, int32_t status) {
  qel_endian e;
  // The copy through the union allows a word at an unaligned address.
  memcpy(e.s, p, 4);
  if ((status & QEL_STREAM_SWAP) != 0) e.i = static_cast<int32_t>(plat::swap32(static_cast<uint32_t>(e.i)));
  return e.i;
}

int32_t* newList(int64_t n) {
  // One byte is requested for an empty list, so the caller gets a real block to free even when n
  // is 0.
  return static_cast<int32_t*>(qel::mallocOrDie(n > 0 ? static_cast<size_t>(n) * sizeof(int32_t) : 1));
}

// Reads a count and n tuples of t words into the t lists.
int32_t decTuples(InputStream* is, int t, int32_t** lists[]) {
  int32_t n = qel_decInt(is);
  // The product is taken in 64 bits, so a huge count cannot wrap and pass: with 20 bytes left, n =
  // 2 and t = 2 needs 16 and passes, n = 3 needs 24 and fails.
  bool ok = n >= 0 && static_cast<int64_t>(n) * t * 4 <= qel::streamLeft(is);
  for (int j = 0; j < t; ++j) {
    int32_t* l = newList(ok ? n : 0);
    // A null entry in lists means the caller does not want that column; its words are still read
    // below to keep the position right.
    if (lists[j] != nullptr) *lists[j] = l;
    else qel_free(l);
  }
  if (!ok) return -1;
  for (int32_t k = 0; k < n; ++k)
    for (int j = 0; j < t; ++j) {
      int32_t w = qel_decInt(is);
      if (lists[j] != nullptr) (*lists[j])[k] = w;
    }
  return n;
}

}  // namespace

extern "C" {

int32_t qel_decInt(InputStream* is) {
  if (qel::streamLeft(is) < 4) {
    // The test keeps a position already beyond eof from being moved back.
    if (is->input < is->eof) is->input = is->eof;
    return 0;
  }
  int32_t w = wordAt(is->input, is->status);
  is->input += 4;
  return w;
}

int32_t qel_decIntA(const InputStream* is, int32_t offset) {
  // The size test comes first, so the subtraction gives a limit of 0 or more: 12 bytes of data
  // allow offsets 0 to 8.
  if (is == nullptr || offset < 0 || is->eof - is->start < 4 || offset > (is->eof - is->start) - 4) return 0;
  return wordAt(is->start + offset, is->status);
}

void qel_dec2Ints(InputStream* is, int32_t* int1, int32_t* int2) {
  *int1 = qel_decInt(is);
  *int2 = qel_decInt(is);
}

void qel_dec3Ints(InputStream* is, int32_t* int1, int32_t* int2, int32_t* int3) {
  qel_dec2Ints(is, int1, int2);
  *int3 = qel_decInt(is);
}

void qel_dec4Ints(InputStream* is, int32_t* int1, int32_t* int2, int32_t* int3, int32_t* int4) {
  qel_dec3Ints(is, int1, int2, int3);
  *int4 = qel_decInt(is);
}

int32_t qel_decIntArray(InputStream* is, int32_t** array) {
  int32_t** l[] = {array};
  return decTuples(is, 1, l);
}

int32_t qel_dec2IntArray(InputStream* is, int32_t** array1, int32_t** array2) {
  int32_t** l[] = {array1, array2};
  return decTuples(is, 2, l);
}

int32_t qel_dec3IntArray(InputStream* is, int32_t** array1, int32_t** array2, int32_t** array3) {
  int32_t** l[] = {array1, array2, array3};
  return decTuples(is, 3, l);
}

int32_t qel_dec4IntArray(InputStream* is, int32_t** array1, int32_t** array2, int32_t** array3, int32_t** array4) {
  int32_t** l[] = {array1, array2, array3, array4};
  return decTuples(is, 4, l);
}

void qel_decInterval(InputStream* is, qel_SVP* svp) {
  for (int32_t& w : svp->arr) w = qel_decInt(is);
}

char* qel_decCharConstant(InputStream* is, int32_t len) {
  if (len <= 0) return nullptr;
  int64_t step = (static_cast<int64_t>(len) + 3) / 4 * 4;
  // Tested without the padding: len 5 has step 8 but is accepted with 5 to 7 bytes left. On
  // failure the position stays where it was.
  if (len > qel::streamLeft(is)) return nullptr;
  auto* text = static_cast<char*>(qel::mallocOrDie(static_cast<size_t>(len) + 1));
  memcpy(text, is->input, static_cast<size_t>(len));
  text[len] = 0;
  // The pad of the last constant may be missing at the end of the data.
  is->input += step <= qel::streamLeft(is) ? step : qel::streamLeft(is);
  return text;
}

char* qel_decInlineString(InputStream* is) { return qel_decCharConstant(is, qel_decInt(is)); }

void qel_decQuery(InputStream* is) {
  int32_t length, table, scope, rows;
  qel_dec4Ints(is, &length, &table, &scope, &rows);
  int32_t *ids = nullptr, *quals = nullptr, *vars = nullptr;
  // After a malformed pair list the position cannot be relied on, so the second list is not tried
  // and vars stays null.
  if (qel_dec2IntArray(is, &ids, &quals) >= 0) qel_decIntArray(is, &vars);
  qel_free(ids);
  qel_free(quals);
  qel_free(vars);
}

void qel_encTraceString(void* /*dummy*/, OutputStream* os, const char* str) {
  if (str == nullptr || *str == 0) return;
  if (os == nullptr) {
    printf("%s", str);
    return;
  }
  int32_t n = static_cast<int32_t>(strlen(str));
  // May move the buffer, so os->input is read again afterwards. The terminating zero is not
  // copied.
  qel_testStream(os, n);
  memcpy(os->input, str, static_cast<size_t>(n));
  os->input += n;
}

}  // extern "C"
