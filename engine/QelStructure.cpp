#include "QelStructure.h"

QelStructure* QelStructure::current = nullptr;

QelStructure::QelStructure() { current = this; }

QelStructure::~QelStructure() { current = nullptr; }

void QelStructure::createInstance() {
  destroyInstance();
  new QelStructure();
}

void QelStructure::destroyInstance() { delete current; }
