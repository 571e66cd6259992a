// The response dictionary of an out message.
#include <string.h>

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "dvect/qeldvect_outmsg.h"

namespace QelDataVector {

OutMsg::Dictionary::Entry::Entry(QelImmStr::Handle* hText, unsigned int uIndex)
    : iv_hText(hText), iv_uIndex(uIndex), iv_fHoldsUse(false) {
  QelImmStr::Dictionary* owner = QelImmStr::getDictionary(hText);
  if (owner != nullptr && owner->isTrackingUsage()) {
    QelImmStr::incUsage(hText);
    iv_fHoldsUse = true;
  }
}

OutMsg::Dictionary::Entry::~Entry() {
  if (iv_fHoldsUse) QelImmStr::releaseHandle(iv_hText);
}

static_assert(qel_key_detail::issuedPointer<OutMsg::Dictionary::EntryCollKeyOps::Key>(),
              "handles order by their issue numbers");

OutMsg::Dictionary::Dictionary()
    : iv_stringTable(0), iv_uSlotShift(64), iv_hLast(nullptr), iv_uLastIndex(0), iv_uExternalizedSize(uEmptySize) {}

OutMsg::Dictionary::~Dictionary() {
  // In the handles' order: an entry's release reaches only the handle's own
  // dictionary, never this one.
  try {
    for (Entry* entry : orderedEntries()) delete entry;
  } catch (const std::bad_alloc&) {
    for (const Ref& ref : iv_entries) delete ref.pEntry;
  }
}

OutMsg::Dictionary::Slot& OutMsg::Dictionary::slotOf(QelImmStr::Handle* handle) {
  const uint64_t hash = hashOf(handle);
  const unsigned int tag = tagOf(hash);
  const size_t mask = iv_slots.size() - 1;
  for (size_t i = static_cast<size_t>(hash >> iv_uSlotShift);; i = (i + 1) & mask) {
    Slot& slot = iv_slots[i];
    if (slot.uIndex == 0) return slot;
    if (slot.uTag == tag && iv_entries[slot.uIndex - 1].pEntry->iv_hText == handle) return slot;
  }
}

void OutMsg::Dictionary::growSlots() {
  const size_t size = iv_slots.empty() ? 64 : 2 * iv_slots.size();
  std::vector<Slot> slots(size, Slot{0, 0});
  unsigned int shift = 64;
  for (size_t s = size; s > 1; s >>= 1) --shift;
  // A slot's tag holds the top of its hash, so the entries move without
  // their handles being read; every handle is distinct, so each goes to the
  // first empty slot of its run.
  const size_t mask = size - 1;
  for (const Slot& old : iv_slots) {
    if (old.uIndex == 0) continue;
    size_t i = static_cast<size_t>(old.uTag >> (shift - 32));
    while (slots[i].uIndex != 0) i = (i + 1) & mask;
    slots[i] = old;
  }
  iv_slots.swap(slots);
  iv_uSlotShift = shift;
}

unsigned int OutMsg::Dictionary::getEntryIndex(QelImmStr::Handle* handle) {
  if (handle == nullptr) return 0;
  if (handle == iv_hLast) return iv_uLastIndex;
  if (!iv_slots.empty()) {
    const Slot& slot = slotOf(handle);
    if (slot.uIndex != 0) {
      iv_hLast = handle;
      iv_uLastIndex = slot.uIndex;
      return slot.uIndex;
    }
  }
  // Room first, so that nothing changes when it cannot be had.
  if (2 * (iv_entries.size() + 1) > iv_slots.size()) growSlots();
  if (iv_entries.size() == iv_entries.capacity()) iv_entries.reserve(iv_entries.empty() ? 64 : 2 * iv_entries.size());
  const unsigned int index = numberOfEntries() + 1;
  Entry* entry = new Entry(handle, index);
  iv_entries.push_back(Ref{entry, handle->keyIssue()});
  Slot& slot = slotOf(handle);
  slot.uTag = tagOf(hashOf(handle));
  slot.uIndex = index;
  iv_hLast = handle;
  iv_uLastIndex = index;
  iv_uExternalizedSize += QelImmStr::getTextLength(handle) + 9;
  return index;
}

const std::vector<OutMsg::Dictionary::Entry*>& OutMsg::Dictionary::orderedEntries() {
  if (iv_ordered.size() == iv_entries.size()) return iv_ordered;
  // Handles are mostly entered in their own order: the entries that keep
  // rising stay where they are, the others are sorted and merged in.
  std::vector<Ref> rising, others;
  rising.reserve(iv_entries.size());
  for (const Ref& ref : iv_entries) {
    if (rising.empty() || ref.uIssue > rising.back().uIssue)
      rising.push_back(ref);
    else
      others.push_back(ref);
  }
  auto before = [](const Ref& a, const Ref& b) { return a.uIssue < b.uIssue; };
  std::sort(others.begin(), others.end(), before);
  std::vector<Entry*> ordered;
  ordered.reserve(iv_entries.size());
  size_t r = 0, o = 0;
  while (r < rising.size() || o < others.size()) {
    if (o == others.size() || (r < rising.size() && rising[r].uIssue < others[o].uIssue))
      ordered.push_back(rising[r++].pEntry);
    else
      ordered.push_back(others[o++].pEntry);
  }
  iv_ordered.swap(ordered);
  return iv_ordered;
}

unsigned int OutMsg::Dictionary::getEntryIndex(const char* text, QelImmStr::Handle** pHandle) {
  if (pHandle != nullptr) *pHandle = nullptr;
  if (text == nullptr) return 0;
  // The string table keeps each text's index as the handle's usage.
  QelImmStr::String key(text);
  QelImmStr::Handle* handle = iv_stringTable.locateHandle(key);
  unsigned int index;
  if (handle != nullptr) {
    index = handle->getUsage();
  } else {
    handle = iv_stringTable.acquireHandle(key);
    index = getEntryIndex(handle);
    handle->setUsage(index);
  }
  if (pHandle != nullptr) *pHandle = handle;
  return index;
}

void OutMsg::Dictionary::externalize(void* buffer, int fTranslateWords, int fTranslateChars) {
  unsigned int size = getExternalizedSize();
  unsigned int n = numberOfEntries() + 1;
  unsigned int* words = static_cast<unsigned int*>(buffer);
  // The padding behind the last text lies in the last word.
  words[size / 4 - 1] = 0;
  words[0] = size;
  words[1] = svDictionary;
  words[2] = n;
  words[3] = 0;
  words[4] = 0;
  unsigned int headWords = 3 + 2 * n;
  char* textArea = reinterpret_cast<char*>(words + headWords);
  textArea[0] = '\0';
  unsigned int offset = 1;
  for (const Entry* entry : orderedEntries()) {
    unsigned int length = QelImmStr::getTextLength(entry->iv_hText);
    words[3 + 2 * entry->iv_uIndex] = offset;
    words[4 + 2 * entry->iv_uIndex] = length;
    memcpy(textArea + offset, static_cast<const char*>(QelImmStr::getText(entry->iv_hText)), length);
    textArea[offset + length] = '\0';
    offset += length + 1;
  }
  if (fTranslateWords) translate(words, headWords);
  if (fTranslateChars) translate(textArea, size - 4 * headWords, ceASCII);
}

bool OutMsg::Dictionary::externalizeTo(Sink& sink) {
  const unsigned int size = getExternalizedSize();
  const unsigned int n = numberOfEntries() + 1;
  const unsigned int headWords = 3 + 2 * n;
  // The head first: the offsets follow the entries' order, as the texts do.
  std::vector<unsigned int> head(headWords, 0);
  head[0] = size;
  head[1] = svDictionary;
  head[2] = n;
  unsigned int offset = 1;
  const std::vector<Entry*>& entries = orderedEntries();
  for (const Entry* entry : entries) {
    const unsigned int length = QelImmStr::getTextLength(entry->iv_hText);
    head[3 + 2 * entry->iv_uIndex] = offset;
    head[4 + 2 * entry->iv_uIndex] = length;
    offset += length + 1;
  }
  if (!sink.write(head.data(), 4 * head.size())) return false;
  head = std::vector<unsigned int>();
  // Then the texts, each with its NUL, through a small buffer, and the
  // padding to the last word.
  std::string buffer(1, '\0');
  const size_t uFlushAt = 64 * 1024;
  for (const Entry* entry : entries) {
    buffer.append(static_cast<const char*>(QelImmStr::getText(entry->iv_hText)),
                  QelImmStr::getTextLength(entry->iv_hText));
    buffer.push_back('\0');
    if (buffer.size() >= uFlushAt) {
      if (!sink.write(buffer.data(), buffer.size())) return false;
      buffer.clear();
    }
  }
  buffer.append(size - 4 * headWords - offset, '\0');
  return sink.write(buffer.data(), buffer.size());
}

}  // namespace QelDataVector
