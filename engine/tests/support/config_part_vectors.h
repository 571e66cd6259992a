// Bytes of configuration part files for tests that read configuration sets:
// data vectors whose procedure "MAIN" adds a global procedure.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "pcode/qelpcode_preprocessor.h"
#include "support/inpmsg_vectors.h"

namespace cfgparts {

// A part whose "MAIN" adds the global procedure szId, which sets the
// variable szVariable; the texts of the global procedure are interned in
// the Structure dictionary when the part is read.
inline std::string partAddingGlobalProcedure(const std::string& id, const std::string& variable) {
  WorkItemBuilder inner(false, false);
  inner.instr(QelPCode::Preprocessor::icSetVariable, {1, inner.text(variable), 3, inner.text("value")});
  std::vector<unsigned char> area = inner.area(id);
  WorkItemBuilder b(false, false);
  b.instrWithRaw(QelPCode::Preprocessor::icAddGlobalProcedure,
                 {b.text(id), 1, static_cast<uint32_t>(8 + area.size()), 0}, area);
  std::vector<uint32_t> v = b.build();
  return std::string(reinterpret_cast<const char*>(v.data()), v.size() * 4);
}

}  // namespace cfgparts
