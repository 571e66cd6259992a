/*
 * Supplies each partition's id text and usage-tracking flag, leaving pools and dictionary to the
 * base constructors.
 */
#include "memory/QelPart.h"

QelPart::Structure::Structure() : QelGlobPartFor<QelPart::Structure>("Structure", 0) {}

QelPart::Structure::~Structure() = default;

QelPart::Admin::Admin() : QelGlobPartFor<QelPart::Admin>("Admin", 1) {}

QelPart::Admin::~Admin() = default;

QelPart::Schedule::Schedule() : QelGlobPartFor<QelPart::Schedule>("Schedule", 1) {}

QelPart::Schedule::~Schedule() = default;

QelPart::Request::Request() : QelThrdPartFor<QelPart::Request>("Request", 1, &QelPart::Request::setThrdAllocInfo) {
  // Both bases are complete here, so current is published only once the pools and dictionary
  // exist.
  current = this;
}

QelPart::Request::~Request() { current = nullptr; }
