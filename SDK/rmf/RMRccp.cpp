#include "RMRccp.h"

namespace RMF_NS {

RMRccp::RMRccp() = default;
RMRccp::~RMRccp() = default;
void RMRccp::reportDynAttributeValues(const int32_t*, uint32_t, RMAttributeValueResponse*) {}

}  // namespace RMF_NS
