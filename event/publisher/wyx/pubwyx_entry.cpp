// Entry points of libpubwyx (no test entry): in the host they start the
// adapter program and pass it every event; with "EXTERNAL" set they make the
// in-process publisher.
#include "PubPluginEntry.h"
#include "PubWYX.h"

using pubentry::text;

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
  return pubentry::writeToProgram(m, event);
}

ENTRY void pub_plugin_destroy(void* p) { pubentry::destroyPublisher(static_cast<PubModule*>(p)); }
