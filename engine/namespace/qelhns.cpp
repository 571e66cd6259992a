// The engine's two name spaces, compiled once into the library.
#include "namespace/qelhns.h"

#include "namespace/qelres.h"

template class QelHNS<QelResource, QelPart::Structure, 128, 64, 64, 8>;
template class QelHNS<QelRelationship, QelPart::Structure, 8, 4, 4, 4>;
