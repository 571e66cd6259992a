// PubPluginEntry: what the plug-ins' entry points have in common. Inline, so
// each plug-in keeps its own hidden copy and names no library of ours.
#pragma once

#include <string>

#include "PubExternal.h"
#include "PubModule.h"
#include "PubPublisher.h"
#include "publisher_trace.h"

#define ENTRY extern "C" __attribute__((visibility("default")))

namespace pubentry {

inline std::string text(const char* s) { return s != nullptr ? s : ""; }

// Passes an event row on to the publisher program; 0 in "EXTERNAL" mode
// (the program's own publisher gets its rows from the pipe), -1 without one.
inline int writeToProgram(PubModule* m, void* event) {
  if (m->getParam("EXTERNAL") != nullptr) return 0;
  auto* ext = static_cast<PubExternal*>(m->getPublisher());
  return ext != nullptr ? ext->writeToExternProcess(event) : -1;
}

// The destroy entry: deletes the module's publisher, the in-process one in
// "EXTERNAL" mode, else the program's pipe after stopping the program.
inline void destroyPublisher(PubModule* m) {
  publisher_trace(("pub_plugin_destroy() name: " + text(m->getPublisherName())).c_str());
  void* pub = m->getPublisher();
  if (pub == nullptr) return;
  if (m->getParam("EXTERNAL") != nullptr) {
    delete static_cast<PubPublisher*>(pub);
  } else {
    auto* ext = static_cast<PubExternal*>(pub);
    ext->stopExternProcess();
    delete ext;
  }
  m->setPublisher(nullptr);
}

}  // namespace pubentry
