#include "QelAdmStructure.h"

QelAdmStructure* QelAdmStructure::current = nullptr;

QelAdmStructure::QelAdmStructure() { current = this; }

QelAdmStructure::~QelAdmStructure() { current = nullptr; }

void QelAdmStructure::createInstance() {
  destroyInstance();
  new QelAdmStructure();
}

void QelAdmStructure::destroyInstance() { delete current; }
