// The state directory of vorla-sim: where the engine's model is kept as a
// recorded snapshot, and where the engine works during a run.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace vorlasim {

// The snapshot's file name in the state directory.
constexpr const char* kSnapshot = "model.snap";
// Beside it, the number of resources it holds and its size in bytes, so
// that a restore that brings back fewer is told from a good one.
constexpr const char* kResourceCount = "model.count";

// The number of resources the snapshot was saved with; -1 when the count
// file is missing, unreadable or written for another snapshot (its size
// differs).
long savedResourceCount(const std::string& countFile, const std::string& snapshot);
// Writes a count file for a snapshot of that many bytes, synced to disk;
// false when it cannot be written (nothing is left then).
bool writeResourceCount(const std::string& file, uint64_t snapshotBytes, size_t resources);

// Makes sure DIR is a directory this program can write into, creating it
// when missing (*pfCreated then set); false after reporting why not (a
// directory made here is removed again).
bool prepareStateDir(const std::string& dir, bool* pfCreated);

// Whether DIR holds a saved state.
bool hasSavedState(const std::string& dir);

// The engine's working directory for one run, inside the state directory.
// It goes at the end of the run; after a run that succeeded the history
// file the engine wrote there joins the state.
class WorkDir {
 public:
  WorkDir(const std::filesystem::path& stateDir, bool fCreatedState)
      : iv_stateDir(stateDir), iv_fCreatedState(fCreatedState) {}
  ~WorkDir();
  WorkDir(const WorkDir&) = delete;
  WorkDir& operator=(const WorkDir&) = delete;

  // Makes the directory and enters it; false after reporting why not.
  bool enter();
  // Marks the run as succeeded: the history file is kept.
  void succeeded() { iv_fSucceeded = true; }

 private:
  std::filesystem::path iv_stateDir, iv_path;
  bool iv_fCreatedState;
  bool iv_fSucceeded = false;
};

}  // namespace vorlasim
