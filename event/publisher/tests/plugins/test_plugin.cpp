// A plug-in for the life-cycle tests. It reports each entry to the host
// through pub_test_note, which the test host defines; the variants leave out
// entries or fail their init.
#include "PubData.h"
#include "PubModule.h"
#include "publisher_trace.h"

extern "C" void pub_test_note(const char* what, const qel_evt_table_row_t* row);

#define ENTRY extern "C" __attribute__((visibility("default")))

ENTRY int pub_plugin_init(void* p) {
  auto* m = static_cast<PubModule*>(p);
  publisher_trace("test plugin init");
  pub_test_note("init", nullptr);
#ifdef TEST_PLUGIN_INIT_FAILS
  return 2;
#endif
  m->setPublisher(m);
  return 0;
}

#ifndef TEST_PLUGIN_NO_PUBLISH
ENTRY int pub_plugin_publish(void* p, void* event) {
  auto* m = static_cast<PubModule*>(p);
  pub_test_note("publish", static_cast<qel_evt_table_row_t*>(event));
  return m->getParam("FAIL_PUBLISH") != nullptr ? 1 : 0;
}
#endif

#ifndef TEST_PLUGIN_NO_TEST
ENTRY int pub_plugin_test(void* p) {
  auto* m = static_cast<PubModule*>(p);
  pub_test_note("test", nullptr);
  PubModule::checkFileParam(m->getParam("CONFIGPATH"), m->getPublisherName(), "needed");
  return 0;
}
#endif

ENTRY void pub_plugin_destroy(void* p) {
  static_cast<PubModule*>(p)->setPublisher(nullptr);
  pub_test_note("destroy", nullptr);
}
