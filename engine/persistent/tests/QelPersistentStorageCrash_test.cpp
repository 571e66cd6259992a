// Crash test of the storage's media: a child process runs a fixed sequence
// of updates (new, changed and deleted objects, freed and reused segments, a
// restart with load and restore) and is killed at its nth change of the
// media, for every n; a torn write is left half done. After each kill a
// fresh storage loads the media and must find the last state the child
// committed, or the one it was committing, whole.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "support/persistent_items.h"

namespace {

using namespace testitems;
using QelPersistent::MEDIA_FILE;
using QelPersistent::MEDIA_FILES;

// Kills the process at the nth change of the media (0: never), leaving a
// write half done; counts the changes.
struct KillIO : QelPersistent::MediaIO {
  explicit KillIO(long n) : nKillAt(n) {}
  bool due() { return ++nCount == nKillAt; }
  ssize_t pwrite(int fd, const void* d, size_t n, off_t o) override {
    if (due()) {
      MediaIO::pwrite(fd, d, n / 2, o);
      raise(SIGKILL);
    }
    return MediaIO::pwrite(fd, d, n, o);
  }
  int fsync(int fd) override {
    if (due()) raise(SIGKILL);
    return MediaIO::fsync(fd);
  }
  int rename(const char* a, const char* b) override {
    if (due()) raise(SIGKILL);
    return MediaIO::rename(a, b);
  }
  int remove(const char* p) override {
    if (due()) raise(SIGKILL);
    return MediaIO::remove(p);
  }
  int fsyncDirectory(const char* p) override {
    if (due()) raise(SIGKILL);
    return MediaIO::fsyncDirectory(p);
  }
  long nKillAt;
  long nCount = 0;
};

void copyDir(const std::string& from, const std::string& to) {
  mkdir(to.c_str(), 0700);
  for (const std::string& f : MediaDir::list(from)) {
    std::ifstream in(from + "/" + f, std::ios::binary);
    std::ofstream out(to + "/" + f, std::ios::binary);
    out << in.rdbuf();
  }
}

void putInt(int fd, int32_t v) {
  if (write(fd, &v, sizeof v) != static_cast<ssize_t>(sizeof v)) _exit(5);
}

struct Items {
  std::vector<std::unique_ptr<Item>> v;
  void add(uint32_t first, int n) {
    for (int i = 0; i < n; ++i) v.push_back(std::make_unique<Item>(first + i, first * 3 + i, "T"));
  }
  void link() {
    for (size_t i = 0; i < v.size(); ++i) {
      v[i]->pOther = v[(i + 1) % v.size()].get();
      v[i]->changed();
    }
  }
};

// The sequence of updates; reports every committed update's number on fd,
// and at the end the number of media changes as a negative number. With
// refBase, the media of every committed state is copied to refBase + k.
void scenario(const std::string& dir, QelPersistent::Media media, KillIO& io, int fd,
              const std::string& refBase) {
  int32_t k = 0;
  auto committed = [&](Storage& s) {
    if (!commit(s)) _exit(3);
    putInt(fd, ++k);
    if (!refBase.empty()) copyDir(dir, refBase + std::to_string(k));
  };
  {
    Storage s(media, 4000);
    s.setMediaDirectory(dir.c_str());
    s.setMediaIO(&io);
    Items m;
    m.add(1, 200);
    committed(s);
    m.link();
    committed(s);
    for (size_t i = 0; i < m.v.size(); i += 3) {
      m.v[i]->uValue += 5;
      m.v[i]->changed();
    }
    committed(s);
    // A whole segment of records goes; its address is reused next.
    m.v.erase(m.v.begin(), m.v.begin() + 170);
    m.link();
    committed(s);
    m.add(1000, 100);
    m.link();
    committed(s);
    m.link();
    committed(s);
    s.disableUpdates();
    m.v.clear();
  }
  // Two restarts, each loading what the one before committed.
  for (int restart = 0; restart < 2; ++restart) {
    Storage s(media, 4000);
    s.setMediaDirectory(dir.c_str());
    s.setMediaIO(&io);
    Report report;
    IString a, b, c, d;
    if (!s.initLoad(&report, a, b, c, d, nullptr, nullptr) || !s.load(&report)) _exit(4);
    Item::restored().clear();
    s.restore(1);
    Items m;
    for (Item* p : Item::restored()) m.v.emplace_back(p);
    Item::restored().clear();
    committed(s);
    m.link();
    committed(s);
    for (int round = 0; round < 3 - restart * 2; ++round) {
      for (size_t i = 0; i < m.v.size(); i += 2 + round) {
        m.v[i]->uValue += 9;
        m.v[i]->changed();
      }
      m.v.erase(m.v.begin(), m.v.begin() + 10);
      m.add(2000 + 100 * restart + 10 * round, 10);
      m.link();
      committed(s);
      m.link();
      committed(s);
    }
    s.disableUpdates();
    m.v.clear();
  }
  putInt(fd, static_cast<int32_t>(-io.nCount));
}

// Runs the scenario in a child killed at its nth change; the last
// committed update's number and the change count (when it ran to its end).
struct ChildResult {
  int32_t nCommitted = 0;
  long nChanges = -1;
  bool fKilled = false;
};

ChildResult runChild(const std::string& dir, QelPersistent::Media media, long nKillAt,
                     const std::string& refBase) {
  int fds[2];
  ChildResult r;
  if (pipe(fds) != 0) return r;
  std::fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    KillIO io(nKillAt);
    scenario(dir, media, io, fds[1], refBase);
    _exit(0);
  }
  close(fds[1]);
  int32_t v;
  while (read(fds[0], &v, sizeof v) == static_cast<ssize_t>(sizeof v)) {
    if (v > 0) r.nCommitted = v;
    else r.nChanges = -v;
  }
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  r.fKilled = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  if (!r.fKilled && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) r.nChanges = -2;
  return r;
}

class StorageCrashTest : public ::testing::TestWithParam<QelPersistent::Media> {};

TEST_P(StorageCrashTest, EveryKillPointLeavesACommittedStateWhole) {
  const QelPersistent::Media media = GetParam();
  // The states the scenario commits, from a run without a kill.
  MediaDir refs;
  MediaDir work;
  ChildResult full = runChild(work.path, media, 0, refs.path + "/s");
  ASSERT_GT(full.nChanges, 0);
  ASSERT_EQ(full.nCommitted, 6 + 8 + 4);
  std::vector<State> states(1);
  for (int k = 1; k <= full.nCommitted; ++k) {
    bool fLoaded = false;
    states.push_back(loadState(refs.path + "/s" + std::to_string(k), media, 4000, &fLoaded));
    ASSERT_TRUE(fLoaded) << k;
    ASSERT_FALSE(states.back().empty()) << k;
    MediaDir cleanup(refs.path + "/s" + std::to_string(k));  // removed with its files
  }
  for (int k = 1; k < full.nCommitted; ++k) EXPECT_NE(states[k], states[k + 1]) << k;

  const long nPoints = full.nChanges;
  EXPECT_GE(nPoints, media == MEDIA_FILES ? 300 : 120);
  std::printf("%ld kill points\n", nPoints);
  int nKills = 0;
  for (long n = 1; n <= nPoints; ++n) {
    MediaDir dir;
    ChildResult r = runChild(dir.path, media, n, "");
    ASSERT_TRUE(r.fKilled) << n;
    ++nKills;
    bool fLoaded = false;
    Report report;
    testing::internal::CaptureStdout();
    State loaded = loadState(dir.path, media, 4000, &fLoaded, &report);
    testing::internal::GetCapturedStdout();
    const int k = r.nCommitted;
    if (k == 0 && !fLoaded) continue;  // nothing committed yet
    ASSERT_TRUE(fLoaded) << "kill " << n << " after commit " << k << ": " << report.details;
    const bool fOld = k > 0 && loaded == states[k];
    const bool fNew = k + 1 < static_cast<int>(states.size()) && loaded == states[k + 1];
    ASSERT_TRUE(fOld || fNew) << "kill " << n << " after commit " << k;
  }
  EXPECT_EQ(nKills, nPoints);
  RecordProperty("kill_points", static_cast<int>(nPoints));
}

INSTANTIATE_TEST_SUITE_P(Media, StorageCrashTest, ::testing::Values(MEDIA_FILES, MEDIA_FILE));

}  // namespace
