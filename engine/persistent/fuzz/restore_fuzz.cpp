// Fuzz target: arbitrary bytes as a recorded snapshot of the engine's model.
//
// A new engine restores the bytes through the exported functions. When the
// restore succeeds, the model runs one evaluation cycle, is recorded as a
// snapshot again, and a second new engine must restore that snapshot
// without an error. Every engine is deleted before the next input, so the
// sanitizers see what a restore, accepted or refused, left behind.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "files.h"
#include "base/IFile.h"
#include "base/IString.h"
#include "interface/Qel_ZANDU.h"
#include "persistent/QelPersistentStorage.h"
#include "structure/QelAdmStructure.h"
#include "structure/QelStructure.h"
#include "vorla_host.h"

namespace {

struct Environment {
  Environment() {
    qel_host_trace_keep(0);
    // The storage reports a state it refuses on standard output.
    if (freopen("/dev/null", "w", stdout) == nullptr) abort();
    char tmpl[] = "/tmp/restorefuzzXXXXXX";
    if (mkdtemp(tmpl) == nullptr) abort();
    cv_strDirectory = tmpl;
    atexit([] { std::filesystem::remove_all(cv_strDirectory); });
    directory = cv_strDirectory + "/";
    input = directory + "input.snap";
    again = directory + "again.snap";
  }
  static inline std::string cv_strDirectory;
  std::string directory, input, again;
};

// An engine working in the directory; its images are never written.
class Engine {
 public:
  explicit Engine(const std::string& directory) : iv_pEngine(new Qel_ZANDU) {
    QelAdmStructure::current->getPersistentStorage()->setMediaDirectory(directory.c_str());
    QelStructure::current->setHistoryFileDirectory(directory.c_str());
    QelAdmStructure::current->getPersistentStorage()->disableUpdates();
  }
  ~Engine() { delete iv_pEngine; }
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // The worst code of the three load steps on the snapshot file.
  Qel_Int restore(const std::string& path) {
    IFile file;
    if (IFile::fopen(path.c_str(), "rb", &file) == nullptr) abort();
    IString set, level, version, location;
    int fPlayback = 0;
    Qel_Int rc = QELsimulationInitLoad(iv_pEngine, set, level, version, location, &file, &fPlayback);
    if (rc < 8) rc = QELsimulationLoad(iv_pEngine);
    if (rc < 8) rc = QELsimulationRestore(iv_pEngine);
    IFile::fclose(&file);
    return rc;
  }
  void cycle() {
    QelStructure::current->evaluate(iv_pEngine->getContext(), 0);
    QELinsEndWorkitem(iv_pEngine, nullptr, nullptr);
  }
  Qel_Int record(const std::string& path) {
    IFile file;
    if (IFile::fopen(path.c_str(), "wb", &file) == nullptr) abort();
    const Qel_Int rc = QELsimulationRecordSnapshot(iv_pEngine, &file);
    if (IFile::fclose(&file) != 0) abort();
    return rc;
  }

 private:
  Qel_ZANDU* iv_pEngine;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Environment* env = new Environment;
  if (!qel::testsupport::writeFile(env->input, data, size)) abort();
  {
    Engine first(env->directory);
    if (first.restore(env->input) >= 8) return 0;
    first.cycle();
    if (first.record(env->again) >= 8) abort();
  }
  // What one engine restored and recorded, the next restores.
  Engine second(env->directory);
  if (second.restore(env->again) >= 8) abort();
  return 0;
}
