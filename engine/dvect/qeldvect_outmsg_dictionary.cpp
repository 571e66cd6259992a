// The response dictionary of an out message.
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "dvect/qeldvect_outmsg.h"

namespace QelDataVector {

namespace {

// The indexes of handles used lately in one large dictionary, by handle
// address: a work item's history uses a few hundred texts again and again
// among its new ones, and each such use would otherwise search the entries.
// One dictionary at a time holds the memo (the first to grow large); a slot
// counts only under its holder's tag, so nothing of an earlier holder is
// ever read. The memo is static: taking it allocates nothing, and the heap
// that the handles come from sees the same requests as without it.
struct MemoSlot {
  QelImmStr::Handle* hText;
  unsigned int uIndex;
  unsigned int uTag;
};
constexpr size_t kMemoSlots = 4096;
// Entries a dictionary has before it takes the memo.
constexpr unsigned int kMemoFrom = 512;
MemoSlot g_memo[kMemoSlots];
std::atomic<bool> g_fMemoHeld{false};
unsigned int g_uLastMemoTag = 0;

inline MemoSlot& memoSlot(const QelImmStr::Handle* handle) {
  const uint64_t u = reinterpret_cast<uintptr_t>(handle) >> 3;
  return g_memo[(u * 0x9E3779B97F4A7C15ull) >> (64 - 12)];
}
static_assert(kMemoSlots == size_t(1) << 12, "memoSlot takes 12 bits");

}  // namespace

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

OutMsg::Dictionary::Dictionary()
    : iv_stringTable(0),
      iv_collOfEntries(),
      iv_cursorForEntries(iv_collOfEntries),
      iv_uExternalizedSize(uEmptySize),
      iv_uMemoTag(0) {}

void OutMsg::Dictionary::takeMemo() {
  bool fHeld = false;
  if (!g_fMemoHeld.compare_exchange_strong(fHeld, true, std::memory_order_acquire)) return;
  if (++g_uLastMemoTag == 0) {
    // The tags went round: no slot may keep one.
    memset(g_memo, 0, sizeof g_memo);
    g_uLastMemoTag = 1;
  }
  iv_uMemoTag = g_uLastMemoTag;
}

OutMsg::Dictionary::~Dictionary() {
  if (iv_uMemoTag != 0) g_fMemoHeld.store(false, std::memory_order_release);
  // One walk, first to last; the set's nodes go with it, whole. An entry's
  // release reaches only the handle's own dictionary, never this set.
  QelBTreeKeySet<EntryCollKeyOps>::Cursor cursor(iv_collOfEntries);
  for (bool f = cursor.setToFirst(); f; f = cursor.setToNext()) delete cursor.element();
}

unsigned int OutMsg::Dictionary::getEntryIndex(QelImmStr::Handle* handle) {
  if (handle == nullptr) return 0;
  MemoSlot* pMemo = nullptr;
  if (iv_uMemoTag != 0) {
    pMemo = &memoSlot(handle);
    if (pMemo->hText == handle && pMemo->uTag == iv_uMemoTag) return pMemo->uIndex;
  }
  // The cursor stays on the last entry added, whatever was looked up since:
  // a handle newer than every entry so far (the common case) finds its place
  // without a search, also right after a search for one used before.
  QelBTreeKeySet<EntryCollKeyOps>::Cursor cursor = iv_cursorForEntries;
  if (iv_collOfEntries.locateElementWithKeyAfter(handle, cursor)) {
    const unsigned int index = cursor.element()->iv_uIndex;
    if (pMemo != nullptr) *pMemo = MemoSlot{handle, index, iv_uMemoTag};
    return index;
  }
  unsigned int index = numberOfEntries() + 1;
  Entry* entry = new Entry(handle, index);
  try {
    iv_collOfEntries.addAt(entry, cursor);
  } catch (...) {
    delete entry;
    throw;
  }
  iv_cursorForEntries = cursor;
  iv_uExternalizedSize += QelImmStr::getTextLength(handle) + 9;
  if (pMemo != nullptr)
    *pMemo = MemoSlot{handle, index, iv_uMemoTag};
  else if (index == kMemoFrom)
    takeMemo();
  return index;
}

unsigned int OutMsg::Dictionary::appendEntry(QelImmStr::Handle* handle) {
  if (handle == nullptr) return 0;
  QelImmStr::Dictionary* owner = QelImmStr::getDictionary(handle);
  if ((owner != nullptr && owner->isTrackingUsage()) ||
      (!iv_appended.empty() && iv_appended.back().uIssue >= handle->keyIssue()))
    return getEntryIndex(handle);
  const unsigned int index = numberOfEntries() + 1;
  append(Appended{static_cast<const char*>(QelImmStr::getText(handle)), QelImmStr::getTextLength(handle), index,
                  handle->keyIssue()});
  return index;
}

unsigned int OutMsg::Dictionary::appendText(const char* text, unsigned int n, const QelIssueNumber& issue) {
  const unsigned int index = numberOfEntries() + 1;
  append(Appended{text, n, index, issue.keyIssue()});
  return index;
}

void OutMsg::Dictionary::append(const Appended& a) {
  // In issue order; one that comes out of it goes where its number sorts.
  if (iv_appended.empty() || iv_appended.back().uIssue < a.uIssue) {
    iv_appended.push_back(a);
  } else {
    auto at = std::upper_bound(iv_appended.begin(), iv_appended.end(), a.uIssue,
                               [](uint64_t u, const Appended& e) { return u < e.uIssue; });
    iv_appended.insert(at, a);
  }
  iv_uExternalizedSize += a.uLength + 9;
  if (a.uIndex == kMemoFrom) takeMemo();
}

template <class F>
bool OutMsg::Dictionary::forEachEntry(F f) const {
  QelBTreeKeySet<EntryCollKeyOps>::Cursor cursor(iv_collOfEntries);
  bool fEntry = cursor.setToFirst();
  auto a = iv_appended.begin();
  while (fEntry || a != iv_appended.end()) {
    if (a == iv_appended.end() || (fEntry && cursor.element()->iv_hText->keyIssue() < a->uIssue)) {
      const Entry* entry = cursor.element();
      if (!f(static_cast<const char*>(QelImmStr::getText(entry->iv_hText)), QelImmStr::getTextLength(entry->iv_hText),
             entry->iv_uIndex))
        return false;
      fEntry = cursor.setToNext();
    } else {
      if (!f(a->pText, a->uLength, a->uIndex)) return false;
      ++a;
    }
  }
  return true;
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
  forEachEntry([&](const char* text, unsigned int length, unsigned int uIndex) {
    words[3 + 2 * uIndex] = offset;
    words[4 + 2 * uIndex] = length;
    memcpy(textArea + offset, text, length);
    textArea[offset + length] = '\0';
    offset += length + 1;
    return true;
  });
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
  forEachEntry([&](const char*, unsigned int length, unsigned int uIndex) {
    head[3 + 2 * uIndex] = offset;
    head[4 + 2 * uIndex] = length;
    offset += length + 1;
    return true;
  });
  if (!sink.write(head.data(), 4 * head.size())) return false;
  head = std::vector<unsigned int>();
  // Then the texts, each with its NUL, through a small buffer, and the
  // padding to the last word.
  std::string buffer(1, '\0');
  const size_t uFlushAt = 64 * 1024;
  const bool fWritten = forEachEntry([&](const char* text, unsigned int length, unsigned int) {
    buffer.append(text, length);
    buffer.push_back('\0');
    if (buffer.size() >= uFlushAt) {
      if (!sink.write(buffer.data(), buffer.size())) return false;
      buffer.clear();
    }
    return true;
  });
  if (!fWritten) return false;
  buffer.append(size - 4 * headWords - offset, '\0');
  return sink.write(buffer.data(), buffer.size());
}

}  // namespace QelDataVector
