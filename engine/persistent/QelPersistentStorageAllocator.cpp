// The engine's block sizes: each instantiation registers its size before
// any storage exists.
#include "persistent/QelPersistentStorageAllocator.h"

// Emits the static members of each block size that the header declares extern, so that one object
// file holds them. The two lists have to match: a size declared extern there but absent here
// leaves its cv_descriptor undefined at link time. A new size must also pass the template's
// static_assert.
template class QelPersistentStorageAllocator<8>;
template class QelPersistentStorageAllocator<12>;
template class QelPersistentStorageAllocator<16>;
template class QelPersistentStorageAllocator<20>;
template class QelPersistentStorageAllocator<24>;
template class QelPersistentStorageAllocator<28>;
template class QelPersistentStorageAllocator<32>;
template class QelPersistentStorageAllocator<36>;
template class QelPersistentStorageAllocator<44>;
template class QelPersistentStorageAllocator<52>;
template class QelPersistentStorageAllocator<64>;
template class QelPersistentStorageAllocator<68>;
template class QelPersistentStorageAllocator<72>;
template class QelPersistentStorageAllocator<80>;
template class QelPersistentStorageAllocator<100>;
template class QelPersistentStorageAllocator<132>;
template class QelPersistentStorageAllocator<196>;
template class QelPersistentStorageAllocator<400>;
template class QelPersistentStorageAllocator<524>;
