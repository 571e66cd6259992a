// TovaAdapter: the end-to-end adapter's program. It pulls the queued rows
// itself, takes each as its event text and appends it as one line to the
// file that the configuration's "event-file" names.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "PubMQ.h"
#include "PubModule.h"
#include "PubWYX.h"
#include "pub_program.h"

extern "C" int pub_plugin_init(void* module);
extern "C" void pub_plugin_destroy(void* module);

int main(int argc, char** argv) {
  PubProgramArgs args;
  if (!pubProgramSetUp(argc, argv, args)) return 1;
  std::string path = pubProgramKey(args.config, "event-file");
  if (args.test) return path.empty() ? 1 : 0;
  return pubProgramPull(args, [&](PubModule& module, PubMQ& queue) {
    // As with the publisher thread, a plug-in that cannot start ends the program.
    if (pub_plugin_init(&module) != 0) _Exit(1);
    auto* wyx = static_cast<PubWYX*>(static_cast<PubPublisher*>(module.getPublisher()));
    wyx->setMQ(&queue);
    FILE* out = path.empty() ? nullptr : fopen(path.c_str(), "a");
    queue.initQueue(wyx);
    // A publisher that failed to start takes no events; no stop will come.
    while (void* row = gPubMQ_error ? nullptr : queue.getEvent(wyx)) {
      const char* text = wyx->createEvent(row);
      if (out != nullptr) {
        fprintf(out, "%s\n", text);
        fflush(out);
      }
    }
    queue.termQueue(wyx);
    if (out != nullptr) fclose(out);
    pub_plugin_destroy(&module);
  });
}
