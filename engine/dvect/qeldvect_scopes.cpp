// The scope codes of the engine's query scopes.
#include "dvect/qeldvect.h"

namespace QelDataVector {

namespace {

// Scope code of each TableScopeId, in catalogue order.
constexpr unsigned int kScopeCodes[ts_TOTAL_] = {
    0x80000001u, 0x80000002u, 0x80000003u, 0x80000004u, 0x80000005u,  // 0-4
    0x80000006u, 0x80000007u, 0x80000008u, 0x80000009u, 0x8000000Bu,  // 5-9
    0x8000000Cu, 0x8000000Du, 0x8000000Eu, 0x80000301u, 0x80000501u,  // 10-14
    0x80000601u, 0x80000602u, 0x80000603u, 0x80000201u, 0x80000202u,  // 15-19
    0x80000203u, 0x80000204u, 0x80000205u, 0x80000206u, 0x80000207u,  // 20-24
    0x80000208u, 0x80000209u, 0x8000020Au, 0x8000020Bu, 0x8000020Cu,  // 25-29
    0x8000020Du, 0x8000020Eu, 0x8000020Fu, 0x80000210u, 0x80000211u,  // 30-34
    0x80000212u, 0x80000213u, 0x80000214u, 0x80000215u, 0x80000216u,  // 35-39
    0x80000217u, 0x80000218u, 0x80000219u,                            // 40-42
};

}  // namespace

// A value at or past ts_TOTAL_ gives 0 instead of reading behind the array, and no listed code is
// 0, so 0 can mean "no code". Index and code don't run in step: 8 gives 0x80000009 but 9 gives
// 0x8000000B.
unsigned int scopeCodeOf(TableScopeId scope) { return scope < ts_TOTAL_ ? kScopeCodes[scope] : 0; }

// Searches linearly because the codes are not sorted (0x80000301 stands before 0x80000201). *scope
// is written on a match alone, so after false it holds what the caller put there.
bool scopeIdOf(unsigned int code, TableScopeId* scope) {
  for (unsigned int i = 0; i < ts_TOTAL_; ++i) {
    if (kScopeCodes[i] == code) {
      *scope = static_cast<TableScopeId>(i);
      return true;
    }
  }
  return false;
}

}  // namespace QelDataVector
