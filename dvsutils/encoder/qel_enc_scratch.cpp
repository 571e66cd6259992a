/*
 * Keeps the literal texts of the instruction being read in a buffer on its handle, and finds
 * instruction entries by name. stackText copies a text behind its key and pushes an entry that
 * borrows it; stackBorrowingArray pushes an array whose texts may borrow. Each add counts one
 * borrower and each release takes one off, so adds and releases must balance before the space can
 * be used again. retrieveInstruction asks the memo of recent finds first and turns to the hash
 * table when that misses.
 */
#include "encoder/qel_enc_scratch.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <new>

#include "encoder/qel_enc.h"
#include "encoder/qel_encpool.h"
#include "util/qel_arrays.h"
#include "util/qel_catalog.h"
#include "util/qel_memory.h"

namespace qel {
namespace {
constexpr size_t kFirstBlock = 4096;

// Keeps the next key aligned within a block: with an alignment of 4, a need of 18 bytes becomes
// 20.
size_t roundUp(size_t n) { return (n + alignof(TextKey) - 1) / alignof(TextKey) * alignof(TextKey); }
}  // namespace

void borrowedText(void*) {}
void borrowingArray(void*) {}

void releaseBorrowingArray(InstructionHandle* ih, uint32_t type, void* array) {
  if (array == nullptr) return;
  TextScratch& scratch = scratchOf(ih);
  // An array can mix both kinds, since a text read from a variable has a block of its own. Each
  // borrowed text was counted by its own add, so the buffer cannot start over while later texts of
  // this array still lie in it.
  auto give = [&](char* text) {
    if (text != nullptr && scratch.holds(text)) scratch.release();
    else qel_free(text);
  };
  if (type == QEL_CODE_STRING_ARRAY) {
    auto* a = static_cast<qel_string_array*>(array);
    for (uint32_t i = 0; i < a->len; ++i) give(a->content[i]);
  } else if (type == QEL_CODE_INT_VARIABLE_ARRAY) {
    auto* a = static_cast<qel_int_var_array*>(array);
    for (uint32_t i = 0; i < a->len; ++i) give(a->content[i].key);
  }
  qel_free(array);
}

void stackBorrowingArray(InstructionHandle* ih, void* array, uint32_t type) {
  DictEntry e{};
  e.type = type;
  e._free_entry = &borrowingArray;
  e.string = array;
  ih->stack = dictAppend(ih->stack, e);
}

TextScratch::~TextScratch() {
  for (Block* b = newest_; b != nullptr;) {
    Block* older = b->older;
    qel_free(b);
    b = older;
  }
}

char* TextScratch::add(const char* p, size_t n, bool fKeyed) {
  size_t need = roundUp(sizeof(TextKey) + n + 1);
  if (newest_ == nullptr || newest_->size - newest_->used < need) {
    // Older blocks stay linked and unmoved, because texts already given out point into them. Sizes
    // go 4096, 8192 and so on; a text needing more than the doubled size gets a block of just its
    // need.
    size_t size = newest_ != nullptr ? 2 * newest_->size : kFirstBlock;
    if (size < need) size = need;
    // Filled before it is read: plain malloc, which its later qel_free matches.
    auto* b = static_cast<Block*>(malloc(sizeof(Block) + size));
    if (b == nullptr) memory_problem(QEL_MP_NO_MEMORY);
    b->older = newest_;
    b->size = size;
    b->used = 0;
    newest_ = b;
  }
  char* at = newest_->data + newest_->used;
  newest_->used += need;
  if (fKeyed) new (at) TextKey(textKey(p, n));
  else new (at) TextKey{kUnkeyed, static_cast<uint32_t>(n), 0};
  char* text = at + sizeof(TextKey);
  memcpy(text, p, n);
  text[n] = '\0';
  ++live_;
  return text;
}

void TextScratch::release() {
  // A count of 0 is left alone instead of wrapping round. Past this line at least one text had
  // been added, so newest_ is not null.
  if (live_ == 0 || --live_ != 0) return;
  // Start over in the newest (largest) block.
  for (Block* b = newest_->older; b != nullptr;) {
    Block* older = b->older;
    qel_free(b);
    b = older;
  }
  newest_->older = nullptr;
  newest_->used = 0;
}

bool TextScratch::holds(const char* text) const {
  for (const Block* b = newest_; b != nullptr; b = b->older) {
    if (text >= b->data && text < b->data + b->used) return true;
  }
  return false;
}

size_t TextScratch::blocks() const {
  size_t n = 0;
  for (const Block* b = newest_; b != nullptr; b = b->older) ++n;
  return n;
}

InstEntry* InstructionMemo::find(const qel_hash_data* table, const char* name, size_t n) const {
  // Statements mostly follow a short cycle of instructions: the one found
  // after the last one the time before is asked first.
  auto matches = [&](const Slot& s) {
    return s.len == n && s.entry != nullptr && s.table == table && memcmp(s.name, name, n) == 0;
  };
  const Slot& last = slots_[last_];
  if (matches(slots_[last.after])) {
    last_ = last.after;
    return slots_[last_].entry;
  }
  // The guess failed, so all slots are tried and the link is set anew. With names A and B
  // alternating in slots 0 and 1, each soon points to the other and is found by one comparison.
  for (size_t i = 0; i < kNames; ++i) {
    if (matches(slots_[i])) {
      last.after = i;
      last_ = i;
      return slots_[i].entry;
    }
  }
  return nullptr;
}

void InstructionMemo::remember(const qel_hash_data* table, const char* name, size_t n, InstEntry* e) {
  // The slot could not hold such a name, so it is looked up in the table each time.
  if (n >= QEL_ENTRY_NAME_LEN) return;
  Slot& s = slots_[next_];
  next_ = (next_ + 1) % kNames;
  s.table = table;
  s.entry = e;
  s.len = static_cast<uint32_t>(n);
  memcpy(s.name, name, n);
}

HandleScratch* newHandleScratch() { return new HandleScratch; }

int32_t retrieveInstruction(InstructionHandle* ih, char* name, size_t n, char** parms, char** comp,
                            int32_t* version) {
  if (version != nullptr) *version = 1;
  if (n == 0) return 0;
  if (name[n - 1] == ';') name[--n] = '\0';
  InstructionMemo& memo = handleScratch(ih).instructions;
  InstEntry* e = memo.find(inst_htab, name, n);
  if (e == nullptr) {
    e = qel_hash_searchi(inst_htab, name, nullptr, nullptr, 0, _FIND);
    if (e == nullptr) {
      fprintf(stderr, catfmt(3, 3309, "Unknown Instruction '%s'\n"), name);
      return 0;
    }
    memo.remember(inst_htab, name, n, e);
  }
  if (parms != nullptr) *parms = e->parm;
  if (comp != nullptr) *comp = e->comp != nullptr ? e->comp->value : nullptr;
  return e->value;
}

char* stackText(InstructionHandle* ih, const char* p, size_t n, uint32_t type, bool fLookedUp) {
  char* text = scratchOf(ih).add(p, n, fLookedUp);
  if (fLookedUp && ih->cs != nullptr) prefetchText(ih->cs->dictlookup, TextScratch::keyOf(text));
  DictEntry e{};
  e.type = type;
  e._free_entry = &borrowedText;
  e.string = text;
  Dictionary* stack = ih->stack;
  // With room left the entry is written in place; otherwise dictAppend may return another
  // dictionary, which must replace ih->stack.
  if (stack->used < stack->len && stack->compute_offset == 0) stack->entries[stack->used++] = e;
  else ih->stack = dictAppend(stack, e);
  return text;
}

}  // namespace qel
