// A publisher program whose publisher only releases the rows: the far end of
// the pipe benchmark.
#include "PubModule.h"
#include "PubPublisher.h"
#include "pub_program.h"

extern "C" int pub_plugin_init(void* p) {
  static_cast<PubModule*>(p)->setPublisher(static_cast<PubPublisher*>(new PubPublisher));
  return 0;
}

extern "C" int pub_plugin_publish(void*, void*) { return 0; }

extern "C" void pub_plugin_destroy(void* p) {
  auto* m = static_cast<PubModule*>(p);
  delete static_cast<PubPublisher*>(m->getPublisher());
  m->setPublisher(nullptr);
}

int main(int argc, char** argv) {
  PubProgramArgs args;
  if (!pubProgramSetUp(argc, argv, args)) return 1;
  return args.test ? 0 : pubProgramPush(args);
}
