// Texts that an instruction's parameters borrow while it is read and
// written: copies of literal texts (and of the instruction's name) in a
// buffer that the instruction handle reuses, each with its dictionary key
// (util/qel_hash_index.h) worked out once.
//
// A text stays valid while the parameter-stack entry that borrows it does;
// when the last borrowing entry is released the buffer starts over, keeping
// its largest block. Entries that borrow are marked by kBorrowedText as
// their free function (the stack's entries have none otherwise).
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "encoder/qel_encoder.h"
#include "util/qel_dictionary.h"
#include "util/qel_hash_index.h"
#include "util/qel_hashentry.h"

namespace qel {

class TextScratch {
 public:
  TextScratch() = default;
  ~TextScratch();
  TextScratch(const TextScratch&) = delete;
  TextScratch& operator=(const TextScratch&) = delete;

  // A copy of the n bytes at p (no zero byte among them), ended by a zero
  // byte, that one more entry borrows. Without fKeyed its key is worked out
  // when keyOf first asks for it.
  char* add(const char* p, size_t n, bool fKeyed = true);
  // One borrowing entry fewer; the last one lets the buffer start over.
  void release();

  // The key of a text that add gave.
  static TextKey* keyOf(const char* text) {
    auto* key = reinterpret_cast<TextKey*>(const_cast<char*>(text) - sizeof(TextKey));
    if (key->len == kUnkeyed) [[unlikely]]
      *key = textKey(text, key->sum);
    return key;
  }

  // Whether text lies in the buffer (a text that add gave and that is
  // still borrowed).
  bool holds(const char* text) const;

  // Texts borrowed now, and blocks held (for tests).
  size_t live() const { return live_; }
  size_t blocks() const;

 private:
  // The length of a key not yet worked out, whose sum holds the text's length.
  static constexpr uint32_t kUnkeyed = UINT32_MAX;

  struct Block {
    Block* older;
    size_t size;  // bytes of data
    size_t used;
    alignas(TextKey) char data[];
  };
  Block* newest_ = nullptr;
  size_t live_ = 0;
};

// The free-function mark of a stack entry that borrows a scratch text, and
// of one that holds an array (QEL_CODE_STRING_ARRAY or
// QEL_CODE_INT_VARIABLE_ARRAY) whose texts may borrow; they release nothing
// themselves.
void borrowedText(void*);
void borrowingArray(void*);
inline bool borrows(const DictEntry& e) { return e._free_entry == &borrowedText; }
inline bool borrowsIn(const DictEntry& e) { return e._free_entry == &borrowingArray; }
// Releases an array of an entry that borrowsIn: its texts (given back to the
// scratch, or freed) and its block.
void releaseBorrowingArray(InstructionHandle* ih, uint32_t type, void* array);
// Pushes such an array onto the parameter stack.
void stackBorrowingArray(InstructionHandle* ih, void* array, uint32_t type);

// The instructions a run looked up last, by name: the table's entries,
// which stay in place (an entry entered again is overwritten in place).
class InstructionMemo {
 public:
  // The entry of the name (n characters) in table, or null when it is not
  // among the last ones found there.
  InstEntry* find(const qel_hash_data* table, const char* name, size_t n) const;
  void remember(const qel_hash_data* table, const char* name, size_t n, InstEntry* e);

 private:
  static constexpr size_t kNames = 8;
  struct Slot {
    const qel_hash_data* table = nullptr;
    InstEntry* entry = nullptr;
    uint32_t len = 0;
    char name[QEL_ENTRY_NAME_LEN] = {};
    mutable size_t after = 0;  // the slot found after this one last time
  };
  Slot slots_[kNames];
  size_t next_ = 0;  // the slot to fill next, round the ring
  mutable size_t last_ = 0;  // the slot found last
};

// The dictionary references that a run's texts were given last, by their
// keys: a text found again is checked against the dictionary entry named,
// so that a reference remembered for another stream, table or text is
// never given.
class TextRefMemo {
 public:
  // The reference of text (n characters, key) in cs's dictionary, or 0 when
  // not remembered.
  int32_t find(const CompleteStream* cs, const char* text, const TextKey& key) const {
    const Slot& s = slots_[key.hash & (kSlots - 1)];
    if (s.cs != cs || s.table != cs->dictlookup || s.hash != key.hash || s.len != key.len || s.ref == 0 ||
        static_cast<uint32_t>(s.ref) > cs->dict->used)
      return 0;
    const auto* t = static_cast<const char*>(cs->dict->entries[s.ref - 1].string);
    return t != nullptr && strcmp(t, text) == 0 ? s.ref : 0;
  }
  void remember(const CompleteStream* cs, const TextKey& key, int32_t ref) {
    slots_[key.hash & (kSlots - 1)] = Slot{cs, cs->dictlookup, key.hash, key.len, ref};
  }

 private:
  static constexpr size_t kSlots = 256;
  struct Slot {
    const CompleteStream* cs = nullptr;
    const qel_hash_data* table = nullptr;
    uint32_t hash = 0, len = 0;
    int32_t ref = 0;
  };
  Slot slots_[kSlots];
};

// What a handle keeps for its run beside its stacks.
struct HandleScratch {
  TextScratch texts;
  InstructionMemo instructions;
  TextRefMemo refs;
};

// The handle's scratch, made on first use; released with the handle.
HandleScratch* newHandleScratch();
inline HandleScratch& handleScratch(InstructionHandle* ih) {
  if (ih->scratch == nullptr) [[unlikely]]
    ih->scratch = newHandleScratch();
  return *static_cast<HandleScratch*>(ih->scratch);
}
inline TextScratch& scratchOf(InstructionHandle* ih) { return handleScratch(ih).texts; }
// qel_retrieve_inst(inst_htab, ...) for name of n characters (a final ';'
// cut from name as it cuts it, an unknown name reported as it reports it),
// remembering what it found for the run.
int32_t retrieveInstruction(InstructionHandle* ih, char* name, size_t n, char** parms, char** comp,
                            int32_t* version);
// Pushes a scratch copy of the n bytes at p onto the parameter stack as an
// entry of the given type; with fLookedUp its dictionary slot is asked of the
// cache (a text parameter is most likely looked up when the instruction is
// written), without it the key waits until it is asked for (an instruction's
// name is seldom written).
char* stackText(InstructionHandle* ih, const char* p, size_t n, uint32_t type, bool fLookedUp);
// qel_encode_tvs_parms from parameter pos on, the first of them read
// already as first when fFirstRead.
int encodeParmsFrom(InputStream* is, InstructionHandle* ih, uint32_t inst, const char* parms, int pos, bool fFirstRead,
                    qel_varstring* first);
// Writes a text parameter borrowed from the scratch as qel_encParm writes a
// QEL_CODE_STRING one, with the key it keeps.
void encScratchString(CompleteStream* cs, const char* text);
// encScratchString for a text that is not the scratch's: the n bytes at
// text (a zero byte after them) with their key.
// memo remembers the references given.
void encKeyedString(CompleteStream* cs, TextRefMemo& memo, const char* text, const TextKey& key);
// The dictionary reference of such a text, entering it when new (0 for an
// empty text), as an array's texts are written.
int32_t keyedRef(CompleteStream* cs, TextRefMemo& memo, const char* text, const TextKey& key);
// Writes an array of an entry that borrowsIn as qel_encParm writes its
// code, looking the texts that borrow up by their keys.
void encBorrowingArray(CompleteStream* cs, const TextScratch& scratch, uint32_t type, const void* array);
}  // namespace qel
