// Descriptor sections: the variable parts of saved records.
//
// A section is a two-word head inside a record (the storage address of its
// first block and an element count) and a chain of blocks in the storage,
// each of N elements of type E followed by the address of the next block (0
// in the last). A section owns its chain: destroying the head frees it, and
// a head is never copied. Elements are opaque values of 32-bit words or
// characters; persistent handles are stored as QelPersistent::Handle.
//
// Writers rewrite a section in place (SetupCursor, or setup for a run):
// the old blocks are reused in chain order, each marked changed once,
// missing ones are appended and surplus ones freed. The record holding the
// section must be marked changed before its writer runs.
//
// Readers walk a section inside a loaded image (RestoreCursor, restore):
// every block address goes through the storage's remapLoadedAddress, so an
// address that names no loaded block ends the walk instead of being read,
// and a chain that leads back to a block already read ends there too (a
// damaged image would otherwise hand out its elements without end).
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>

#include "persistent/QelPersistentStorage.h"
#include "persistent/QelPersistentStorageAllocator.h"

template <class E, int N>
class QelPersistentDescriptorSection {
 public:
  static_assert(N >= 2, "a block holds a terminator and at least one element");

  // A block of the chain, allocated from the region of its own size.
  struct Block : public QelPersistentStorageRegion<Block>::Element {
    E elem[N];
    QelPersistent::Handle pNext;
  };

  class SetupCursor;
  class RestoreCursor;

  // An empty section.
  QelPersistentDescriptorSection() : iv_pFirstBlock(0), iv_uNumOfElements(0) {
    static_assert(sizeof(Block) == N * sizeof(E) + sizeof(QelPersistent::Handle),
                  "a block is its elements and one link word");
  }
  // Frees the chain; the head goes with its record.
  ~QelPersistentDescriptorSection() {
    if (iv_pFirstBlock != 0) cleanupBlocks(iv_pFirstBlock);
  }
  QelPersistentDescriptorSection(const QelPersistentDescriptorSection&) = delete;
  QelPersistentDescriptorSection& operator=(const QelPersistentDescriptorSection&) = delete;

  bool isEmpty() const { return iv_uNumOfElements == 0; }
  const uint32_t& numberOfElements() const { return iv_uNumOfElements; }
  // Storage address of the first block, 0 when none.
  QelPersistent::Handle firstBlock() const { return iv_pFirstBlock; }

  // Stores uLength elements from pSource as one run. With a terminator each
  // block takes N - 1 elements and the terminator, which is counted too;
  // without one each block takes N. An empty run leaves no block. The count
  // grows as blocks are written, so it never exceeds what the chain holds.
  void setup(const E* pSource, unsigned int uLength, const E* pTerminator) {
    const unsigned int uCapacity = pTerminator != nullptr ? N - 1 : N;
    iv_uNumOfElements = 0;
    QelPersistent::Handle* pLink = &iv_pFirstBlock;
    while (uLength > 0) {
      Block* pBlock = takeBlock(pLink);
      pLink = &pBlock->pNext;
      unsigned int k = uLength < uCapacity ? uLength : uCapacity;
      for (unsigned int i = 0; i < k; ++i) pBlock->elem[i] = pSource[i];
      iv_uNumOfElements += k;
      if (pTerminator != nullptr) {
        pBlock->elem[k] = *pTerminator;
        ++iv_uNumOfElements;
      }
      uLength -= k;
      pSource += k;
    }
    endChain(pLink);
  }

  // Copies every stored element, in order, to pDest (room for
  // numberOfElements); the section lies in a loaded image.
  void restore(E* pDest) const {
    uint32_t uLeft = iv_uNumOfElements;
    QelPersistent::Handle hBlock = iv_pFirstBlock;
    VisitedBlocks visited;
    while (uLeft > 0 && hBlock != 0) {
      const Block* pBlock = visited.firstVisit(hBlock) ? loadedBlock(hBlock) : nullptr;
      if (pBlock == nullptr) break;
      uint32_t k = uLeft < static_cast<uint32_t>(N) ? uLeft : static_cast<uint32_t>(N);
      for (uint32_t i = 0; i < k; ++i) pDest[i] = pBlock->elem[i];
      pDest += k;
      uLeft -= k;
      hBlock = pBlock->pNext;
    }
  }

 protected:
  // The blocks a walk of a loaded chain has met; no set is made for a
  // chain of one block.
  class VisitedBlocks {
   public:
    // False when hBlock was met before.
    bool firstVisit(QelPersistent::Handle hBlock) {
      if (iv_hFirst == 0) {
        iv_hFirst = hBlock;
        return true;
      }
      if (hBlock == iv_hFirst) return false;
      return iv_collOfOthers.insert(hBlock).second;
    }

   private:
    QelPersistent::Handle iv_hFirst = 0;
    std::unordered_set<QelPersistent::Handle> iv_collOfOthers;
  };

  // The block of a loaded image at a saved address, or null.
  static Block* loadedBlock(QelPersistent::Handle hBlock) {
    QelPersistent::Storage* pStorage = QelPersistent::CurrentStorage::current;
    return pStorage != nullptr
               ? static_cast<Block*>(pStorage->remapLoadedAddress(hBlock, sizeof(Block)))
               : nullptr;
  }

 private:
  // The block of the current storage at an address, or null.
  static Block* currentBlock(QelPersistent::Handle hBlock) {
    QelPersistent::Storage* pStorage = QelPersistent::CurrentStorage::current;
    return pStorage != nullptr && hBlock != 0
               ? static_cast<Block*>(pStorage->resolveAddress(hBlock, sizeof(Block)))
               : nullptr;
  }

  // The block behind the link: an old one, marked changed, or a new one
  // linked in with no next block.
  static Block* takeBlock(QelPersistent::Handle* pLink) {
    Block* pBlock = currentBlock(*pLink);
    if (pBlock != nullptr) {
      pBlock->handleUpdate();
      return pBlock;
    }
    pBlock = new Block;
    pBlock->pNext = 0;
    *pLink = QelPersistent::CurrentStorage::current->addressOf(pBlock);
    return pBlock;
  }

  // Frees what hangs behind the link and ends the chain there.
  static void endChain(QelPersistent::Handle* pLink) {
    if (*pLink != 0) {
      cleanupBlocks(*pLink);
      *pLink = 0;
    }
  }

  // Frees hFirst and every block after it.
  static void cleanupBlocks(QelPersistent::Handle hFirst) {
    while (Block* pBlock = currentBlock(hFirst)) {
      hFirst = pBlock->pNext;
      delete pBlock;
    }
  }

  QelPersistent::Handle iv_pFirstBlock;
  uint32_t iv_uNumOfElements;
};

// Rewrites a section element by element.
template <class E, int N>
class QelPersistentDescriptorSection<E, N>::SetupCursor {
 public:
  // Starts the rewrite: the count becomes 0 at once.
  explicit SetupCursor(QelPersistentDescriptorSection& section)
      : iv_uElem(N),
        iv_pBlock(nullptr),
        iv_ppNextBlock(&section.iv_pFirstBlock),
        iv_uNumOfElements(section.iv_uNumOfElements) {
    iv_uNumOfElements = 0;
  }
  // Ends the rewrite: frees what is left of the old chain.
  ~SetupCursor() { endChain(iv_ppNextBlock); }
  SetupCursor(const SetupCursor&) = delete;
  SetupCursor& operator=(const SetupCursor&) = delete;

  // The slot of the next element, for the caller to fill.
  E* addElement() {
    if (iv_uElem == static_cast<unsigned int>(N)) {
      iv_pBlock = takeBlock(iv_ppNextBlock);
      iv_uElem = 0;
      iv_ppNextBlock = &iv_pBlock->pNext;
    }
    ++iv_uNumOfElements;
    return &iv_pBlock->elem[iv_uElem++];
  }

 private:
  unsigned int iv_uElem;
  Block* iv_pBlock;
  QelPersistent::Handle* iv_ppNextBlock;
  uint32_t& iv_uNumOfElements;
};

// Reads a section of a loaded image element by element.
template <class E, int N>
class QelPersistentDescriptorSection<E, N>::RestoreCursor {
 public:
  // On the first element.
  explicit RestoreCursor(const QelPersistentDescriptorSection& section)
      : iv_uElem(0),
        iv_pBlock(section.iv_pFirstBlock != 0 && iv_visited.firstVisit(section.iv_pFirstBlock)
                      ? loadedBlock(section.iv_pFirstBlock)
                      : nullptr),
        iv_uNumOfElements(iv_pBlock != nullptr ? section.iv_uNumOfElements : 0) {}

  // True while the cursor is at an element.
  bool isValid() const { return iv_pBlock != nullptr && iv_uElem < iv_uNumOfElements; }
  // The current element, inside the loaded image.
  E* element() const { return &iv_pBlock->elem[iv_uElem]; }
  // To the next element.
  void setToNext() {
    if (++iv_uElem < static_cast<unsigned int>(N)) return;
    iv_uElem = 0;
    iv_uNumOfElements = less(iv_uNumOfElements);
    iv_pBlock = iv_uNumOfElements != 0 ? nextBlock() : nullptr;
  }
  // To the first slot of the next block; the end when there is none.
  void setToNextBlock() {
    if (iv_pBlock == nullptr) return;
    iv_pBlock = nextBlock();
    iv_uNumOfElements = iv_pBlock != nullptr ? less(iv_uNumOfElements) : 0;
  }
  // Whether the walk ended at a block it had read before.
  bool metBlockTwice() const { return iv_fMetBlockTwice; }

 protected:
  static uint32_t less(uint32_t u) {
    return u > static_cast<uint32_t>(N) ? u - static_cast<uint32_t>(N) : 0;
  }
  // The block after the current one; null at the end of the chain, at an
  // address that names no loaded block and at a block met before.
  Block* nextBlock() {
    const QelPersistent::Handle hNext = iv_pBlock->pNext;
    if (hNext == 0) return nullptr;
    if (!iv_visited.firstVisit(hNext)) {
      iv_fMetBlockTwice = true;
      return nullptr;
    }
    return loadedBlock(hNext);
  }

  typename QelPersistentDescriptorSection::VisitedBlocks iv_visited;
  unsigned int iv_uElem;
  Block* iv_pBlock;
  uint32_t iv_uNumOfElements;
  bool iv_fMetBlockTwice = false;
};

// A text section: a text saved as chained pieces of N - 1 characters, each
// ended by a NUL (setup with a NUL terminator). A piece read back holds at
// most N characters; readers bound it by N.
template <int N>
class QelPersistentDescriptorTextSection : public QelPersistentDescriptorSection<char, N> {
 public:
  typedef QelPersistentDescriptorSection<char, N> Base;

  // Rebuilds the text of uTextLength characters saved in the section of a
  // loaded image into *pText, each block brought into local form first.
  // False for a damaged section: more blocks than the length needs, more
  // characters than the length, or a chain that meets a block twice. A
  // chain that ends early gives a shorter text.
  bool restoreText(uint32_t uTextLength, std::string* pText) const;

  class RestoreCursor : public Base::RestoreCursor {
   public:
    explicit RestoreCursor(const QelPersistentDescriptorTextSection& section)
        : Base::RestoreCursor(section) {}
    // Brings the current block's N characters into local form, in place.
    void translateBlock() const {
      QelPersistent::Storage* pStorage = QelPersistent::CurrentStorage::current;
      if (this->iv_pBlock != nullptr && pStorage != nullptr)
        pStorage->translateChars(this->iv_pBlock->elem, N);
    }
  };
};

template <int N>
bool QelPersistentDescriptorTextSection<N>::restoreText(uint32_t uTextLength, std::string* pText) const {
  const uint64_t uBlocksNeeded = (static_cast<uint64_t>(uTextLength) + (N - 2)) / (N - 1);
  pText->clear();
  uint64_t uBlocks = 0;
  RestoreCursor cursor(*this);
  for (; cursor.isValid(); cursor.setToNextBlock()) {
    if (++uBlocks > uBlocksNeeded) return false;
    cursor.translateBlock();
    const char* pPiece = cursor.element();
    size_t n = 0;
    while (n < static_cast<size_t>(N) && pPiece[n] != '\0') ++n;
    pText->append(pPiece, n);
  }
  return !cursor.metBlockTwice() && pText->length() <= uTextLength;
}

static_assert(sizeof(QelPersistentDescriptorTextSection<16>) == 8, "section head is two words");
static_assert(sizeof(QelPersistentDescriptorTextSection<16>::Block) == 20, "text block is 20 bytes");
