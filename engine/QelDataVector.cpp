#include "QelDataVector.h"

QelDataVector::OutMsg::Table::Table(std::initializer_list<uint32_t> columnIds)
    : iv_columns(columnIds) {}

void QelDataVector::OutMsg::Table::addRow() {
  iv_rows.emplace_back(iv_columns.size(), Cell{0, nullptr});
}

long QelDataVector::OutMsg::Table::columnIndex(uint32_t uColumnId,
                                               QelImmStr::Handle* hQualifier) const {
  if (hQualifier != nullptr) return -1;
  for (size_t i = 0; i < iv_columns.size(); ++i)
    if (iv_columns[i] == uColumnId) return static_cast<long>(i);
  return -1;
}

QelDataVector::OutMsg::Table::Cell* QelDataVector::OutMsg::Table::currentCell(
    uint32_t uColumnId, QelImmStr::Handle* hQualifier) {
  if (iv_rows.empty()) return nullptr;
  const long i = columnIndex(uColumnId, hQualifier);
  return i < 0 ? nullptr : &iv_rows.back()[static_cast<size_t>(i)];
}

void QelDataVector::OutMsg::Table::setData(uint32_t uColumnId, QelImmStr::Handle* hQualifier,
                                           QelImmStr::Handle* hValue) {
  if (hValue == nullptr) return;
  if (Cell* cell = currentCell(uColumnId, hQualifier)) cell->hValue = hValue;
}

void QelDataVector::OutMsg::Table::setData(uint32_t uColumnId, QelImmStr::Handle* hQualifier,
                                           int32_t nValue) {
  setData(uColumnId, hQualifier, static_cast<uint32_t>(nValue));
}

void QelDataVector::OutMsg::Table::setData(uint32_t uColumnId, QelImmStr::Handle* hQualifier,
                                           uint32_t uValue) {
  if (uValue == 0) return;
  if (Cell* cell = currentCell(uColumnId, hQualifier)) cell->uNumber = uValue;
}

uint32_t QelDataVector::OutMsg::Table::getNumber(size_t row, uint32_t uColumnId) const {
  const long i = columnIndex(uColumnId, nullptr);
  return row < iv_rows.size() && i >= 0 ? iv_rows[row][static_cast<size_t>(i)].uNumber : 0;
}

QelImmStr::Handle* QelDataVector::OutMsg::Table::getHandle(size_t row, uint32_t uColumnId) const {
  const long i = columnIndex(uColumnId, nullptr);
  return row < iv_rows.size() && i >= 0 ? iv_rows[row][static_cast<size_t>(i)].hValue : nullptr;
}
