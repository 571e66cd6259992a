#include "pub_program.h"

#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <thread>

#include "CTraceComponent.h"
#include "CTraceManager.h"
#include "PubExternal.h"
#include "PubMQ.h"
#include "PubModule.h"
#include "publisher_trace.h"

extern "C" {
__attribute__((visibility("default"))) kelvo_base::CTraceComponent* pTrace = nullptr;
}

bool pubProgramSetUp(int argc, char** argv, PubProgramArgs& args) {
  if (argc < 4) {
    fprintf(stderr, "usage: %s <configuration file> <publisher name> <test mode>\n", argc > 0 ? argv[0] : "publisher");
    return false;
  }
  args.config = argv[1];
  args.name = argv[2];
  args.test = std::string(argv[3]) == "true";
  signal(SIGPIPE, SIG_IGN);
  static char errors[] = "Errors", info[] = "Info", exceptions[] = "Exceptions", publisher[] = "Publisher";
  static tr_category_description cats[] = {
      {0, errors, 1, 0}, {1, info, 1, 0}, {2, exceptions, 1, 0}, {3, publisher, 2, 0}};
  try {
    pTrace = kelvo_base::CTraceManager::newComponent("Pub", cats, 4);
  } catch (...) {
    pTrace = nullptr;
  }
  // The program's own trace file, where the product's trace directory exists.
  char dir[513];
  snprintf(dir, sizeof dir, pTraceDir, pDir, pPublisherName);
  struct stat st;
  if (pTrace != nullptr && stat(dir, &st) == 0 && S_ISDIR(st.st_mode))
    publisher_trace_init((args.name + ".trc").c_str());
  publisher_open_catfile();
  return true;
}

namespace {

void setUpModule(PubModule& m, const PubProgramArgs& args) {
  m.setPublisherName(args.name.c_str());
  m.addParam("CONFIGPATH", args.config.c_str());
  m.addParam("EXTERNAL", "true");
}

}  // namespace

int pubProgramPush(const PubProgramArgs& args) {
  PubModule module;
  setUpModule(module, args);
  PubMQ queue;
  auto* thread = new PublisherThread(&queue, &module);
  // With the publisher up before reading, an input that ends before any
  // event still finds a queue to stop, and the thread always ends.
  queue.waitReady();
  PubExternal reader(args.name.c_str(), args.config.c_str(), "");
  reader.processStream(&module, &queue);
  // The end of the input without a stop event: drain and close the publisher.
  queue.enqueue(nullptr);
  thread->join();
  delete thread;
  return 0;
}

int pubProgramPull(const PubProgramArgs& args, const std::function<void(PubModule&, PubMQ&)>& consume) {
  PubModule module;
  setUpModule(module, args);
  PubMQ queue;
  std::thread consumer([&] { consume(module, queue); });
  queue.waitReady();
  PubExternal reader(args.name.c_str(), args.config.c_str(), "");
  reader.processStream(&module, &queue);
  queue.enqueue(nullptr);
  consumer.join();
  return 0;
}

std::string pubProgramKey(const std::string& config, const char* key) {
  char* v = PubModule::readFileParam(config.c_str(), key);
  std::string out = v != nullptr ? v : "";
  delete[] v;
  return out;
}
