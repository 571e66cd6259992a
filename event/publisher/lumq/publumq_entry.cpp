// Entry points of libpublumq: in the host they start the console program
// (found along its own search path, set in the program's process only) and
// pass it every event; with "EXTERNAL" set they make the in-process publisher.
#include "PubLUMQ.h"
#include "PubPluginEntry.h"

using pubentry::text;

ENTRY int pub_plugin_init(void* p) {
  auto* m = static_cast<PubModule*>(p);
  int rc = 0;
  if (m->getParam("EXTERNAL") != nullptr) {
    m->setPublisher(static_cast<PubPublisher*>(new PubLUMQ(m->getParam("CONFIGPATH"), m->getPublisherName())));
  } else {
    if (auto* old = static_cast<PubExternal*>(m->getPublisher())) {
      old->stopExternProcess();
      delete old;
    }
    auto* ext = new PubExternal(m->getPublisherName(), m->getParam("CONFIGPATH"), "LUMQPublisher");
    std::string path = "/bin:/usr/bin:" + PubExternal::programRoot() + "/lib:/dev/fs/C/WINDOWS/system32";
    ext->setChildPath(path.c_str());
    m->setPublisher(ext);
    rc = ext->checkExternProcess();
  }
  publisher_trace(("pub_plugin_init() name: " + text(m->getPublisherName())).c_str());
  return rc;
}

ENTRY int pub_plugin_publish(void* p, void* event) {
  auto* m = static_cast<PubModule*>(p);
  publisher_trace(("pub_plugin_publish() name: " + text(m->getPublisherName())).c_str());
  return pubentry::writeToProgram(m, event);
}

ENTRY int pub_plugin_test(void* p) {
  auto* m = static_cast<PubModule*>(p);
  publisher_trace("pub_plugin_test(start)");
  if (m->getParam("EXTERNAL") == nullptr) {
    m->setParam("TEST_MODE", "true");
    PubModule::checkFileParam(m->getParam("CONFIGPATH"), m->getPublisherName(), "ServerLocation");
    PubModule::checkFileParam(m->getParam("CONFIGPATH"), m->getPublisherName(), "ServerPort");
  }
  publisher_trace(("pub_plugin_test(end) name: " + text(m->getPublisherName())).c_str());
  return 0;
}

ENTRY void pub_plugin_destroy(void* p) { pubentry::destroyPublisher(static_cast<PubModule*>(p)); }
