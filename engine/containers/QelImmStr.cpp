/*
 * Implements the out-of-line half of interned references, their text keys and the dictionary base.
 * A reference takes its new handle before dropping the old one, because a count that reaches 0
 * runs the dictionary's destroyHandle at once. Keys carry their length beside the text, and saving
 * and restoring move both together. Dictionaries announce themselves through an optional slot.
 */
#include "containers/QelImmStr.h"

#include <string.h>

#include <algorithm>
#include <atomic>
#include <string>

namespace {
// Issue numbers start at 1; 64 bits do not wrap within a process's life.
std::atomic<uint64_t> g_uLastIssue{0};
}  // namespace

// fetch_add returns the previous value, so the first key gets 0 + 1 = 1. Relaxed order suffices:
// only the counter itself must be consistent.
QelIssueNumber::QelIssueNumber()
    : iv_uIssue(g_uLastIssue.fetch_add(1, std::memory_order_relaxed) + 1) {}

const IString QelImmStr::cv_strNull("<NULL>");

QelImmStr::QelImmStr(const char* text, Dictionary* dict)
    : iv_pHandle(text != nullptr ? dict->acquireHandle(text) : nullptr) {}

void QelImmStr::setHandle(Handle* handle) {
  if (handle == iv_pHandle) return;
  Handle* old = iv_pHandle;
  iv_pHandle = handle;
  incUsage(handle);
  decUsage(old);
}

void QelImmStr::setText(const char* text, Dictionary* dict) {
  // Acquire first: text may live in the held handle, which the release can
  // destroy.
  Handle* handle = text != nullptr ? dict->acquireHandle(text) : nullptr;
  // No incUsage here: acquireHandle already counted this reference. Setting the held text again
  // takes its usage from 1 to 2 and back to 1.
  Handle* old = iv_pHandle;
  iv_pHandle = handle;
  decUsage(old);
}

QelImmStr::Dictionary* QelImmStr::getDictionary(Handle* handle) {
  return handle != nullptr ? handle->getDictionary() : nullptr;
}

QelImmStr::PersistentHandle QelImmStr::getPersistentHandle(Handle* handle) {
  return handle != nullptr ? handle->getDictionary()->getPersistentHandle(handle) : 0;
}

QelImmStr::String::String(const char* text)
    : String(text, text != nullptr ? static_cast<unsigned int>(strlen(text)) : 0) {}

QelImmStr::String::String(const char* text, unsigned int n) : iv_strText(text, IString::Length{n}), iv_uTextLength(n) {}

QelImmStr::String::String(qel_varstring* pText, unsigned int n, IString::Borrow borrow)
    : iv_strText(pText, borrow), iv_uTextLength(n) {}

// The length is the text's: a key's text is never changed in place.
QelImmStr::String::String(const String& other)
    : iv_strText(other.iv_strText.c_str(), IString::Length{other.iv_uTextLength}),
      iv_uTextLength(other.iv_uTextLength) {}

QelImmStr::String::String(const PersistentDescriptor* desc, bool* pfValid) : iv_strText(), iv_uTextLength(0) {
  std::string strText;
  const bool fValid = desc->textSection.restoreText(desc->uTextLength, &strText);
  // Set on both outcomes; without pfValid a refused text looks like an empty one.
  if (pfValid != nullptr) *pfValid = fValid;
  if (!fValid) return;
  iv_strText = strText.c_str();
  // Key comparisons read getTextLength() bytes of the text.
  iv_uTextLength = static_cast<unsigned int>(strText.length());
}

void QelImmStr::String::setupPersistentDescriptor(PersistentDescriptor* desc) const {
  desc->uTextLength = iv_uTextLength;
  desc->textSection.setup(iv_strText.c_str(), iv_uTextLength, "");
}

QelImmStr::Dictionary::Dictionary(Dictionary** slot, int fTrackUsage)
    : iv_ppDictionary(slot), iv_fTrackUsage(fTrackUsage != 0) {
  if (iv_ppDictionary != nullptr) *iv_ppDictionary = this;
}

// Runs after the derived destructor's body, so entries deleted there can still find their
// dictionary through the slot.
QelImmStr::Dictionary::~Dictionary() {
  if (iv_ppDictionary != nullptr) *iv_ppDictionary = nullptr;
}

// The key is a temporary, so an acquireHandle that creates a handle must copy its text.
QelImmStr::Handle* QelImmStr::Dictionary::acquireText(const char* text) { return acquireHandle(String(text)); }
