// Which object types each request kind may target, and which kinds never
// interleave with other requests for the same object.
#include "rmi_objects.h"

#include <initializer_list>

namespace {

// A cell holding neither value stays zero, which means the kind is not allowed for that target.
constexpr uint8_t A = RMI_RULE_ALLOWED;
constexpr uint8_t X = RMI_RULE_ALLOWED | RMI_RULE_NO_INTERLEAVE;

struct Rules {
  uint8_t r[4][RMI_REQUEST_KINDS] = {};
  // Kind 18 shows the split: it is set in the class and resource rows, so the same kind aimed at
  // the RM reads 0.
  constexpr Rules() {
    r[RMI_TARGET_NONE][3] = A;
    r[RMI_TARGET_NONE][4] = A;
    r[RMI_TARGET_RM][1] = A;
    r[RMI_TARGET_RM][2] = X;
    r[RMI_TARGET_CLASS][2] = X;
    for (int k : {5, 6, 7, 10, 11, 14, 15, 16, 17, 27, 28, 34, 38, 39, 40}) r[RMI_TARGET_CLASS][k] = A;
    r[RMI_TARGET_RM][8] = X;
    r[RMI_TARGET_RM][9] = X;
    r[RMI_TARGET_CLASS][12] = X;
    r[RMI_TARGET_CLASS][13] = X;
    for (int k : {18, 19, 20, 25, 26}) {
      r[RMI_TARGET_CLASS][k] = A;
      r[RMI_TARGET_RESOURCE][k] = A;
    }
    for (int k : {21, 22, 23, 24, 29}) r[RMI_TARGET_RESOURCE][k] = A;
    for (int k : {30, 31, 32, 33}) {
      r[RMI_TARGET_CLASS][k] = X;
      r[RMI_TARGET_RESOURCE][k] = X;
    }
    r[RMI_TARGET_CLASS][35] = X;
    r[RMI_TARGET_CLASS][36] = X;
    r[RMI_TARGET_RM][37] = X;
  }
};

constexpr Rules kRules;

}  // namespace

// A target type outside 0 to 3 gets the row for no target, where just kinds 3 and 4 are allowed.
// The kind is not checked here, so callers must index the row below RMI_REQUEST_KINDS.
const uint8_t* rmi_request_rule_row(int targetType) {
  return targetType >= 0 && targetType < 4 ? kRules.r[targetType] : kRules.r[RMI_TARGET_NONE];
}
