#include "relationship/QelRelationship.h"

template class QelHNS<QelRelationship, QelPart::Structure, 8, 4, 4, 4>;
