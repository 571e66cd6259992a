#include "interface/Qel_ZANDU.h"

#include "pcode/qelpcode_dumper.h"
#include "pcode/qelpcode_executive.h"
#include "pcode/qelpcode_preprocessor.h"
#include "structure/QelAdmStructure.h"
#include "structure/QelStructure.h"

namespace {

// The resource structure's dictionary counts usage once the engine runs.
void trackStructureUsage() { QelGlobPartFor<QelPart::Structure>::current->enableUsageTracking(1); }

// A configuration read that was not applied leaves its new parts holding
// their messages, whose texts and procedures live in the request and
// Structure partitions; throw it away while both still exist.
void discardPendingConfigRead() {
  if (QelAdmStructure::current == nullptr) return;
  if (QelConfig::Manager* pManager = QelAdmStructure::current->getConfigManager()) pManager->discardConfigUpdate();
}

// The p-code singletons: the preprocessor, the executive and the dumper are
// made in this order and go in the reverse one.
void cleanupPCode() {
  QelPCode::cleanupDumper();
  QelPCode::cleanupExecutive();
  QelPCode::cleanupPreprocessor();
}

void setupPCode() {
  try {
    QelPCode::setupPreprocessor();
    QelPCode::setupExecutive();
    QelPCode::setupDumper();
  } catch (...) {
    cleanupPCode();
    throw;
  }
}

}  // namespace

Qel_ZANDU_Base::Qel_ZANDU_Base() {
  setupPCode();
  try {
    QelAdmStructure::createInstance();
    try {
      QelStructure::createInstance();
    } catch (...) {
      QelAdmStructure::destroyInstance();
      throw;
    }
  } catch (...) {
    cleanupPCode();
    throw;
  }
  trackStructureUsage();
}

Qel_ZANDU_Base::~Qel_ZANDU_Base() {
  QelStructure::destroyInstance();
  QelAdmStructure::destroyInstance();
  cleanupPCode();
}

Qel_ZANDU::Qel_ZANDU() = default;

Qel_ZANDU::~Qel_ZANDU() { discardPendingConfigRead(); }

void Qel_ZANDU::reinit() {
  discardPendingConfigRead();
  QelStructure::createInstance();
  QelAdmStructure::createInstance();
  trackStructureUsage();
}
