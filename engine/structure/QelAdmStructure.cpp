#include "structure/QelAdmStructure.h"

#include "persistent/QelPersistentStorage.h"

QelAdmStructure* QelAdmStructure::current = nullptr;

QelAdmStructure::QelAdmStructure() {
  current = this;
  try {
    iv_pPersistentStorage = new QelPersistent::Storage(QelPersistent::MEDIA_FILES, kSegmentSize);
    iv_pConfigManager = new QelConfig::Manager();
  } catch (...) {
    release();
    throw;
  }
}

QelAdmStructure::~QelAdmStructure() { release(); }

void QelAdmStructure::release() {
  delete iv_pConfigManager;
  iv_pConfigManager = nullptr;
  delete iv_pPersistentStorage;
  iv_pPersistentStorage = nullptr;
  current = nullptr;
}

void QelAdmStructure::createInstance() {
  destroyInstance();
  new QelAdmStructure();
}

void QelAdmStructure::destroyInstance() { delete current; }
