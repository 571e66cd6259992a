// Fuzz target: arbitrary bytes as a work item run by the engine object.
//
// The bytes are copied into word-aligned storage and handed to a fresh
// engine (its own structures, request partition and updater context) with
// the host's software agent defined: the input message preprocesses them,
// what passes runs as "MAIN" on the updater interpreter against the real
// structure, and the end of the work item runs the evaluation cycle with its
// harvest and writes the response. When the prefix announces a total length
// the bytes hold, the check word is set so that mutations reach beyond it
// (the mismatch itself is a unit-test case).
//
// Nothing may outlive an input: the request partition holds no interned
// text after the work item, and once the engine is gone no resource or
// request is left. Process-wide counters (request ids, the host stand-in's
// records) are reset per input, so an input runs the same whatever ran
// before it.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "agent/QelAgent.h"
#include "agent/QelAgentProxy.h"
#include "dvect/qeldvect.h"
#include "interface/Qel_ZANDU.h"
#include "interface/qel_zandu.h"
#include "resource/QelResource.h"
#include "structure/QelStructure.h"
#include "vorla_host.h"

namespace {

struct Environment {
  Environment() {
    qel_host_trace_keep(0);
    // Input tables and dumps print every item; keep the fuzzer's output readable.
    if (freopen("/dev/null", "w", stdout) == nullptr) abort();
    // The work-item history file goes to a directory of this process.
    char dir[] = "/tmp/inpmsg_fuzz_XXXXXX";
    if (mkdtemp(dir) == nullptr) abort();
    historyDir = dir;
    atexit(&removeHistoryDir);
  }
  static void removeHistoryDir();
  std::string historyDir;
};
Environment* g_pEnv = nullptr;

void Environment::removeHistoryDir() {
  if (g_pEnv == nullptr) return;
  std::error_code ec;
  std::filesystem::remove_all(g_pEnv->historyDir, ec);
}

void sealWhenPossible(std::vector<uint32_t>& words, size_t size) {
  if (size < 32) return;
  uint32_t total = words[2];
  if (words[0] == QelDataVector::boOtherOrder) total = __builtin_bswap32(total);
  if (total < 32 || total > size) return;
  words[7] = 0;  // uCRC
  QelDataVector::setCheckWord(words.data(), total);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Environment* env = g_pEnv = new Environment;
  if (size > 0xFFFFFFFFu) return 0;
  std::vector<uint32_t> words((size + 3) / 4 + 1, 0);
  if (size != 0) memcpy(words.data(), data, size);
  sealWhenPossible(words, size);
  QelAgent::Request::resetGIds();
  qel_host_events_clear();
  {
    Qel_ZANDU engine;
    QelStructure::current->setHistoryFileDirectory(env->historyDir.c_str());
    {
      QelAgentProxy::HostCreation host;
      if (QELdefineSoftwareAgent(&engine, QelAgentProxy::kVorlaAgentName) != 0) abort();
    }
    char* response = nullptr;
    uint32_t length = 0;
    QELinsExecuteWorkitem(&engine, words.data(), static_cast<uint32_t>(size), &response, &length);
    delete[] response;
    if (engine.getRequestPart().numberOfEntries() != 0) abort();
  }
  if (QelResource::getNumOfResources() != 0 || QelAgent::Request::getNumOfRequests() != 0) abort();
  qel_host_events_clear();
  return 0;
}
