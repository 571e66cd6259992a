// QelDataVector::OutMsg::Table: the response table that query operations
// fill, one row per queried object.
//
// So far only the part that row-by-row fillers use: a table defines a set of
// columns, addRow appends a row of zeros and makes it current, and setData
// writes a value into a column of the current row. Fillers offer every column
// they know; a column the table does not define is skipped, and a value of 0
// is not stored (the row already holds 0). Values are numbers or interned
// handles; a handle is held as a bare pointer, not counted.
#ifndef ENGINE_QELDATAVECTOR_H
#define ENGINE_QELDATAVECTOR_H

#include <stddef.h>
#include <stdint.h>

#include <initializer_list>
#include <vector>

#include "QelImmStr.h"

class QelDataVector {
 public:
  class OutMsg;
};

class QelDataVector::OutMsg {
 public:
  class Table;
};

class QelDataVector::OutMsg::Table {
 public:
  // A table without rows that defines the given (unqualified) columns.
  explicit Table(std::initializer_list<uint32_t> columnIds);
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;

  // Appends a row with every column 0; it becomes the current row.
  void addRow();
  // Stores the value in the current row's column of that id and qualifier;
  // 0 (or a null handle), or a column the table lacks, changes nothing.
  void setData(uint32_t uColumnId, QelImmStr::Handle* hQualifier, QelImmStr::Handle* hValue);
  void setData(uint32_t uColumnId, QelImmStr::Handle* hQualifier, int32_t nValue);
  void setData(uint32_t uColumnId, QelImmStr::Handle* hQualifier, uint32_t uValue);

  size_t numberOfRows() const { return iv_rows.size(); }
  // The number in a row's column; 0 for a column not defined or never set.
  uint32_t getNumber(size_t row, uint32_t uColumnId) const;
  // The handle in a row's column, or null.
  QelImmStr::Handle* getHandle(size_t row, uint32_t uColumnId) const;

 private:
  struct Cell {
    uint32_t uNumber;
    QelImmStr::Handle* hValue;
  };
  typedef std::vector<Cell> Row;  // one cell per defined column, in column order

  // Index of the column in a row, or -1 when the table does not define it
  // (or it is asked for with a qualifier, which this table does not have).
  long columnIndex(uint32_t uColumnId, QelImmStr::Handle* hQualifier) const;
  Cell* currentCell(uint32_t uColumnId, QelImmStr::Handle* hQualifier);

  std::vector<uint32_t> iv_columns;
  std::vector<Row> iv_rows;
};

#endif
