// P-code procedures: local and global ones, their saved form and their dump.
#include "pcode/qelpcode_procedure.h"

#include <stdlib.h>
#include <string.h>

#include <new>
#include <vector>

#include "pcode/qelpcode_executive.h"
#include "pcode/qelpcode_instructions.h"
#include "pcode/qelpcode_preprocessor.h"

namespace QelPCode {

using QelDataVector::Code;
using QelDataVector::Dictionary;

Procedure::Factory Procedure::cv_factory;

QelDataVector::InpMsg::Procedure* Procedure::Factory::newProcedure(QelDataVector::InpMsg* pInpMsg, Code* pCode,
                                                                   Dictionary*) {
  return new Procedure(pInpMsg, pCode, nullptr);
}

void Procedure::Factory::deleteProcedure(QelDataVector::InpMsg::Procedure* pProcedure) {
  delete static_cast<Procedure*>(pProcedure);
}

Procedure::Procedure(QelDataVector::InpMsg* pInpMsg, Code* pCode, Dictionary* pDictionary)
    : iv_strId(pCode->dvsProcedureId.getText(), pInpMsg->getRequestDictionary()),
      iv_pInpMsg(pInpMsg),
      iv_pCode(pCode),
      iv_pDictionary(pDictionary),
      // The reader hands over only the code it has just checked.
      iv_fChecked(pInpMsg->getCheckedCode() == pCode) {}

namespace {

// Bytes of a dictionary's count, entries and texts for the given texts.
size_t dictionaryBytes(const std::vector<QelImmStr::Handle*>& handles) {
  size_t n = sizeof(unsigned int) + sizeof(Dictionary::Entry) * handles.size();
  for (QelImmStr::Handle* h : handles)
    if (h != nullptr) n += QelImmStr::getTextLength(h) + 1;
  return n;
}

}  // namespace

Procedure::Procedure(const PersistentDescriptor* pDescriptor, QelImmStr::Dictionary* pDictionary)
    : iv_strId(pDictionary->locateHandle(pDescriptor->hId)),
      iv_pInpMsg(nullptr),
      iv_pCode(nullptr),
      iv_pDictionary(nullptr),
      iv_fChecked(false) {
  const size_t codeBytes = pDescriptor->codeSection.numberOfElements();
  const unsigned int n = pDescriptor->dictionarySection.numberOfElements();
  std::vector<QelImmStr::PersistentHandle> saved(n);
  pDescriptor->dictionarySection.restore(saved.data());
  std::vector<QelImmStr::Handle*> handles(n, nullptr);
  auto release = [&] {
    for (QelImmStr::Handle*& h : handles)
      if (h != nullptr) QelImmStr::releaseHandle(h);
  };
  try {
    for (unsigned int i = 0; i < n; ++i) handles[i] = saved[i] != 0 ? pDictionary->acquireHandle(saved[i]) : nullptr;
    // The block as the reader lays out a global procedure: code, dictionary
    // (count, entries, texts), then from an 8-byte boundary the handle slots.
    const size_t dictAt = (codeBytes + 3) & ~static_cast<size_t>(3);
    const size_t slotsAt = (dictAt + dictionaryBytes(handles) + 7) & ~static_cast<size_t>(7);
    const size_t total = slotsAt + sizeof(QelImmStr::Handle*) * n;
    unsigned char* block = static_cast<unsigned char*>(calloc(1, total < sizeof(Code) ? sizeof(Code) : total));
    if (block == nullptr) throw std::bad_alloc();
    pDescriptor->codeSection.restore(reinterpret_cast<char*>(block));
    auto* dict = reinterpret_cast<Dictionary*>(block + dictAt);
    auto* slots = reinterpret_cast<QelImmStr::Handle**>(block + slotsAt);
    dict->uNumOfEntries = n;
    char* text = dict->textArea();
    for (unsigned int i = 0; i < n; ++i) {
      Dictionary::RuntimeEntry& e = dict->entries()[i].runtime;
      slots[i] = handles[i];
      handles[i] = nullptr;  // the block holds the reference now
      if (slots[i] == nullptr) {
        e.setText(nullptr);
        e.hText = 0;
        continue;
      }
      const unsigned int len = QelImmStr::getTextLength(slots[i]);
      memcpy(text, static_cast<const char*>(QelImmStr::getText(slots[i])), len);
      text[len] = 0;
      e.setText(text);
      e.hText = static_cast<unsigned int>(reinterpret_cast<unsigned char*>(&slots[i]) -
                                          reinterpret_cast<unsigned char*>(&e));
      text += len + 1;
    }
    iv_pCode = reinterpret_cast<Code*>(block);
    iv_pDictionary = dict;
  } catch (...) {
    release();
    throw;
  }
  // Only a code whose recorded length matches what was saved and whose
  // dictionary follows it directly, as it did when it was checked, runs.
  iv_fChecked = codeBytes >= sizeof(Code) && iv_pCode->uLength == codeBytes && codeBytes % 4 == 0 && verifyCode();
}

Procedure::~Procedure() {
  // A procedure with its own block releases it whether or not it was ever
  // made global.
  if (iv_pDictionary != nullptr) {
    QelDataVector::cleanupGlobalDictionary(iv_pDictionary);
    free(iv_pCode);
  }
  if (iv_pInpMsg != nullptr) iv_pInpMsg->removeProcedure(this);
}

int Procedure::setGlobal(QelImmStr::Dictionary* pDictionary) {
  if (isGlobal()) return 1;
  if (iv_pDictionary == nullptr) return 0;
  iv_pInpMsg->removeProcedure(this);
  iv_pInpMsg = nullptr;
  iv_strId.setText(static_cast<const char*>(iv_strId.getText()), pDictionary);
  return 1;
}

void Procedure::setupPersistentDescriptor(PersistentDescriptor* pDescriptor) const {
  pDescriptor->hId = iv_strId.getPersistentHandle();
  pDescriptor->codeSection.setup(reinterpret_cast<const char*>(iv_pCode), iv_pCode->uLength, nullptr);
  const unsigned int n = iv_pDictionary != nullptr ? iv_pDictionary->uNumOfEntries : 0u;
  std::vector<QelImmStr::PersistentHandle> handles(n);
  for (unsigned int i = 0; i < n; ++i)
    handles[i] = QelImmStr::getPersistentHandle(QelDataVector::InpMsg::handleOf(&iv_pDictionary->entries()[i].runtime));
  pDescriptor->dictionarySection.setup(handles.data(), n, nullptr);
}

bool Procedure::verifyCode() const {
  const unsigned char* begin = reinterpret_cast<const unsigned char*>(iv_pCode);
  const size_t length = iv_pCode->uLength;
  std::vector<bool> labelAt(length / 4 + 1, false);
  std::vector<unsigned int> targets;
  size_t at = sizeof(Code);
  if (at >= length) return false;
  while (at < length) {
    const auto* w = reinterpret_cast<const unsigned int*>(begin + at);
    if (length - at < 8 || w[0] < 8 || w[0] % 4 != 0 || w[0] > length - at) return false;
    if (cv_pExecutive == nullptr || cv_pExecutive->locate(w[1]) == nullptr) return false;
    if (w[1] == instBranchLabel) labelAt[at / 4] = true;
    if (w[1] == instBranch) {
      if (w[0] < 24) return false;
      targets.push_back(w[4]);
    }
    at += w[0];
  }
  for (unsigned int t : targets)
    if (t != 0 && (t % 4 != 0 || t >= length || !labelAt[t / 4])) return false;
  return true;
}

void Procedure::queryDump(QelDataVector::OutMsg::Table* pTable, Interpreter::Context* pContext,
                          QelImmStr::Handle* hConfigId) {
  constexpr unsigned int uColProcedureId = 0x12011u;
  constexpr unsigned int uColConfigName = 0x11011u;
  pTable->addRow();
  pTable->setData(uColProcedureId, nullptr, iv_strId.getHandle());
  if (hConfigId != nullptr)
    pTable->setData(uColConfigName, nullptr, hConfigId);
  else if (!isGlobal() && pContext != nullptr && pContext->getInpMsg() != iv_pInpMsg)
    pTable->setData(uColConfigName, nullptr, static_cast<const char*>(iv_pInpMsg->getWorkItemId()));
  if (pContext != nullptr) {
    pContext->dumpProcedure(pTable, this);
  } else {
    Interpreter::Context context;
    context.dumpProcedure(pTable, this);
  }
}

}  // namespace QelPCode
