// Bounded reading of a data vector's prefix, header and dictionary.
//
// Every length taken from the vector is checked against the bytes given
// before anything behind it is read, and sums of lengths are taken in 64 bits
// so that no 32-bit wrap-around lets a record reach past the vector.
#include <string.h>

#include "base/IString.h"
#include "byte_order.h"
#include "dvect/qeldvect.h"

namespace QelDataVector {

namespace {

// The minimum of bytes a reader takes for a vector at all.
constexpr size_t kMinWorkItemLength = 16;
// The minimum of bytes a vector must have (its prefix and the header words
// up to uSignatureLength).
constexpr size_t kMinVectorLength = 64;

unsigned int wordAt(const void* data, size_t index) {
  unsigned int w;
  memcpy(&w, static_cast<const unsigned char*>(data) + 4 * index, sizeof(w));
  return w;
}

unsigned int inReaderOrder(unsigned int word, int fTranslateWords) {
  return fTranslateWords ? plat::swap32(word) : word;
}

}  // namespace

void throwReadError(const char* text) { throw IString(text); }

PrefixInfo readPrefix(const void* data, size_t available) {
  if (data == nullptr || available < 12) throwReadError("INVALID DATA VECTOR LENGTH");
  PrefixInfo info{};
  unsigned int order = wordAt(data, 0);
  if (order == boOtherOrder)
    info.fTranslateWords = 1;
  else if (order != boSameOrder)
    throwReadError("INVALID ENCODING SCHEME ID");
  unsigned int encoding = inReaderOrder(wordAt(data, 1), info.fTranslateWords);
  if (encoding != ceASCII && encoding != ceEBCDIC) throwReadError("INVALID CHAR ENCODING ID");
  info.fTranslateChars = encoding != ceASCII;
  info.uTotalLength = inReaderOrder(wordAt(data, 2), info.fTranslateWords);
  return info;
}

VectorInfo openVector(void* data, size_t available) {
  if (data == nullptr || available < kMinWorkItemLength) throwReadError("INVALID WORKITEM DATA LENGTH");
  VectorInfo v{};
  v.prefix = readPrefix(data, available);
  const unsigned int total = v.prefix.uTotalLength;
  if (available < total || available < kMinVectorLength) throwReadError("INVALID DATA VECTOR LENGTH");
  if (computeCheckWord(data, total) != 0) throwReadError("CRC MISMATCH");

  unsigned char* base = static_cast<unsigned char*>(data);
  Prefix* prefix = reinterpret_cast<Prefix*>(base);
  Header* header = reinterpret_cast<Header*>(base + sizeof(Prefix));
  const int swap = v.prefix.fTranslateWords;
  const uint64_t headerLength = inReaderOrder(header->uLength, swap);
  const uint64_t signatureLength = inReaderOrder(header->uSignatureLength, swap);
  if (sizeof(Prefix) + headerLength + signatureLength > total) throwReadError("INVALID HEADER LENGTH");
  if (headerLength < sizeof(Header) || headerLength % 4 != 0) throwReadError("INVALID DATA VECTOR HEADER");
  // The body must start on a word.
  if (signatureLength % 4 != 0) throwReadError("INVALID HEADER LENGTH");

  // All lengths are known to lie inside the vector: convert in place.
  if (swap) {
    translate(prefix->uTotalLength);
    translate(prefix->uMajorVector);
  }
  if (swap || v.prefix.fTranslateChars) translate(header, swap, v.prefix.fTranslateChars, ceEBCDIC);
  if (memcmp(header->chEyeCatcher, cv_szEyeCatcher, sizeof(header->chEyeCatcher)) != 0)
    throwReadError("INVALID EYECATCHER");
  if (memcmp(header->chResponseLanguage, cv_szLangNONE, 4) == 0)
    v.nLanguage = langNONE;
  else if (memcmp(header->chResponseLanguage, cv_szLangENUS, 4) == 0)
    v.nLanguage = langENUS;
  else
    throwReadError("UNKNOWN LANGUAGE");

  v.pHeader = header;
  v.pAreaBegin = base + sizeof(Prefix) + headerLength + signatureLength;
  v.pAreaEnd = base + total;
  return v;
}

Dictionary* checkDictionary(SubVectorHead* subVector, int fTranslateWords, int fTranslateChars) {
  const unsigned int length = subVector->uLength;
  if (length < sizeof(SubVectorHead) + sizeof(Dictionary)) throwReadError("INVALID DICTIONARY");
  Dictionary* dict = reinterpret_cast<Dictionary*>(subVector + 1);
  if (fTranslateWords) translate(dict->uNumOfEntries);
  const unsigned int n = dict->uNumOfEntries;
  if (n == 0 || sizeof(SubVectorHead) + dict->entriesSize() > length) throwReadError("INVALID DICTIONARY");
  if (fTranslateWords) translate(reinterpret_cast<unsigned int*>(dict->entries()), 2 * n);
  const unsigned int areaSize = textAreaSize(subVector, dict);
  char* area = dict->textArea();
  if (fTranslateChars) translate(area, areaSize, ceEBCDIC);
  for (unsigned int i = 1; i < n; ++i) {
    const unsigned int offset = dict->entries()[i].source.uTextOffset;
    if (offset >= areaSize || memchr(area + offset, 0, areaSize - offset) == nullptr)
      throwReadError("INVALID DICTIONARY");
  }
  return dict;
}

Code* checkCode(SubVectorHead* subVector) {
  if (subVector->uLength < sizeof(Code) + sizeof(InstructionHead)) throwReadError("INSTRUCTIONS ARE MISSING");
  return reinterpret_cast<Code*>(subVector);
}

bool TableDescriptor::fits(const TableDescriptor* desc, size_t available) {
  if (available < sizeof(TableDescriptor)) return false;
  const uint64_t fixedEnd = sizeof(TableDescriptor) +
                            sizeof(ArrayOfFixedColumns::Column) *
                                static_cast<uint64_t>(desc->fixedColumns.uNumOfColumns);
  if (fixedEnd + sizeof(unsigned int) > available) return false;
  const uint64_t end = fixedEnd + sizeof(unsigned int) +
                       sizeof(ArrayOfBlockColumns::Column) *
                           static_cast<uint64_t>(desc->blockColumns()->uNumOfColumns);
  return end <= available && end == desc->uLength;
}

}  // namespace QelDataVector
