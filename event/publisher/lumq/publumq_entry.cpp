// Entry points of libpublumq: in the host they start the console program
// (found along its own search path, set in the program's process only) and
// pass it every event; with "EXTERNAL" set they make the in-process publisher.
#include <string>

#include "PubExternal.h"
#include "PubLUMQ.h"
#include "PubModule.h"
#include "publisher_trace.h"

#define ENTRY extern "C" __attribute__((visibility("default")))

namespace {
std::string text(const char* s) { return s != nullptr ? s : ""; }
}  // namespace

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
  if (m->getParam("EXTERNAL") != nullptr) return 0;
  auto* ext = static_cast<PubExternal*>(m->getPublisher());
  return ext != nullptr ? ext->writeToExternProcess(event) : -1;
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

ENTRY void pub_plugin_destroy(void* p) {
  auto* m = static_cast<PubModule*>(p);
  publisher_trace(("pub_plugin_destroy() name: " + text(m->getPublisherName())).c_str());
  void* pub = m->getPublisher();
  if (pub == nullptr) return;
  if (m->getParam("EXTERNAL") != nullptr) {
    delete static_cast<PubLUMQ*>(static_cast<PubPublisher*>(pub));
  } else {
    auto* ext = static_cast<PubExternal*>(pub);
    ext->stopExternProcess();
    delete ext;
  }
  m->setPublisher(nullptr);
}
