/*
 * Gives the resource control point its defaults: clear flags, an empty report and self-deletion.
 */
#include "RMRcp.h"

namespace RMF_NS {

RMRcp::RMRcp() : itsFlags(0) {}
RMRcp::~RMRcp() = default;
void RMRcp::reportDynAttributeValues(const int32_t*, uint32_t, RMAttributeValueResponse*) {}

}  // namespace RMF_NS
namespace RMF_NS { void RMRcp::deleteRcp() { delete this; } }
