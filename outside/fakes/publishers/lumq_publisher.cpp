// LUMQPublisher: the event console's program. Its event integration
// functions append each event text as one line to the file that the
// configuration's "ServerLocation" names.
#include <cstdio>
#include <string>

#include "PubLUMQ.h"
#include "pub_program.h"

extern "C" {
int pub_nrx_open(void** handle, const char* configFile) {
  std::string path = configFile != nullptr ? pubProgramKey(configFile, "ServerLocation") : "";
  if (path.empty() || path[0] != '/') return -1;
  FILE* f = fopen(path.c_str(), "a");
  if (f == nullptr) return -1;
  *handle = f;
  return 0;
}

int pub_nrx_publish(void** handle, const char* event) {
  auto* f = static_cast<FILE*>(*handle);
  if (f == nullptr || fprintf(f, "%s\n", event) < 0 || fflush(f) != 0) return -1;
  return 0;
}

void pub_nrx_close(void** handle) {
  if (*handle != nullptr) fclose(static_cast<FILE*>(*handle));
  *handle = nullptr;
}
}

int main(int argc, char** argv) {
  PubProgramArgs args;
  if (!pubProgramSetUp(argc, argv, args)) return 1;
  if (args.test) return pubProgramKey(args.config, "ServerLocation").empty() ? 1 : 0;
  return pubProgramPush(args);
}
