#include "qel_stream.h"

#include "qel_memory.h"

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
    InputStream* nested = stream->extIs;
    if (stream->maxSize > 0) qel_free(stream->start);
    qel_free(stream);
    stream = nested;
  }
}
