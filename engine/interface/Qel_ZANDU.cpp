#include "interface/Qel_ZANDU.h"

#include "structure/QelAdmStructure.h"
#include "structure/QelStructure.h"

namespace {

// The resource structure's dictionary counts usage once the engine runs.
void trackStructureUsage() { QelGlobPartFor<QelPart::Structure>::current->enableUsageTracking(1); }

}  // namespace

Qel_ZANDU_Base::Qel_ZANDU_Base() {
  QelAdmStructure::createInstance();
  try {
    QelStructure::createInstance();
  } catch (...) {
    QelAdmStructure::destroyInstance();
    throw;
  }
  trackStructureUsage();
}

Qel_ZANDU_Base::~Qel_ZANDU_Base() {
  QelStructure::destroyInstance();
  QelAdmStructure::destroyInstance();
}

Qel_ZANDU::Qel_ZANDU() = default;

Qel_ZANDU::~Qel_ZANDU() = default;

void Qel_ZANDU::reinit() {
  QelStructure::createInstance();
  QelAdmStructure::createInstance();
  trackStructureUsage();
}
