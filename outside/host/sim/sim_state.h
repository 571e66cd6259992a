// The state directory of vorla-sim: where the engine's model is kept as a
// recorded snapshot, and where the engine works during a run.
//
// The directory is its owner's alone (mode 0700): no other account can
// read, lock or plant in it. One run at a time: a run holds an exclusive
// lock on the lock file inside it (mode 0600) from before it reads anything
// there until its work folder is gone; a second run waits for it.
// Everything a run writes goes first into its own work folder and reaches
// the state only by renaming. The saved snapshot is restored only when it
// is a regular file that its record beside it describes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace vorlasim {

// The snapshot's file name in the state directory.
constexpr const char* kSnapshot = "model.snap";
// Beside it, the number of resources it holds, its size in bytes and its
// SHA-256 digest ("resources N bytes B sha256 HEX"), so that a restore that
// brings back fewer, or other bytes, is told from a good one. A record of
// exactly "resources N bytes B" was written before the digest; any other
// text is a damaged record.
constexpr const char* kResourceCount = "model.count";
// The record of a snapshot being committed: written before the snapshot is
// renamed into place and renamed over the count file after it, so that a
// run cut short between the two leaves a record that matches.
constexpr const char* kPendingCount = "model.count.pending";
// The file whose lock a run holds; it stays, empty, in the directory.
constexpr const char* kLockFile = "vorla-sim.lock";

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

// Makes sure DIR is a directory of this account's own that it can write
// into, creating it (mode 0700) when missing (*pfCreated then set), and
// locks it, waiting (with a note on standard error that names the holder
// when it can) while another run holds it; false after reporting why not (a
// directory made here is removed again). A directory that other accounts
// can write, or that belongs to another account, is refused; one of this
// account's that others can only read is made 0700 when it holds nothing
// but a state's files.
bool prepareStateDir(const std::string& dir, StateLock* pLock, bool* pfCreated);

// Removes DIR, made by this run and still locked by it, with its lock file.
void removeCreatedStateDir(const std::string& dir);

// Whether DIR holds a saved state.
bool hasSavedState(const std::string& dir);

// Opens the saved snapshot of DIR for its restore (without blocking, and
// only when it is a regular file) and checks it against its record: the
// count file, or the pending one a commit cut short left. Returns the open
// file, at its start, or -1 after reporting why it is not restored: it is
// missing beside its record, not a regular file, it has no record, a
// record is damaged (a damaged pending record only where the count file's
// digest does not vouch for the snapshot), or it matches no record (a
// record written before the digest is checked by its size). *pResources
// gets the number of resources it was saved with, and *pRecord (when
// given) the name of the record that tells it.
int openSavedSnapshot(const std::filesystem::path& dir, long* pResources, const char** pRecord = nullptr);

// The digest of a snapshot file for its record, and its size; err is the
// errno of a file that could not be read (ok false).
struct SnapshotDigest {
  bool ok = false;
  int err = 0;
  std::string hex;
  uint64_t bytes = 0;
};
// Reads TEMP (a regular file only) for its digest; reports nothing.
SnapshotDigest digestSnapshot(const std::filesystem::path& temp);

// Commits the snapshot recorded and synced at TEMP (in the run's work
// folder) as the state of DIR, with its record of RESOURCES; false after
// reporting why the snapshot could not be committed (the state is then as
// it was). DIGEST is TEMP's, read since it was last written; without it
// TEMP is read here.
bool commitSnapshot(const std::filesystem::path& dir, const std::filesystem::path& temp, size_t resources);
bool commitSnapshot(const std::filesystem::path& dir, const std::filesystem::path& temp, size_t resources,
                    const SnapshotDigest& digest);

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
