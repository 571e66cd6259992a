// The out message: its tables, its size and the externalized vector.
#include "dvect/qeldvect_outmsg.h"

#include <stddef.h>
#include <string.h>

#include <algorithm>
#include <memory>

#include "base/QelTime.h"
#include "pcode/qelpcode_context.h"
#include "pcode/qelpcode_procedure.h"

namespace QelDataVector {

OutMsg::OutMsg(InpMsg* pInpMsg, QelPart::Request* pRequestPart, QelImmStr::Dictionary* pStructureDictionary,
               Header* pInpHeader, int fTranslateWords, int fTranslateChars)
    : iv_pInpMsg(pInpMsg),
      iv_pRequestPart(pRequestPart),
      iv_pInpHeader(pInpHeader),
      iv_dictionary(),
      iv_collOfTables(),
      iv_pStructureDictionary(pStructureDictionary),
      iv_fTranslateWords(fTranslateWords),
      iv_fTranslateChars(fTranslateChars) {}

OutMsg::~OutMsg() {
  QelBTreeKeySet<TableCollKeyOps>::Cursor cursor(iv_collOfTables);
  while (cursor.setToFirst()) {
    Table* table = cursor.element();
    iv_collOfTables.removeAt(cursor);
    table->iv_pOutMsg = nullptr;  // already out of the collection
    delete table;
  }
}

OutMsg::Table* OutMsg::addTable(const TableDescriptor* pDesc, void* pContext, int fQuery) {
  Table* table = new Table(this);
  try {
    table->setup(pDesc, pContext, fQuery);
  } catch (...) {
    table->iv_pOutMsg = nullptr;  // never added
    delete table;
    throw;
  }
  QelBTreeKeySet<TableCollKeyOps>::Cursor cursor(iv_collOfTables);
  if (iv_collOfTables.locateElementWithKey(table->getId(), cursor)) {
    Table* old = cursor.element();
    iv_collOfTables.removeAt(cursor);
    old->iv_pOutMsg = nullptr;
    delete old;
    iv_collOfTables.locateElementWithKey(table->getId(), cursor);
  }
  iv_collOfTables.addAt(table, cursor);
  return table;
}

OutMsg::Table* OutMsg::locateTable(unsigned int uId) {
  QelBTreeKeySet<TableCollKeyOps>::Cursor cursor(iv_collOfTables);
  return iv_collOfTables.locateElementWithKey(uId, cursor) ? cursor.element() : nullptr;
}

OutMsg::Table* OutMsg::locateOrAddRetCodeTable() {
  Table* table = locateTable(tidRetCodes);
  return table != nullptr ? table : addTable(retCodeTableDescriptor(), nullptr, 0);
}

OutMsg::Table* OutMsg::locateOrAddDumpTable() {
  Table* table = locateTable(tidProcedureDump);
  return table != nullptr ? table : addTable(dumpTableDescriptor(), nullptr, 0);
}

void OutMsg::removeTable(Table* pTable) {
  QelBTreeKeySet<TableCollKeyOps>::Cursor cursor(iv_collOfTables);
  if (iv_collOfTables.locateElementWithKey(pTable->getId(), cursor) && cursor.element() == pTable)
    iv_collOfTables.removeAt(cursor);
}

void OutMsg::addProcedureForDump(InpMsg::Procedure* pProcedure) {
  if (!iv_collOfProceduresForDump.contains(pProcedure)) iv_collOfProceduresForDump.add(pProcedure);
}

void OutMsg::makeDump() {
  if (iv_collOfProceduresForDump.isEmpty()) return;
  Table* table = locateOrAddDumpTable();
  auto* context = static_cast<QelPCode::Interpreter::Context*>(iv_pInpMsg != nullptr ? iv_pInpMsg->getContext() : nullptr);
  // Only p-code procedures know how to dump their code; any other procedure
  // leaves the list without a row.
  while (InpMsg::Procedure* procedure = iv_collOfProceduresForDump.getFirstElement()) {
    if (auto* pcode = dynamic_cast<QelPCode::Procedure*>(procedure)) pcode->queryDump(table, context);
    iv_collOfProceduresForDump.remove(procedure);
  }
}

bool OutMsg::isEventTable(const Table* t, unsigned int uClusterIdIndex) {
  return uClusterIdIndex != 0 && t->getScopeId() == tidEvents;
}

unsigned int OutMsg::getExternalizedSize(unsigned int uClusterIdIndex) {
  unsigned int size = sizeof(Prefix) + (iv_pInpHeader != nullptr ? iv_pInpHeader->uLength : sizeof(Header));
  QelBTreeKeySet<TableCollKeyOps>::Cursor cursor(iv_collOfTables);
  for (bool f = cursor.setToFirst(); f; f = cursor.setToNext()) {
    const Table* table = cursor.element();
    size += table->getExternalizedSize() + (isEventTable(table, uClusterIdIndex) ? 8 : 0);
  }
  return size + iv_dictionary.getExternalizedSize();
}

namespace {

// Passes the bytes on to the sink and keeps the XOR of the 32-bit words they
// make, each byte in its lane of the word it falls in.
class CheckingSink : public OutMsg::Sink {
 public:
  explicit CheckingSink(OutMsg::Sink& sink) : iv_sink(sink) {}
  bool write(const void* pData, size_t uBytes) override {
    const unsigned char* p = static_cast<const unsigned char*>(pData);
    size_t n = uBytes;
    while (n > 0 && iv_uAt % 4 != 0) take(*p++), --n;
    if (n >= 4) {
      const size_t uWords = n / 4;
      // computeCheckWord takes a 32-bit length: whole words in slices.
      for (size_t uDone = 0; uDone < uWords;) {
        const size_t uSlice = std::min<size_t>(uWords - uDone, 1u << 28);
        const unsigned int x = computeCheckWord(p + 4 * uDone, static_cast<unsigned int>(4 * uSlice));
        unsigned char b[4];
        memcpy(b, &x, 4);
        for (int k = 0; k < 4; ++k) iv_lanes[k] ^= b[k];
        uDone += uSlice;
      }
      iv_uAt += 4 * uWords;
      p += 4 * uWords;
      n -= 4 * uWords;
    }
    while (n > 0) take(*p++), --n;
    return iv_fOk && (iv_fOk = iv_sink.write(pData, uBytes));
  }
  bool patch(size_t uOffset, const void* pData, size_t uBytes) override {
    return iv_fOk && (iv_fOk = iv_sink.patch(uOffset, pData, uBytes));
  }
  unsigned int checkWord() const {
    unsigned int x;
    memcpy(&x, iv_lanes, 4);
    return x;
  }

 private:
  void take(unsigned char b) { iv_lanes[iv_uAt++ % 4] ^= b; }

  OutMsg::Sink& iv_sink;
  unsigned char iv_lanes[4] = {0, 0, 0, 0};
  size_t iv_uAt = 0;
  bool iv_fOk = true;
};

}  // namespace

unsigned int OutMsg::writeHead(unsigned char* bytes, unsigned int size, unsigned int uRetCode,
                               unsigned int uRetCodeReason, unsigned int uClusterIdIndex) {
  Prefix* prefix = reinterpret_cast<Prefix*>(bytes);
  prefix->uByteOrderId = boSameOrder;
  prefix->uCharEncodingId = iv_fTranslateChars ? ceEBCDIC : ceASCII;
  prefix->uTotalLength = size;
  prefix->uMajorVector = uClusterIdIndex != 0      ? mvEventNotification
                         : iv_pInpHeader != nullptr ? mvManagerResponse
                                                    : mvManagerRequest;

  Header* header = reinterpret_cast<Header*>(bytes + sizeof(Prefix));
  if (iv_pInpHeader != nullptr) {
    memcpy(header, iv_pInpHeader, iv_pInpHeader->uLength);
  } else {
    memset(header, 0, sizeof(Header));
    header->uLength = sizeof(Header);
    memcpy(header->chEyeCatcher, cv_szEyeCatcher, sizeof(header->chEyeCatcher));
    header->uResponseVersion = 1;
    header->uResponseCorrelator = 0;
    memcpy(header->chResponseLanguage, cv_szLangNONE, sizeof(header->chResponseLanguage));
  }
  header->uCRC = 0;
  header->uBitFlags = 0;
  header->uSignatureLength = 0;
  header->uExpiredDate = 0;
  header->uExpiredTime = 0;
  QelTime::Stamp now;
  now.setToCurrentGMT();
  header->uCreatedDate = now.getDate();
  header->uCreatedTime = now.getTime();
  memset(header->chReserved, 0, sizeof(header->chReserved));
  header->uRetCode = uRetCode;
  header->uRetCodeReason = uRetCodeReason;
  return header->uLength;
}

void OutMsg::externalize(void* buffer, unsigned int uRetCode, unsigned int uRetCodeReason,
                         unsigned int uClusterIdIndex) {
  unsigned int size = getExternalizedSize(uClusterIdIndex);
  unsigned char* bytes = static_cast<unsigned char*>(buffer);
  Prefix* prefix = reinterpret_cast<Prefix*>(bytes);
  Header* header = reinterpret_cast<Header*>(bytes + sizeof(Prefix));
  const unsigned int uHeaderLength = writeHead(bytes, size, uRetCode, uRetCodeReason, uClusterIdIndex);

  unsigned int* tables = reinterpret_cast<unsigned int*>(bytes + sizeof(Prefix) + uHeaderLength);
  unsigned int* out = tables;
  QelBTreeKeySet<TableCollKeyOps>::Cursor cursor(iv_collOfTables);
  for (bool f = cursor.setToFirst(); f; f = cursor.setToNext()) {
    const Table* table = cursor.element();
    out = table->externalize(out, isEventTable(table, uClusterIdIndex) ? uClusterIdIndex : 0);
  }
  if (iv_fTranslateWords) translate(tables, static_cast<unsigned int>(out - tables));

  iv_dictionary.externalize(out, iv_fTranslateWords, iv_fTranslateChars);

  if (iv_fTranslateWords) translate(&prefix->uByteOrderId, 4);
  if (iv_fTranslateWords || iv_fTranslateChars) translate(header, iv_fTranslateWords, iv_fTranslateChars, ceASCII);
  setCheckWord(buffer, size);
}

bool OutMsg::externalizeTo(Sink& sink, unsigned int uRetCode, unsigned int uRetCodeReason,
                           unsigned int uClusterIdIndex) {
  const unsigned int size = getExternalizedSize(uClusterIdIndex);
  if (iv_fTranslateWords || iv_fTranslateChars) {
    std::unique_ptr<unsigned int[]> pWords(new unsigned int[size / 4]);
    externalize(pWords.get(), uRetCode, uRetCodeReason, uClusterIdIndex);
    return sink.write(pWords.get(), size);
  }
  const unsigned int uHeadBytes =
      sizeof(Prefix) + (iv_pInpHeader != nullptr ? iv_pInpHeader->uLength : sizeof(Header));
  std::unique_ptr<unsigned int[]> pHead(new unsigned int[(uHeadBytes + 3) / 4]());
  writeHead(reinterpret_cast<unsigned char*>(pHead.get()), size, uRetCode, uRetCodeReason, uClusterIdIndex);
  CheckingSink out(sink);
  if (!out.write(pHead.get(), uHeadBytes)) return false;
  QelBTreeKeySet<TableCollKeyOps>::Cursor cursor(iv_collOfTables);
  for (bool f = cursor.setToFirst(); f; f = cursor.setToNext()) {
    const Table* table = cursor.element();
    if (!table->externalizeTo(out, isEventTable(table, uClusterIdIndex) ? uClusterIdIndex : 0)) return false;
  }
  if (!iv_dictionary.externalizeTo(out)) return false;
  // The check word makes the XOR of all words 0; it was 0 while counted.
  const unsigned int uCRC = out.checkWord();
  return out.patch(sizeof(Prefix) + offsetof(Header, uCRC), &uCRC, sizeof uCRC);
}

}  // namespace QelDataVector
