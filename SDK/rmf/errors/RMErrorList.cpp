/*
 * Keeps collected errors, in order, in one C-allocated array that grows on demand. Every way of
 * adding, including copying from another list, goes through append, which stores its own
 * duplicates of name and error. Entries leave through emptyList, which frees both, or through
 * getError, which frees the name and hands the error over. Composites only borrow the entries and
 * leave the list unchanged.
 */
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "errors/RMErrors.h"
#include "errors/RMExceptions.h"

namespace kelvo_rmf {

// The array pointer may be null while the capacity is 0; the count never exceeds the capacity.
struct RMErrorListInt {
  RMErrorListEntry* pItsErrorList;  // itsMaxEntries slots; those past the count are zero
  uint32_t itsMaxEntries;
  uint32_t itsNumEntries;
};

RMErrorList::RMErrorList(uint32_t initialCapacity) {
  pItsDataInt = static_cast<RMErrorListInt*>(calloc(1, sizeof(RMErrorListInt)));
  if (pItsDataInt == nullptr)
    throw RMOperError("RMErrorList::RMErrorList", __LINE__, __FILE__, "malloc", errno);
  if (initialCapacity != 0) {
    pItsDataInt->pItsErrorList =
        static_cast<RMErrorListEntry*>(calloc(initialCapacity, sizeof(RMErrorListEntry)));
    if (pItsDataInt->pItsErrorList == nullptr) {
      // errno is saved first because free may change it. The destructor does not run for a
      // constructor that throws, so the block must be freed here.
      int err = errno;
      free(pItsDataInt);
      throw RMOperError("RMErrorList::RMErrorList", __LINE__, __FILE__, "malloc", err);
    }
    pItsDataInt->itsMaxEntries = initialCapacity;
  }
}

RMErrorList::~RMErrorList() {
  emptyList();
  free(pItsDataInt->pItsErrorList);
  free(pItsDataInt);
}

// Adds one entry or throws with the existing entries and their count unchanged, although the
// capacity may already have grown. The entry is built completely in a local before it is stored.
void RMErrorList::append(uint32_t identityType, int nodeNumber, const char* pName,
                         cu_error_t* pError) {
  RMErrorListInt* d = pItsDataInt;
  if (d->itsNumEntries == d->itsMaxEntries) {
    // Doubles a full array: 0 becomes 8, then 16, while an initial capacity of 5 becomes 10.
    uint32_t cap = d->itsMaxEntries == 0 ? 8 : d->itsMaxEntries * 2;
    auto* grown = static_cast<RMErrorListEntry*>(
        realloc(d->pItsErrorList, size_t(cap) * sizeof(RMErrorListEntry)));
    // A failed realloc leaves the old block valid, and the list still points to it.
    if (grown == nullptr)
      throw RMOperError("RMErrorList::addError", __LINE__, __FILE__, "realloc", errno);
    // realloc does not clear the added part; going from 8 to 16 slots, this zeroes slots 8 to 15.
    memset(grown + d->itsMaxEntries, 0, size_t(cap - d->itsMaxEntries) * sizeof(RMErrorListEntry));
    d->pItsErrorList = grown;
    d->itsMaxEntries = cap;
  }
  RMErrorListEntry en{};
  if (identityType == 2) {
    // A null name is stored as an empty string, so a type 2 entry always holds a heap string that
    // can be freed.
    en.nodeIdentity.pName = strdup(pName != nullptr ? pName : "");
    if (en.nodeIdentity.pName == nullptr)
      throw RMOperError("RMErrorList::addError", __LINE__, __FILE__, "strdup", errno);
  } else {
    en.nodeIdentity.number = identityType == 1 ? nodeNumber : 0;
  }
  en.identityType = identityType;
  if (pError != nullptr && cu_dup_error_1(pError, &en.pError) != 0) {
    // The name is not in the list yet, so nothing else would free it.
    if (identityType == 2) free(en.nodeIdentity.pName);
    throw RMOperError("RMErrorList::addError", __LINE__, __FILE__, "cu_dup_error_1", ENOMEM);
  }
  d->pItsErrorList[d->itsNumEntries++] = en;
}

void RMErrorList::addError(cu_error_t* pError) { append(0, 0, nullptr, pError); }
void RMErrorList::addError(int nodeNumber, cu_error_t* pError) {
  append(1, nodeNumber, nullptr, pError);
}
void RMErrorList::addError(const char* pName, cu_error_t* pError) {
  append(2, 0, pName, pError);
}

// Deep copies through append. If one throws, `other` keeps the entries added before it.
void RMErrorList::copyErrors(RMErrorList& other) {
  for (uint32_t i = 0; i < pItsDataInt->itsNumEntries; ++i) {
    const RMErrorListEntry& en = pItsDataInt->pItsErrorList[i];
    other.append(en.identityType, en.identityType == 1 ? en.nodeIdentity.number : 0,
                 en.identityType == 2 ? en.nodeIdentity.pName : nullptr, en.pError);
  }
}

// Emptying comes last, so a failure while copying leaves this list complete, though `other` may
// already hold some copies.
void RMErrorList::moveErrors(RMErrorList& other) {
  copyErrors(other);
  emptyList();
}

cu_error_t* RMErrorList::getCompositeError(cu_error_t* pLeading, uint32_t errorId,
                                           const char* qvdrId, const char* locale) {
  RMErrorListInt* d = pItsDataInt;
  if (d->itsNumEntries == 0) return nullptr;
  cu_error_t* out = nullptr;
  if (pLeading == nullptr) {
    RMConcatErrors(&out, errorId, qvdrId, locale, d->itsNumEntries, d->pItsErrorList);
    return out;
  }
  // A temporary array puts the leading error in front, without prefix. The entries are copied
  // bitwise and stay owned by the list; the vector frees none of their names or errors, and the
  // called overload releases nothing.
  std::vector<RMErrorListEntry> all(d->itsNumEntries + 1);
  all[0].identityType = 0;
  all[0].nodeIdentity.pName = nullptr;
  all[0].pError = pLeading;
  memcpy(all.data() + 1, d->pItsErrorList, d->itsNumEntries * sizeof(RMErrorListEntry));
  RMConcatErrors(&out, errorId, qvdrId, locale, uint32_t(all.size()), all.data());
  return out;
}

uint32_t RMErrorList::getNumErrors() const { return pItsDataInt->itsNumEntries; }
uint32_t RMErrorList::getCapacity() const { return pItsDataInt->itsMaxEntries; }

// Frees what the entries own and zeroes their slots but keeps the array, so the capacity stays
// available for reuse.
void RMErrorList::emptyList() {
  RMErrorListInt* d = pItsDataInt;
  for (uint32_t i = 0; i < d->itsNumEntries; ++i) {
    RMErrorListEntry& en = d->pItsErrorList[i];
    if (en.identityType == 2) free(en.nodeIdentity.pName);
    cu_rel_error_1(en.pError);
    en = RMErrorListEntry{};
  }
  d->itsNumEntries = 0;
}

// Takes the oldest entry by shifting the rest down one slot, so draining a long list this way
// costs a move per call. The node or name is lost to the caller, who needing it must read it
// through getErrorEntryByIndex beforehand.
cu_error_t* RMErrorList::getError() {
  RMErrorListInt* d = pItsDataInt;
  if (d->itsNumEntries == 0) return nullptr;
  RMErrorListEntry first = d->pItsErrorList[0];
  if (first.identityType == 2) free(first.nodeIdentity.pName);
  memmove(d->pItsErrorList, d->pItsErrorList + 1,
          (d->itsNumEntries - 1) * sizeof(RMErrorListEntry));
  // Clears the vacated last slot, which after the shift still holds a duplicate of the pointers
  // now one place lower.
  d->pItsErrorList[--d->itsNumEntries] = RMErrorListEntry{};
  return first.pError;
}

// The pointer is good only until the list changes: an append may move the array, and getError
// shifts another entry into the slot.
RMErrorListEntry* RMErrorList::getErrorEntryByIndex(int index) {
  if (index < 0 || uint32_t(index) >= pItsDataInt->itsNumEntries) return nullptr;
  return &pItsDataInt->pItsErrorList[index];
}

}  // namespace kelvo_rmf
