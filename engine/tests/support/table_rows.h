// Rows of a read-back table as text, for comparing whole tables: each row
// is its fixed cells joined by "|", then each block's cells in braces; a
// column whose id ends in 1 holds text (a dictionary index), any other a
// number.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "support/outmsg_reader.h"

namespace modeltest {

inline std::string tableCell(const outmsg_test::ReadVector& v, uint32_t uColumn, uint32_t uValue) {
  if ((uColumn & 0xF) != 1) return std::to_string(uValue);
  return uValue < v.texts.size() ? v.texts[uValue] : "<index " + std::to_string(uValue) + ">";
}

// The rows of the table of the id; none when the vector lacks it.
inline std::vector<std::string> tableRows(const outmsg_test::ReadVector& v, uint32_t uTableId) {
  std::vector<std::string> rows;
  for (const outmsg_test::ReadTable& t : v.tables) {
    if (t.id != uTableId) continue;
    for (size_t r = 0; r < t.rows.size(); ++r) {
      std::string s;
      for (size_t i = 0; i < t.fixed.size(); ++i) s += (i ? "|" : "") + tableCell(v, t.fixed[i].first, t.rows[r][i]);
      for (const std::vector<uint32_t>& b : t.blocks.at(r)) {
        s += " {";
        for (size_t i = 0; i < t.block.size(); ++i) s += (i ? "|" : "") + tableCell(v, t.block[i], b[i]);
        s += "}";
      }
      rows.push_back(s);
    }
  }
  return rows;
}

}  // namespace modeltest
