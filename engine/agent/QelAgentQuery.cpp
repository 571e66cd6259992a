// The answer-table rows of requests, their variables, their sources and the
// use of their votes on resources.
#include "agent/QelAgent.h"
#include "resource/QelResource.h"
#include "structure/QelStructure.h"

typedef QelDataVector::OutMsg::Table Table;

void QelAgent::Request::query(Table* pTable) const {
  QelResource* pOwner = getOwnerResource();
  pTable->setData(0x4011, nullptr, getId().getHandle());
  pTable->setData(0x4090, nullptr, iv_uStatus);
  pTable->setData(0x4051, nullptr, pOwner != nullptr ? pOwner->getId().getHandle() : nullptr);
  pTable->setData(0x4021, nullptr, getSource() != nullptr ? getSource()->getId().getHandle() : nullptr);
  pTable->setData(0x4030, nullptr, iv_uPriority);
  pTable->setData(0x4040, nullptr, iv_uOrderId);
  pTable->setData(0x4080, nullptr, iv_uModifiers);
  if (hasTimeout() && !hasExpirationTimeout()) {
    pTable->setData(0x40A0, nullptr, getTimeoutDate());
    pTable->setData(0x40B0, nullptr, getTimeoutTime());
  }
  if (hasExpiration()) {
    pTable->setData(0x40C0, nullptr, iv_uExpiredDate);
    pTable->setData(0x40D0, nullptr, iv_uExpiredTime);
    pTable->setData(0x40E1, nullptr, iv_strExpiredTimeRefId.getHandle());
  }
  pTable->setData(0x40F0, nullptr, iv_uCreationDate);
  pTable->setData(0x4100, nullptr, iv_uCreationTime);
}

void QelAgent::Request::query(Table* pTable, const Variable* pVariable) const {
  QelImmStr::Handle* hId = pVariable->getHandle();
  pTable->addBlock(0x2011, hId);
  pTable->setData(0x2020, hId, pVariable->getNumber());
  pTable->setData(0x2031, hId, pVariable->getText().getHandle());
}

void QelAgent::Request::queryVariables(Table* pTable) const {
  CollOfVariables::Cursor c(iv_collOfVariables);
  for (bool f = c.setToFirst(); f; f = c.setToNext()) query(pTable, c.element());
}

void QelAgent::Request::queryQualifiedVariables(Table* pTable) const {
  auto& q = pTable->qualifyCursor();
  for (bool f = q.setToFirst(); f; f = q.setToNext()) {
    CollOfVariables::Cursor c(iv_collOfVariables);
    if (iv_collOfVariables.locateElementWithKey(q.element(), c)) query(pTable, c.element());
  }
}

void QelAgent::Request::addVariablesEventParams(Table* pTable) const {
  CollOfVariables::Cursor c(iv_collOfVariables);
  for (bool f = c.setToFirst(); f; f = c.setToNext()) {
    const Variable* v = c.element();
    pTable->addBlock(0, nullptr);
    pTable->setData(0x16040, nullptr, 0x10027u);
    pTable->setData(0x16051, nullptr, v->getHandle());
    pTable->setData(0x16060, nullptr, v->getNumber());
    pTable->setData(0x16071, nullptr, v->getText().getHandle());
  }
}

void QelAgent::Request::queryPropagation(Table* pTable) const {
  CollOfVotes::Cursor c(iv_collOfVotes);
  for (bool f = c.setToFirst(); f; f = c.setToNext()) c.element()->queryPropagation(pTable);
}

void QelAgent::Request::queryQualifiedPropagation(Table* pTable) const {
  CollOfVotes::Cursor c(iv_collOfVotes);
  for (bool f = c.setToFirst(); f; f = c.setToNext()) c.element()->queryQualifiedPropagation(pTable);
}

void QelAgent::Request::Vote::UsageDescriptor::query(Table* pTable, const Vote* pVote) const {
  QelImmStr::Handle* hResourceId = iv_pResource->getId().getHandle();
  pTable->addBlock(0x1011, hResourceId);
  pTable->setData(0x5010, hResourceId, pVote->getOrderId());
  pTable->setData(0x5030, nullptr, pVote->getUnmaskedOrderId());
  pTable->setData(0x4060, hResourceId, getVoteStatus());
  pTable->setData(0x4070, hResourceId, iv_uUsage);
}

void QelAgent::Request::Vote::queryPropagation(Table* pTable) const {
  CollOfUsageDescriptors::Cursor c(iv_collOfUsageDescriptors);
  for (bool f = c.setToFirst(); f; f = c.setToNext()) c.element()->query(pTable, this);
}

void QelAgent::Request::Vote::queryQualifiedPropagation(Table* pTable) const {
  auto& q = pTable->qualifyCursor();
  for (bool f = q.setToFirst(); f; f = q.setToNext()) {
    QelResource* pResource = QelStructure::current->locateResource(q.element());
    if (pResource == nullptr) continue;
    if (UsageDescriptor* ud = getUsageDescriptor(pResource)) ud->query(pTable, this);
  }
}

namespace {

template <class F>
void eachRequest(const QelAgent::Request::Source::CollOfRequests& list, Table* pTable, F f) {
  QelAgent::Request::Source::CollOfRequests::Cursor c(list);
  for (bool b = c.setToFirst(); b; b = c.setToNext()) {
    pTable->addRow();
    c.element()->query(pTable);
    f(c.element());
  }
}

}  // namespace

void QelAgent::Request::Source::queryRequests(Table* pTable) const {
  eachRequest(iv_collOfRequests, pTable, [pTable](const Request* r) { r->queryVariables(pTable); });
}

void QelAgent::Request::Source::queryQualifiedRequests(Table* pTable) const {
  eachRequest(iv_collOfRequests, pTable, [pTable](const Request* r) { r->queryQualifiedVariables(pTable); });
}

void QelAgent::Request::Source::queryRequestPropagation(Table* pTable) const {
  eachRequest(iv_collOfRequests, pTable, [pTable](const Request* r) { r->queryPropagation(pTable); });
}

void QelAgent::Request::Source::queryQualifiedRequestPropagation(Table* pTable) const {
  eachRequest(iv_collOfRequests, pTable, [pTable](const Request* r) { r->queryQualifiedPropagation(pTable); });
}
