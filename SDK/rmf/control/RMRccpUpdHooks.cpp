// The class control point's hooks of applied, committed and aborted class
// changes; the defaults do nothing. The resource hooks and the reports to
// the daemon are with definition and the class attributes.
#include "control/RMRccp.h"

namespace RMF_NS {

void RMRccp::chgClassApplied(rm_attribute_value_t*, unsigned int, qz_structured_data_t*) {}
void RMRccp::chgClassCommitted(rm_attribute_value_t*, unsigned int, qz_structured_data_t*) {}
void RMRccp::chgClassAborted(rm_attribute_value_t*, unsigned int, qz_structured_data_t*) {}

}  // namespace RMF_NS
