// Parameters of selection strings.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "errors/RMExceptions.h"
#include "registry/RMRegistry.h"

namespace kelvo_rmf {

// Makes room for length bytes of text, extra spare bytes and a terminator, then appends the text.
// The spare bytes are only reserved: the caller fills them and moves index on itself. A null
// buffer starts as an empty string at index 0, and a length of 0 reserves room without reading
// pText.
void allocBuffer(bufInfo_t* pInfo, const char* pText, int32_t length, int32_t extra) {
  int64_t need = int64_t(length) + extra + 1;
  if (pInfo->pBuffer == nullptr || int64_t(pInfo->lenBuffer) - pInfo->index < need) {
    int64_t len = need + (pInfo->pBuffer != nullptr ? pInfo->index : 0);
    // Sizes round up to a multiple of 1024, so a first request for 17 bytes takes 1024 and the
    // short appends after it need no realloc.
    len = (len + 1023) / 1024 * 1024;
    if (len > INT32_MAX) throw RMOperError("expandSelectParms", __LINE__, __FILE__, "realloc", INT32_MAX);
    char* p = static_cast<char*>(realloc(pInfo->pBuffer, size_t(len)));
    // A failed realloc leaves the old block valid and still held by pInfo, so the catch in
    // expandSelectParms can free it.
    if (p == nullptr) throw RMOperError("expandSelectParms", __LINE__, __FILE__, "realloc", int(len));
    if (pInfo->pBuffer == nullptr) {
      pInfo->index = 0;
      p[0] = '\0';
    }
    pInfo->pBuffer = p;
    pInfo->lenBuffer = int32_t(len);
  }
  if (length != 0) {
    memcpy(pInfo->pBuffer + pInfo->index, pText, size_t(length));
    pInfo->index += length;
    pInfo->pBuffer[pInfo->index] = '\0';
  }
}

namespace {

// Appends the pending run, then the parameter's text (at most room bytes).
template <typename Write>
void appendParm(bufInfo_t& b, const char* run, const char* end, int32_t room, Write&& write) {
  // One call stores the run and reserves the value's room, so the address passed to write cannot
  // move while it is being filled.
  allocBuffer(&b, run, int32_t(end - run), room);
  int written = write(b.pBuffer + b.index, size_t(room) + 1);
  b.index += written;
  b.pBuffer[b.index] = '\0';
}

}  // namespace

void expandSelectParms(const char* pSelect, va_list pArgs, const char* pSubset, char** ppResult) {
  const bool subset = pSubset != nullptr && pSubset[0] != '\0';
  const char* sel = pSelect != nullptr ? pSelect : "";
  bufInfo_t b{nullptr, 0, 0};
  try {
    if (subset) allocBuffer(&b, "(", 1, 0);
    const char* run = sel;
    const char* p = sel;
    while (*p != '\0') {
      if (*p != '$') {
        ++p;
        continue;
      }
      const char c1 = p[1];
      // The second look-ahead is read only if the first is not the terminator, so a "$" at the end
      // never reads past the string.
      const char c2 = c1 != '\0' ? p[2] : '\0';
      if (c1 == 'I') {
        int v = va_arg(pArgs, int);
        // The longest int, -2147483648, takes 11 characters.
        appendParm(b, run, p, 11, [&](char* at, size_t n) { return snprintf(at, n, "%d", v); });
        p += 2;
      } else if (c1 == 'U' && c2 == 'I') {
        unsigned v = va_arg(pArgs, unsigned);
        appendParm(b, run, p, 10, [&](char* at, size_t n) { return snprintf(at, n, "0x%08x", v); });
        p += 3;
      } else if (c1 == 'L') {
        long long v = va_arg(pArgs, long long);
        appendParm(b, run, p, 20, [&](char* at, size_t n) { return snprintf(at, n, "%lld", v); });
        p += 2;
      } else if (c1 == 'U' && c2 == 'L') {
        unsigned long long v = va_arg(pArgs, unsigned long long);
        appendParm(b, run, p, 18, [&](char* at, size_t n) { return snprintf(at, n, "0x%016llx", v); });
        p += 3;
      } else if (c1 == 'D' || c1 == 'F') {
        double v = va_arg(pArgs, double);
        // The length of %f depends on the value (1e300 has over 300 digits), so it is measured
        // before room is reserved.
        int room = snprintf(nullptr, 0, "%f", v);
        appendParm(b, run, p, room, [&](char* at, size_t n) { return snprintf(at, n, "%f", v); });
        p += 2;
      } else if (c1 == 'S') {
        const char* s = va_arg(pArgs, const char*);
        std::string q = "\"";
        for (const char* k = s != nullptr ? s : ""; *k != '\0'; ++k) {
          // Quotes and backslashes get a backslash so that they cannot end the literal early: a"b
          // is written as "a\"b".
          if (*k == '"' || *k == '\\') q.push_back('\\');
          q.push_back(*k);
        }
        q.push_back('"');
        appendParm(b, run, p, int32_t(q.size()), [&](char* at, size_t) {
          memcpy(at, q.data(), q.size());
          return int(q.size());
        });
        p += 2;
      } else if (c1 == 'B') {
        const qz_binary_t* bin = va_arg(pArgs, const qz_binary_t*);
        uint32_t n = bin != nullptr ? bin->length : 0;
        // Two digits per byte plus two quotes and 0x: the three bytes 01 ab ff give the 10
        // characters "0x01abff".
        appendParm(b, run, p, int32_t(2 * size_t(n) + 4), [&](char* at, size_t) {
          static const char hex[] = "0123456789abcdef";
          char* o = at;
          *o++ = '"';
          *o++ = '0';
          *o++ = 'x';
          for (uint32_t k = 0; k < n; ++k) {
            *o++ = hex[bin->data[k] >> 4];
            *o++ = hex[bin->data[k] & 15];
          }
          *o++ = '"';
          return int(o - at);
        });
        p += 2;
      } else if (c1 == 'R' && c2 == 'H') {
        const qz_resource_handle_t* h = va_arg(pArgs, const qz_resource_handle_t*);
        qz_resource_handle_t zero{};
        if (h == nullptr) h = &zero;
        uint16_t half[2];
        memcpy(half, &h->qz_header, sizeof half);  // in memory order
        // 59 is two quotes, five spaces, two words of 6 characters and four of 10.
        appendParm(b, run, p, 59, [&](char* at, size_t n) {
          return snprintf(at, n, "\"0x%04x 0x%04x 0x%08x 0x%08x 0x%08x 0x%08x\"", half[0], half[1],
                          h->qz_id.qz_id[0], h->qz_id.qz_id[1], h->qz_id.qz_id[2], h->qz_id.qz_id[3]);
        });
        p += 3;
      } else {
        // "$$", an unknown "$x" and a "$U" or "$R" that starts no parameter
        // stay in the run; a final "$" ends it.
        p += c1 != '\0' ? 2 : 1;
        continue;
      }
      run = p;
    }
    // No buffer means no parameter and no subset, so the caller gets its own pointer back. It must
    // compare the pointers before freeing the result.
    if (b.pBuffer == nullptr) {
      *ppResult = const_cast<char*>(pSelect);
      return;
    }
    // Appends the text after the last parameter, which no later parameter would flush.
    allocBuffer(&b, run, int32_t(p - run), 0);
    if (subset) {
      allocBuffer(&b, ")&&(", 4, 0);
      allocBuffer(&b, pSubset, int32_t(strlen(pSubset)), 0);
      allocBuffer(&b, ")", 1, 0);
    }
  } catch (...) {
    free(b.pBuffer);
    throw;
  }
  *ppResult = b.pBuffer;
}

}  // namespace kelvo_rmf
