// Stored forms of typed values: one SQLite value per column value. Scalars
// are integers or reals, strings text, binaries and handles their bytes,
// structured data and arrays a self-describing byte form that is read back
// (bounds-checked) into one malloc block.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>

#include "qz_cu_types.h"

namespace qz_sr {

struct Cell {
  int kind = SQLITE_NULL;  // SQLITE_INTEGER, SQLITE_FLOAT, SQLITE_TEXT, SQLITE_BLOB
  int64_t i = 0;
  double d = 0;
  std::string bytes;

  bool operator==(const Cell& o) const {
    return kind == o.kind && i == o.i && (kind != SQLITE_FLOAT || d == o.d) && bytes == o.bytes;
  }
};

bool isColumnType(int type);
bool isIndirect(qz_data_type_t type);
// The stored form of a value; false when an indirect value is absent or malformed.
bool encodeValue(qz_data_type_t type, const qz_value_t& value, Cell& out);
// A value of the stored form; indirect values as one malloc block. False
// when the stored form does not fit the type or memory runs out.
bool decodeValue(qz_data_type_t type, const Cell& cell, qz_value_t& out);
void freeValue(qz_data_type_t type, qz_value_t& value);

Cell readCell(sqlite3_stmt* st, int col);
int bindCell(sqlite3_stmt* st, int index, const Cell& c);

}  // namespace qz_sr
