// The state correlator: one Java virtual machine per process (loaded from the
// JDK's libjvm found on the search path), one correlator object per handle.
// Events offered to the correlator come back for delivery through the native
// method processNonCorrelatedEvent, which hands them to the handle's event
// manager. The handle travels to Java as a byte array holding its whole
// address in the machine's byte order.
#pragma once

#include <string>

namespace lumq {

struct AgentHandle;

// Installs the correlator's entry points into the agent handle code.
void install_state_correlator();

// 1 when a virtual machine is usable.
int start_jvm(AgentHandle* h);
// The correlator record of the handle, or null.
void* init_state_correlator(AgentHandle* h);
// The boolean answer of correlateCEvent (0 when not ready).
int correlate_event(AgentHandle* h, const char* text);
int delete_state_correlator(AgentHandle* h, void* record);

// The search path from the three parts (empty ones left out with their ';').
std::string join_path(const char* prepend, const char* middle, const char* append);

}  // namespace lumq
