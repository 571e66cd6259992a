// The state directory of vorla-sim: where the engine's model is kept as a
// recorded snapshot, and where the engine works during a run.
//
// One run at a time: a run holds an exclusive lock on the directory itself
// from before it reads anything there until its work folder is gone; a
// second run waits for it. Everything a run writes goes first into its own
// work folder and reaches the state only by renaming.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace vorlasim {

// The snapshot's file name in the state directory.
constexpr const char* kSnapshot = "model.snap";
// Beside it, the number of resources it holds, its size in bytes and its
// SHA-256 digest ("resources N bytes B sha256 HEX"; states written before
// the digest have none), so that a restore that brings back fewer, or
// other bytes, is told from a good one.
constexpr const char* kResourceCount = "model.count";
// The record of a snapshot being committed: written before the snapshot is
// renamed into place and renamed over the count file after it, so that a
// run cut short between the two leaves a record that matches.
constexpr const char* kPendingCount = "model.count.pending";

// The exclusive lock of a state directory, taken by prepareStateDir and
// held until destroyed.
class StateLock {
 public:
  StateLock() = default;
  ~StateLock();
  StateLock(const StateLock&) = delete;
  StateLock& operator=(const StateLock&) = delete;

 private:
  friend bool prepareStateDir(const std::string& dir, StateLock* pLock, bool* pfCreated);
  int iv_fd = -1;
};

// Makes sure DIR is a directory this program can write into, creating it
// when missing (*pfCreated then set), and locks it, waiting (with a note on
// standard error) while another run holds it; false after reporting why
// not (a directory made here is removed again).
bool prepareStateDir(const std::string& dir, StateLock* pLock, bool* pfCreated);

// Whether DIR holds a saved state.
bool hasSavedState(const std::string& dir);

// Checks the saved snapshot of DIR against its record (the count file, or
// the pending one a commit cut short left). *pResources gets the number
// of resources it was saved with, -1 when no record tells (none, or one
// without a digest written for another size). False, after reporting it,
// when the records carry a digest and the snapshot matches none of them.
bool checkSavedSnapshot(const std::filesystem::path& dir, long* pResources);

// Commits the snapshot recorded and synced at TEMP (in the run's work
// folder) as the state of DIR, with its record of RESOURCES; false when
// the snapshot could not be committed (the state is then as it was).
bool commitSnapshot(const std::filesystem::path& dir, const std::filesystem::path& temp, size_t resources);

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

  // Removes the work folders that runs which ended left (a killed run
  // leaves its own: under the lock no other run is working), makes this
  // run's directory and enters it; false after reporting why not.
  bool enter();
  // Marks the run as succeeded: the history file is kept.
  void succeeded() { iv_fSucceeded = true; }
  // The directory, once entered.
  const std::filesystem::path& path() const { return iv_path; }

 private:
  std::filesystem::path iv_stateDir, iv_path;
  bool iv_fCreatedState;
  bool iv_fSucceeded = false;
};

}  // namespace vorlasim
