// The out message: its tables, its size and the externalized vector.
#include "dvect/qeldvect_outmsg.h"

#include <string.h>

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

void OutMsg::externalize(void* buffer, unsigned int uRetCode, unsigned int uRetCodeReason,
                         unsigned int uClusterIdIndex) {
  unsigned int size = getExternalizedSize(uClusterIdIndex);
  unsigned char* bytes = static_cast<unsigned char*>(buffer);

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

  unsigned int* tables = reinterpret_cast<unsigned int*>(bytes + sizeof(Prefix) + header->uLength);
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

}  // namespace QelDataVector
