#include "RMUpdByteOrder.h"

namespace RMF_NS {}  // namespace RMF_NS
