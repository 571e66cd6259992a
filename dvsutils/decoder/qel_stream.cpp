/*
 * Manages growable byte streams, the file descriptors they are sent to, and the CompleteStream
 * that bundles an output stream with its dictionaries and text buffer. A stream is described by
 * start, input (the position), eof (the end of its data) and maxSize (the capacity). Writers call
 * qel_testStream for room, copy to input and advance it, and qel_sendStream then writes the bytes
 * from start to input. Growing can move the buffer, so pointers into it must be taken again after
 * a call that may grow.
 */
#include "decoder/qel_stream.h"

#include <stdlib.h>
#include <string.h>

#include <initializer_list>

#include "util/qel_catalog.h"
#include "util/qel_codepage.h"
#include "util/qel_memory.h"
#include "decoder/qel_table.h"

extern "C" {

// With len 0 or less there is no buffer yet; the first qel_testStream provides one. Fields not set
// here, such as extIs and debug, are read later, so the code counts on mallocOrDie handing out
// zeroed memory.
InputStream* qel_createStream(int32_t len) {
  auto* s = static_cast<InputStream*>(qel::mallocOrDie(sizeof(InputStream)));
  if (len > 0) {
    s->start = static_cast<char*>(qel::mallocOrDie(static_cast<size_t>(len)));
    s->input = s->start;
    s->eof = s->start + len;
    s->maxSize = len;
  }
  return s;
}

// Takes over the buffer without copying it, so the caller must not free it and it must come from
// an allocator that qel_free and realloc can deal with.
InputStream* qel_createStreamFromBuffer(char* buffer, int32_t len) {
  InputStream* s = qel_createStream(0);
  if (len <= 0) {
    // Ownership follows maxSize > 0: an empty stream keeps no buffer.
    qel_free(buffer);
    return s;
  }
  s->start = buffer;
  s->input = buffer;
  s->eof = buffer + len;
  s->maxSize = len;
  return s;
}

void qel_deleteStream(InputStream* stream) {
  // Nested streams form a chain; walk it instead of recursing.
  while (stream != nullptr) {
    // Fetched first, because the stream that holds it is freed two lines below.
    InputStream* nested = stream->extIs;
    // A capacity of 0 or less means that the stream does not own its buffer.
    if (stream->maxSize > 0) qel_free(stream->start);
    qel_free(stream);
    stream = nested;
  }
}

}  // extern "C"

namespace {

constexpr int32_t kGrowStep = 1024;

// Grows an owning stream so that need bytes fit from its first byte: by the
// overshoot rounded down to the step plus one step, and at least by the
// present capacity, so that a stream written piece by piece costs linear time.
void grow(InputStream* s, int64_t need, int32_t len) {
  int64_t over = need - s->maxSize;
  // Always more than the overshoot, so a byte stays spare. Capacity 100 and need 3000: over 2900,
  // inc 2048 + 1024 = 3072, new size 3172. Capacity 4096 and need 4100: inc 1024 is raised to
  // 4096, new size 8192.
  int64_t inc = over / kGrowStep * kGrowStep + kGrowStep;
  if (inc < s->maxSize) inc = s->maxSize;
  int64_t size = s->maxSize + inc;
  // maxSize is a 32-bit field; a need that still fits below this limit is served with less
  // reserve.
  if (size > INT32_MAX) size = INT32_MAX;
  // Kept as distances, since the old pointers are useless once realloc has moved the block.
  ptrdiff_t at = s->input - s->start;
  ptrdiff_t end = s->eof - s->start;
  // A capacity beyond 32 bits cannot be had: fail as when memory runs out.
  char* p = need <= size ? static_cast<char*>(realloc(s->start, static_cast<size_t>(size))) : nullptr;
  if (p == nullptr) {
    fputs(qel::catfmt(3, 3202, "Memory allocation problem in testStream --- abort\n"), stderr);
    abort();
  }
  qel::prepareToWrite(p + s->maxSize, static_cast<size_t>(size - s->maxSize), false);
  // realloc leaves the added part undefined; the bytes from the old capacity on are set to zero.
  memset(p + s->maxSize, 0, static_cast<size_t>(size - s->maxSize));
  if (s->debug != 0)
    fprintf(stderr, qel::catfmt(3, 3200, "Grow %p (len %x): from %x to %x\n"), static_cast<void*>(p),
            static_cast<unsigned>(len), static_cast<unsigned>(s->maxSize), static_cast<unsigned>(need + 1));
  s->start = p;
  s->input = p + at;
  // The end of the data stays where it was; growing adds capacity, not readable bytes.
  s->eof = p + end;
  s->maxSize = static_cast<int32_t>(size);
}

}  // namespace

extern "C" {

// Copies the input, so the caller keeps its own buffer. The extra zero byte lies at eof and is not
// part of the data.
InputStream* qel_allocateStreamFromBuffer(const char* buffer, int32_t len) {
  if (buffer == nullptr || len < 0) return nullptr;
  InputStream* s = qel_createStream(0);
  s->start = static_cast<char*>(qel::mallocOrDie(static_cast<size_t>(len) + 1));
  memcpy(s->start, buffer, static_cast<size_t>(len));
  s->start[len] = 0;
  s->input = s->start;
  s->eof = s->start + len;
  // A copy of 0 bytes is still owned: its one terminating byte is freed by
  // the delete only when maxSize > 0, so keep at least 1.
  s->maxSize = len > 0 ? len : 1;
  return s;
}

// Makes an existing stream point to the given buffer. The caller must deal with the former buffer
// and nested stream first, as their pointers are overwritten. A positive len also sets maxSize,
// which means ownership: growing reallocates this buffer and qel_deleteStream frees it.
void qel_setStreamFromBuffer(InputStream* stream, char* buffer, int32_t len) {
  if (stream == nullptr) return;
  stream->start = buffer;
  stream->input = buffer;
  stream->eof = buffer != nullptr && len > 0 ? buffer + len : buffer;
  stream->maxSize = len;
  stream->status = 0;
  stream->debug = 0;
  stream->pushback = 0;
  stream->extIs = nullptr;
}

// Makes room for len bytes at the position without moving it. Returns 1 if the stream grew, and 0
// if there was room or the arguments were not usable.
int32_t qel_testStream(InputStream* stream, int32_t len) {
  if (stream == nullptr || len < 0) return 0;
  int64_t need = static_cast<int64_t>(stream->input - stream->start) + len;
  // Grows on equality too: at position 96 with capacity 100, 3 bytes fit and 4 cause growth. A
  // stream without a buffer has need 0 and capacity 0, so it gets one even for len 0.
  if (need - stream->maxSize < 0) return 0;
  grow(stream, need, len);
  return 1;
}

void qel_incStream(InputStream* stream, int32_t len) {
  if (stream == nullptr) return;
  // Does nothing for a negative len, which then moves the position back.
  qel_testStream(stream, len);
  stream->input += len;
}

// The caller must have made room before; the position is moved without a look at maxSize or eof.
void qel_incStreamNoGrow(InputStream* stream, int32_t len) {
  if (stream != nullptr) stream->input += len;
}

// Opens a gap of len bytes at offset and fills it from buffer, or with zeros when buffer is null.
// The position stays, so an insertion right at it is what gets read next. The buffer must not lie
// inside the stream, whose bytes move before the copy.
int32_t qel_insertInStream(InputStream* stream, int32_t offset, const char* buffer, int32_t len) {
  if (stream == nullptr) return -1;
  ptrdiff_t pos = stream->input - stream->start;
  ptrdiff_t end = stream->eof - stream->start;
  // Bytes already passed cannot be inserted into, and neither can the very end: offset must be at
  // least the position and less than the end of the data.
  if (offset < pos || offset >= end || len < 0) {
    fprintf(stderr, qel::catfmt(3, 3201, "Cannot insert at offset %x --- abort\n"), static_cast<unsigned>(offset));
    return -1;
  }
  if (end + len - stream->maxSize >= 0) {
    grow(stream, end + len, len);
    if (stream->debug != 0) puts("INCREASED");
  }
  // Computed after the growth, which may have changed start.
  char* at = stream->start + offset;
  // Source and target overlap whenever the tail is longer than len, which memcpy does not allow.
  memmove(at + len, at, static_cast<size_t>(end - offset));
  if (buffer != nullptr) memcpy(at, buffer, static_cast<size_t>(len));
  else memset(at, 0, static_cast<size_t>(len));
  stream->eof += len;
  return 0;
}

// Sends the bytes up to the position, not up to eof, in units of 4 with the last one padded by
// zeros: 5 bytes are sent as 8. The stream itself is not changed.
int32_t qel_sendStream(InputStream* stream, qel_fileDesc* fd) {
  if (stream == nullptr || fd == nullptr || fd->fileStream == nullptr) return -1;
  size_t n = static_cast<size_t>(stream->input - stream->start);
  for (size_t at = 0; at < n; at += 4) {
    char unit[4] = {0, 0, 0, 0};
    memcpy(unit, stream->start + at, n - at < 4 ? n - at : 4);
    if (fwrite(unit, 4, 1, fd->fileStream) != 1) return -1;
  }
  // Flushed here, so that an error held back by buffering still shows in the result.
  return fflush(fd->fileStream) == 0 ? 0 : -1;
}

void qel_resetStatus(InputStream* stream) {
  if (stream != nullptr) stream->status = 0;
}
void qel_setStatus(InputStream* stream, int32_t value) {
  if (stream != nullptr) stream->status = value;
}
int32_t qel_getStatus(const InputStream* stream) { return stream != nullptr ? stream->status : 0; }

// Keeps the pointer to the name, not a copy, so the name must live until the file has been opened.
qel_fileDesc* qel_createFileDesc(const char* fileName) {
  auto* fd = static_cast<qel_fileDesc*>(qel::mallocOrDie(sizeof(qel_fileDesc)));
  fd->fileName = fileName;
  return fd;
}

// A descriptor that is already open stays as it is and gives 1, whatever mode is asked for. An
// unknown mode on a closed one gives 0.
int32_t qel_openFileDesc(qel_fileDesc* fd, int32_t how) {
  if (fd == nullptr) return 0;
  const char* mode = nullptr;
  switch (how) {
    case 1: mode = "rb"; break;
    case 2: mode = "wb"; break;
    case 5: mode = "r"; break;
    case 6: mode = "w"; break;
    default: break;
  }
  if (mode != nullptr && fd->fileStream == nullptr && fd->fileName != nullptr)
    fd->fileStream = fopen(fd->fileName, mode);
  return fd->fileStream != nullptr ? 1 : 0;
}

void qel_closeFileDesc(qel_fileDesc* fd) {
  if (fd == nullptr || fd->fileStream == nullptr) return;
  fclose(fd->fileStream);
  // Makes a second close harmless and lets the descriptor be opened again.
  fd->fileStream = nullptr;
}

void qel_deleteFileDesc(qel_fileDesc* fd) {
  if (fd == nullptr) return;
  qel_closeFileDesc(fd);
  qel_free(fd);
}

// A bufsize of 0 is allowed: the output stream then gets its buffer on first use. The trace
// handler is stored as given and is not released by qel_deleteCStream.
CompleteStream* qel_createCStream(int32_t bufsize, qel_trace_handler* trace_handler) {
  auto* cs = static_cast<CompleteStream*>(qel::mallocOrDie(sizeof(CompleteStream)));
  cs->dict = qel_create_dicti(16);
  cs->procedure_keyword = qel_create_dicti(16);
  cs->tables = qel_create_dicti(4);
  cs->branch = qel_create_dicti(1);
  cs->label = qel_create_dicti(1);
  for (Dictionary* d : {cs->dict, cs->procedure_keyword, cs->tables}) d->size_inc = 16;
  cs->dictlookup = qel_hash_create(20, 4);
  cs->e2a_buffer = qel_createVarString(200);
  cs->os = qel_createStream(bufsize);
  cs->trace_handler = trace_handler;
  // Points to constant text, which qel_deleteCStream accordingly does not free.
  cs->procedure_name = "MAIN";
  cs->write_header = -1;
  return cs;
}

void qel_deleteCStream(CompleteStream* cs) {
  if (cs == nullptr) return;
  qel_free_dict(cs->dict);
  qel_free_dict(cs->procedure_keyword);
  qel_free_dict(cs->branch);
  qel_free_dict(cs->label);
  qel_hash_destroy(cs->dictlookup, 0);
  // Receives the whole cs, so it runs while cs->tables still exists.
  qel_deleteAllTableDesc(cs);
  qel_free_dict(cs->tables);
  qel_deleteStream(cs->os);
  qel_deleteVarStringS(cs->e2a_buffer);
  qel_free(cs);
}

// Converts a copy and leaves text unchanged. The result lies in e2a_buffer: it belongs to cs, must
// not be freed, and is overwritten by the next call.
char* qel_e2aCStream(CompleteStream* cs, const char* text) {
  if (cs == nullptr || text == nullptr) return nullptr;
  size_t n = strlen(text);
  if (n < cs->e2a_buffer->len) {
    memcpy(cs->e2a_buffer->value, text, n + 1);
  } else {
    // Emptied first, so that appending the text amounts to replacing the old content. The call
    // returns the buffer to use from then on, so the result must be stored back.
    cs->e2a_buffer->value[0] = 0;
    cs->e2a_buffer = qel_addString2VarString(nullptr, cs->e2a_buffer, text);
  }
  char* copy = cs->e2a_buffer->value;
  int32_t status = cs->os != nullptr ? cs->os->status : 0;
  if ((status & (QEL_STREAM_EBCDIC | QEL_STREAM_E2E_OTHER)) != 0) {
    qel_e2e(copy, n, status);
  } else {
    // Branch-free, so that the loop vectorises: 0x01..0x1F gain 0x20.
    auto* p = reinterpret_cast<unsigned char*>(copy);
    // Subtracting 1 as unsigned folds both limits into one comparison: 0 wraps to 0xFF and stays,
    // 0x0A becomes 0x2A, 0x20 gives 0x1F and stays.
    for (size_t i = 0; i < n; ++i) p[i] = static_cast<unsigned char>(p[i] + (static_cast<unsigned char>(p[i] - 1) < 0x1F ? 0x20 : 0));
  }
  return copy;
}

}  // extern "C"
