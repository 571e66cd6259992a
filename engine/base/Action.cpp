#include "base/Action.h"

namespace {
// Automation states a new record reports before the host sets its array.
constexpr int32_t kAutomationStates = 7;
}  // namespace

Action::Action(ActType action, ResBase* resource)
    : requestedAction(action),
      target(resource),
      targetHndl(),
      parm(),
      error(0),
      reject_state(RMC_OPSTATE_MASK),
      automation_state_length(kAutomationStates),
      automation_states(nullptr) {}

Action::~Action() = default;
