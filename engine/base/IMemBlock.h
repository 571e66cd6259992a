// IMemBlock: a growable array of pointers to equally sized memory blocks.
//
// The blocks are allocated with malloc by the user and handed over with
// push_back; from then on the IMemBlock owns them and releases them with free.
// The pointer array grows in steps of 10 entries, so adding a block never
// moves a block already held. An array that cannot grow aborts the process.
#pragma once

#include <stdint.h>

typedef char* ICharPtr;
typedef ICharPtr ICharPtrArray[];

class IMemBlock {
 public:
  IMemBlock() = default;
  ~IMemBlock();

  IMemBlock(const IMemBlock&) = delete;
  IMemBlock& operator=(const IMemBlock&) = delete;

  // Number of blocks held.
  unsigned int size() const { return cursize; }
  // True while no block is held.
  bool empty() const { return cursize == 0; }
  // Takes ownership of a malloc'ed block and appends it.
  void push_back(char* block);
  // Shrinks to at most n blocks, freeing the ones from index n on; a larger n
  // changes nothing. The pointer array keeps its allocation.
  void resize(unsigned int n);
  // The block at index i; i must be below size().
  ICharPtr operator[](unsigned int i) const { return (*memblocks)[i]; }
  // Frees the blocks from index i to the last one.
  void _erase(unsigned int i);

 private:
  uint32_t cursize = 0;               // blocks held
  uint32_t maxsize = 0;               // entries the pointer array may use
  ICharPtrArray* memblocks = nullptr; // the pointer array (C allocator); null while never grown
};
