// QelImmStrTexts: the blocks of the variable strings that hold the texts of
// a dictionary's entries.
//
// An entry's text never changes and lives exactly as long as the entry, so
// its string need not be a heap block of its own: the store carves strings
// from large chunks, by size classes of 8 bytes, and keeps released blocks
// for the next text of their class. A string made here is laid out as a
// heap string of the same text (header, text area of the same capacity, the
// text followed by zeros) but for the four bytes a heap block keeps behind
// the text area; the entry's IString only borrows it (IString::Borrow), so
// only const operations ever reach it. Texts too long for the classes are
// heap strings as before.
//
// The chunks go back only with the store. Single-threaded, as the
// dictionaries are.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "util/qel_varstring.h"

class QelImmStrTexts {
 public:
  QelImmStrTexts() = default;
  // Returns the chunks: every string made here must be released before.
  ~QelImmStrTexts();
  QelImmStrTexts(const QelImmStrTexts&) = delete;
  QelImmStrTexts& operator=(const QelImmStrTexts&) = delete;

  // A string of usage 1 holding the n bytes at text, which hold no NUL (a
  // null text only with n 0).
  qel_varstring* make(const char* text, uint32_t n);
  // Gives back a string that make(..., n) returned, with its word list.
  void release(qel_varstring* s, uint32_t n);

  // The capacity a heap string of an n-byte text gets.
  static size_t capacityOf(size_t n) { return (n + 1 + 3) & ~size_t{3}; }
  // Writes a string of usage 1 holding the n bytes at text into the
  // QEL_VS_HDR + capacityOf(n) bytes at block, its tail cleared.
  static qel_varstring* fill(void* block, const char* text, size_t n);

  // The bytes of a string of an n-byte text made here; 0 when it is a heap
  // string instead.
  static size_t blockSize(uint32_t n) {
    const size_t uBytes = (QEL_VS_HDR + capacityOf(n) + 7) & ~size_t{7};
    return uBytes <= kLargestBlock ? uBytes : 0;
  }

 private:
  static constexpr size_t kLargestBlock = 512;
  static constexpr size_t kChunkBytes = 256 * 1024;

  struct FreeBlock {
    FreeBlock* pNext;
  };
  struct Chunk {
    Chunk* pNext;
  };
  // A block of uBytes (a multiple of 8 up to kLargestBlock).
  void* take(size_t uBytes);

  FreeBlock* iv_free[kLargestBlock / 8 + 1] = {};
  Chunk* iv_pChunks = nullptr;
  char* iv_pNext = nullptr;  // the unused rest of the newest chunk
  char* iv_pEnd = nullptr;
};
