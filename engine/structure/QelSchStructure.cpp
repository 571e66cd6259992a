#include "structure/QelSchStructure.h"

QelSchStructure* QelSchStructure::current = nullptr;

QelSchStructure::QelSchStructure() { current = this; }

QelSchStructure::~QelSchStructure() { current = nullptr; }
