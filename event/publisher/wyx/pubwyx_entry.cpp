// Entry points of libpubwyx (no test entry): in the host they start the
// adapter program and pass it every event; with "EXTERNAL" set they make the
// in-process publisher.
#include <string>

#include "PubExternal.h"
#include "PubModule.h"
#include "PubWYX.h"
#include "publisher_trace.h"

#define ENTRY extern "C" __attribute__((visibility("default")))

namespace {
std::string text(const char* s) { return s != nullptr ? s : ""; }
}  // namespace

ENTRY int pub_plugin_init(void* p) {
  auto* m = static_cast<PubModule*>(p);
  publisher_trace("pub_plugin_init(start)");
  int rc = 0;
  if (m->getParam("EXTERNAL") != nullptr) {
    m->setPublisher(static_cast<PubPublisher*>(new PubWYX(m->getParam("CONFIGPATH"), m->getPublisherName())));
  } else {
    auto* ext = new PubExternal(m->getPublisherName(), m->getParam("CONFIGPATH"),
                                (PubExternal::programRoot() + "/bin/TovaAdapter").c_str());
    m->setPublisher(ext);
    rc = ext->checkExternProcess();
  }
  publisher_trace(("pub_plugin_init(end) name: " + text(m->getPublisherName())).c_str());
  return rc;
}

ENTRY int pub_plugin_publish(void* p, void* event) {
  auto* m = static_cast<PubModule*>(p);
  publisher_trace(("pub_plugin_publish() name: " + text(m->getPublisherName())).c_str());
  if (m->getParam("EXTERNAL") != nullptr) return 0;
  auto* ext = static_cast<PubExternal*>(m->getPublisher());
  return ext != nullptr ? ext->writeToExternProcess(event) : -1;
}

ENTRY void pub_plugin_destroy(void* p) {
  auto* m = static_cast<PubModule*>(p);
  publisher_trace(("pub_plugin_destroy() name: " + text(m->getPublisherName())).c_str());
  void* pub = m->getPublisher();
  if (pub == nullptr) return;
  if (m->getParam("EXTERNAL") != nullptr) {
    delete static_cast<PubWYX*>(static_cast<PubPublisher*>(pub));
  } else {
    auto* ext = static_cast<PubExternal*>(pub);
    ext->stopExternProcess();
    delete ext;
  }
  m->setPublisher(nullptr);
}
