/*
 * Tests the event cache, a ring of whole events behind a 54-byte text header, first through its
 * own functions and then through handles whose controller thread sends from it. The direct tests
 * append, sync, read and remove events and compare the file byte for byte, including reopened,
 * converted, damaged and wrongly typed files. The handle tests take the scripted transport down
 * and up while events are put, and poll for the result because sending happens on another thread.
 * Reading an event does not remove it: removal is a separate call with the event's size, and it
 * has to follow each read for the cache to advance.
 */
#include "lumq_cache.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "forked_child.h"
#include "lumq_agent.h"
#include "nrx_test_support.h"
#include "win32_system.h"

using ::testing::HasSubstr;
using ::testing::Not;
using nrxtest::ScriptedTransport;

namespace lumq {
namespace {

// The text form of the file header: three lines of 7 + 10 + 1 = 18 bytes, 54 in all. Head and tail
// count from the start of the file, so the first event begins at 54, while 0 and 0 mean an empty
// cache.
std::string header(long maxsz, long head, long tail) {
  char b[64];
  std::snprintf(b, sizeof b, "maxsz: %10ld\nhead : %10ld\ntail : %10ld\n", maxsz, head, tail);
  return b;
}

// An event as stored, with its 6-byte end marker: ev("A") is 7 bytes long.
std::string ev(const std::string& body) { return body + ";END\n\x01"; }

class CacheTest : public nrxtest::NrxTest {
 protected:
  void TearDown() override {
    // Runs after tests that never opened the record or already closed it, so closing must tolerate
    // both.
    cache_close(c_);
    NrxTest::TearDown();
  }
  void put(const std::string& e) {
    ASSERT_TRUE(cache_append_event(c_, e.data(), static_cast<uint32_t>(e.size())));
    // The tests compare the file straight after a put, which needs the sync as well as the append.
    ASSERT_TRUE(cache_sync(c_));
  }
  // Takes every event in order, removing each.
  std::vector<std::string> drain() {
    std::vector<std::string> out;
    // An empty string means that no event is left. Without the removal in the body the same event
    // would come back each time and the loop would not end.
    for (std::string e; !(e = cache_get_next_event(c_)).empty();) {
      out.push_back(e);
      cache_remove(c_, static_cast<uint32_t>(e.size()));
    }
    return out;
  }
  CacheRecord c_;
};

// Sizes are given in units of 1024, so BufEvtMaxSize=16 becomes 16384. The value "x12" is not a
// number and leaves the default, MEMORY_ONLY buffers without a file, and a path of 300 characters
// is rejected and left empty.
TEST_F(CacheTest, BufferSettingsFromKeys) {
  SetEnvironmentVariableA("SYSTEMROOT", "/win");
  struct Case {
    std::string keys;
    bool buffer, persistent;
    uint32_t max_size, shrink;
    std::string path;
  } cases[] = {
      {"", true, true, 65536, 8192, "/win\\SYSTEM32\\DRIVERS\\ETC\\MORVANE\\LUMQ\\CACHE.DAT"},
      {"BufferEvents=yes\nBufEvtMaxSize=16\n", true, true, 16384, 8192, "/win\\SYSTEM32\\DRIVERS\\ETC\\MORVANE\\LUMQ\\CACHE.DAT"},
      {"BufferEvents=MEMORY_ONLY\nBufEvtShrinkSize=2\n", true, false, 65536, 4096, "/win\\SYSTEM32\\DRIVERS\\ETC\\MORVANE\\LUMQ\\CACHE.DAT"},
      {"BufferEvents=no\nBufEvtMaxSize=x12\nBufEvtPath=%SYSTEMROOT%/c.dat\n", false, false, 65536, 8192, "/win/c.dat"},
      {"BufEvtPath=" + std::string(300, 'p') + "\n", true, true, 65536, 8192, ""},
  };
  for (const Case& c : cases) {
    Config cfg;
    std::string p = config(c.keys);
    ASSERT_EQ(read_config(cfg, p.c_str(), true), 0);
    lumq_buffer_init(cfg);
    EXPECT_EQ(cfg.buffer.buffer_events, c.buffer) << c.keys;
    EXPECT_EQ(cfg.buffer.persistent, c.persistent) << c.keys;
    EXPECT_EQ(cfg.buffer.max_size, c.max_size) << c.keys;
    EXPECT_EQ(cfg.buffer.shrink_size, c.shrink) << c.keys;
    EXPECT_EQ(cfg.buffer.buffer_path, c.path) << c.keys;
  }
  // The variable belongs to the whole process, so the usual value is put back for later tests.
  SetEnvironmentVariableA("SYSTEMROOT", system_root().c_str());
  EXPECT_EQ(cache_period_seconds(0), 0u);
  // The period is 60 seconds divided by the rate, rounded up and at least 1: 60 / 20 = 3, 60 / 7
  // gives 9, and 60 / 600 gives 1. A rate of 0 gives 0.
  EXPECT_EQ(cache_period_seconds(20), 3u);
  EXPECT_EQ(cache_period_seconds(7), 9u);
  EXPECT_EQ(cache_period_seconds(60), 1u);
  EXPECT_EQ(cache_period_seconds(600), 1u);
}

// The default path is absolute: without SYSTEMROOT (or with it empty) the
// platform's own system folder stands in, and a default that is still
// relative (a relative SYSTEMROOT) is not used; a relative BufEvtPath is the
// caller's own choice.
TEST_F(CacheTest, TheDefaultPathNeverNamesTheCurrentDirectory) {
  const std::string tail = "\\SYSTEM32\\DRIVERS\\ETC\\MORVANE\\LUMQ\\CACHE.DAT";
  // A null root removes the variable and "" sets it to an empty value, two states that must lead
  // to the same path.
  auto pathFor = [&](const char* root, const std::string& keys) {
    SetEnvironmentVariableA("SYSTEMROOT", root);
    Config cfg;
    std::string p = config(keys);
    EXPECT_EQ(read_config(cfg, p.c_str(), true), 0);
    lumq_buffer_init(cfg);
    return cfg.buffer.buffer_path;
  };
  std::string unset = pathFor(nullptr, "");
  EXPECT_EQ(unset.front(), '/') << unset;
  // A leftover '%' would mean that the variable's placeholder was put into the path without being
  // expanded.
  EXPECT_EQ(unset.find('%'), std::string::npos) << unset;
  EXPECT_EQ(unset.substr(unset.size() - tail.size()), tail) << unset;
  EXPECT_EQ(pathFor("", ""), unset);  // set but empty: as unset
  EXPECT_EQ(pathFor("win", ""), "");
  EXPECT_EQ(pathFor("win", "BufEvtPath=rel.dat\n"), "rel.dat");
  EXPECT_EQ(pathFor(nullptr, "BufEvtPath=%SYSTEMROOT%/c.dat\n").front(), '/');

  // A handle then has no cache and is not created; nothing lands here.
  SetEnvironmentVariableA("SYSTEMROOT", "win");
  config("TransportList=t1\nt1Type=FILE\nt1Channels=c\ncFileName=" + path("out") + "\n", "default.conf");
  EXPECT_EQ(lumq_create_handle_win(nullptr, 0, 0, 0), nullptr);
  SetEnvironmentVariableA("SYSTEMROOT", system_root().c_str());
  for (const auto& e : std::filesystem::directory_iterator(dir_))
    EXPECT_THAT(e.path().filename().string(), Not(HasSubstr("CACHE"))) << e.path();
}

// Whatever is planted at the cache file's name, a FIFO, a link (to a file,
// to a device, to nothing) or a directory, the open neither blocks nor
// writes through it; a new cache file is its owner's alone.
TEST_F(CacheTest, OnlyARegularFileAtTheCacheNameIsUsed) {
  const std::string victim = path("victim"), p = path("c.dat");
  struct Case {
    const char* what;
    std::function<void()> plant;
  } cases[] = {
      {"a FIFO", [&] { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }},
      {"a link to another file", [&] { ASSERT_EQ(symlink(victim.c_str(), p.c_str()), 0); }},
      {"a link to /dev/zero", [&] { ASSERT_EQ(symlink("/dev/zero", p.c_str()), 0); }},
      {"a link to nothing", [&] { ASSERT_EQ(symlink(path("none").c_str(), p.c_str()), 0); }},
      {"a directory", [&] { ASSERT_EQ(mkdir(p.c_str(), 0700), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(p);
    nrxtest::writeFile(victim, "25 bytes of someone's data");
    c.plant();
    // Opening a FIFO can block and reading /dev/zero does not end. The open therefore runs in a
    // child process with a limit of 10 seconds, so a wrong open fails this case and does not hang
    // the whole run.
    bool timedOut = false;
    qel::testsupport::ChildStatus st = qel::testsupport::runInChildWithin(
        10,
        [&] {
          CacheRecord r;
          return cache_open_file(r, p, 8192, true) ? 1 : 0;
        },
        &timedOut);
    EXPECT_FALSE(timedOut);
    // The child returns 1 if the cache opened, so exit code 0 means that the planted object was
    // refused.
    EXPECT_TRUE(st.exited() && st.exitCode() == 0);
    EXPECT_EQ(nrxtest::readFile(victim), "25 bytes of someone's data");
    // Creating a file through the dangling link would have made its target appear.
    EXPECT_FALSE(std::filesystem::exists(path("none")));
  }
  std::filesystem::remove_all(p);
  ASSERT_TRUE(cache_open_file(c_, p, 8192, true));
  struct stat st;
  // lstat looks at the name itself; stat would follow a link and report the target's type.
  ASSERT_EQ(lstat(p.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(CacheTest, FileBytesAfterOpenAndFirstEvent) {
  std::string p = path("sub/dir/cache.dat");
  // Neither directory exists yet, so the open has to create them along with the file.
  ASSERT_TRUE(cache_open_file(c_, p, 8192, true));
  EXPECT_EQ(nrxtest::readFile(p), header(8192, 0, 0));
  EXPECT_EQ(header(8192, 0, 0).size(), kCacheHeaderSize);
  put(ev("A"));
  // ev("A") fills bytes 54 to 60, which puts the tail at 61. The 8 bytes of ev("Bb") then move it
  // to 69.
  EXPECT_EQ(nrxtest::readFile(p), header(8192, 54, 61) + ev("A"));
  put(ev("Bb"));
  EXPECT_EQ(nrxtest::readFile(p), header(8192, 54, 69) + ev("A") + ev("Bb"));
  EXPECT_EQ(drain(), (std::vector<std::string>{ev("A"), ev("Bb")}));
  ASSERT_TRUE(cache_truncate(c_));
  // Truncating removes the header too. The append that follows has to write a new one, starting
  // again at 54.
  EXPECT_EQ(nrxtest::readFile(p), "");
  put(ev("C"));
  EXPECT_EQ(nrxtest::readFile(p), header(8192, 54, 61) + ev("C"));
}

TEST_F(CacheTest, EventsSurviveReopenAndBakIsTakenBack) {
  std::string p = path("cache.dat");
  ASSERT_TRUE(cache_open_file(c_, p, 8192, true));
  put(ev("one"));
  put(ev("two"));
  cache_close(c_);
  // Just the .bak name is left, so the open below must take that file back instead of starting an
  // empty cache.
  ASSERT_EQ(std::rename(p.c_str(), (p + ".bak").c_str()), 0);
  CacheRecord again;
  ASSERT_TRUE(cache_open_file(again, p, 16384, true));  // the file's own size is kept
  EXPECT_EQ(again.maxsz, 8192u);
  EXPECT_EQ(again.tail_on_open, again.tail);
  // After the swap c_ holds the open cache, so drain() works on it and TearDown closes it.
  std::swap(c_, again);
  EXPECT_EQ(drain(), (std::vector<std::string>{ev("one"), ev("two")}));
  cache_close(again);
}

TEST_F(CacheTest, MinimumSizeAndOversizedEvents) {
  enable_diag();
  Config cfg;
  cfg.keys.add("BufEvtMaxSize", "1");
  cfg.keys.add("BufEvtPath", path("c.dat"));
  lumq_buffer_init(cfg);
  // One unit of 1024 is accepted as a setting, but the open raises the ring to 8192. Less the 54
  // header bytes, the largest event is 8138, so 9000 and 20000 are both refused and the cache
  // stays empty.
  EXPECT_EQ(cfg.buffer.max_size, 1024u);
  ASSERT_TRUE(cache_open_file(c_, cfg.buffer.buffer_path, cfg.buffer.max_size, true));
  EXPECT_EQ(c_.maxsz, 8192u);
  std::string big(20000, 'x'), wide(9000, 'y');
  EXPECT_FALSE(cache_append_event(c_, big.data(), 20000));
  EXPECT_FALSE(cache_append_event(c_, wide.data(), 9000));
  EXPECT_THAT(diag_log(), HasSubstr("Event of len 9000 is larger than 8138"));
  EXPECT_EQ(c_.head, 0u);
}

TEST_F(CacheTest, FullRingDropsTheOldestEvents) {
  ASSERT_TRUE(cache_open_file(c_, path("c.dat"), 8192, true));
  std::vector<std::string> all;
  // Twelve events of 997 or 998 bytes need 11966 bytes. The last eight take 7978 and fit in 8138,
  // while a ninth would not, so the four oldest are dropped.
  for (int i = 0; i < 12; ++i) {
    all.push_back(ev(std::to_string(i) + std::string(990, 'a' + i)));
    put(all.back());
  }
  std::vector<std::string> got = drain();
  // 8138 bytes of ring hold 8 of these 997-byte events; the ring wrapped.
  ASSERT_EQ(got.size(), 8u);
  EXPECT_EQ(got, std::vector<std::string>(all.end() - 8, all.end()));
}

TEST_F(CacheTest, PacketsOfWholeEvents) {
  ASSERT_TRUE(cache_open_file(c_, path("c.dat"), 8192, false));
  put(ev("A"));
  put(ev("B"));
  put(ev("C"));
  // Three events of 7 bytes: a limit of 15 holds two of them, 14 bytes. With a limit of 5, less
  // than one event, the first is still returned whole, so a large event cannot block the queue.
  EXPECT_EQ(cache_get_curr_packet(c_, 15), ev("A") + ev("B"));
  EXPECT_EQ(cache_get_curr_packet(c_, 5), ev("A"));
  cache_remove(c_, 14);
  EXPECT_EQ(cache_get_curr_packet(c_, 100), ev("C"));
  cache_remove(c_, 7);
  // Removing the last event sets the head back to 0, the mark of an empty cache.
  EXPECT_EQ(c_.head, 0u);
  EXPECT_EQ(cache_get_curr_packet(c_, 100), "");
}

TEST_F(CacheTest, FileWithoutHeaderIsConvertedAndKept) {
  std::string p = path("old.dat");
  nrxtest::writeFile(p, ev("OLD") + ev("OLD2"));
  ASSERT_TRUE(cache_open_file(c_, p, 8192, true));
  // The old bytes, 9 + 10 = 19, are kept and moved behind a new header. The size becomes 19 + 8192
  // + 54 = 8265, and the tail 54 + 19 = 73.
  EXPECT_EQ(c_.maxsz, 19u + 8246u);
  EXPECT_EQ(c_.head, 54u);
  EXPECT_EQ(c_.tail, 54u + 19u);
  EXPECT_EQ(nrxtest::readFile(p), header(8265, 54, 73) + ev("OLD") + ev("OLD2"));
  EXPECT_EQ(drain(), (std::vector<std::string>{ev("OLD"), ev("OLD2")}));
}

TEST_F(CacheTest, CorruptFilesAreSetAsideWithTheirBytes) {
  enable_diag();
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"short", header(8192, 54, 5000) + ev("cut")},       // the ring reaches past the file's end
      {"inconsistent", header(8192, 9000, 60) + ev("x")},  // head outside the ring
  };
  for (const Case& c : cases) {
    std::string p = path(c.name);
    nrxtest::writeFile(p, c.bytes);
    CacheRecord r;
    ASSERT_TRUE(cache_open_file(r, p, 8192, true)) << c.name;
    EXPECT_EQ(cache_get_next_event(r), "") << c.name;
    // The damaged file is kept unchanged under the .corrupt name. In the first case the tail is
    // 5000 but the file has 54 + 9 = 63 bytes; in the second the head, 9000, lies beyond the size
    // of 8192.
    EXPECT_EQ(nrxtest::readFile(p + ".corrupt"), c.bytes) << c.name;
    // The new cache works.
    std::string e = ev("new");
    ASSERT_TRUE(cache_append_event(r, e.data(), 9));
    ASSERT_TRUE(cache_sync(r));
    EXPECT_EQ(cache_get_next_event(r), e);
    cache_close(r);
  }
  EXPECT_THAT(diag_log(), HasSubstr("The cache file appears to be corrupted. A new cache file will be created."));
}

TEST_F(CacheTest, MemoryModeKeepsOrder) {
  // An empty path opens a ring in memory, with the same order of append, read and removal as the
  // file mode.
  ASSERT_TRUE(cache_open_file(c_, "", 8192, false));
  put(ev("m1"));
  EXPECT_EQ(cache_get_next_event(c_), ev("m1"));
  cache_remove(c_, 8);
  put(ev("m2"));
  put(ev("m3"));
  EXPECT_EQ(drain(), (std::vector<std::string>{ev("m2"), ev("m3")}));
  EXPECT_EQ(nrxtest::readFile(path("c.dat")), "");
}

// The cache controller's thread against the scripted transport.
class CachedHandleTest : public nrxtest::NrxTest {
 protected:
  void SetUp() override {
    NrxTest::SetUp();
    // A smaller scale than the 100 restored in TearDown, meant for the controller thread's pauses,
    // so that replays happen within the tests' waiting time.
    set_cache_pause_scale(10);
  }
  void TearDown() override {
    set_cache_pause_scale(100);
    NrxTest::TearDown();
  }
  LUMQ_HANDLE handle(const std::string& extra = "") {
    config("BufferEvents=YES\nBufEvtPath=" + path("cache.dat") +
               "\nTransportList=t1\nt1Type=SOCKET\nt1Channels=a\n" + extra,
           "default.conf");
    return lumq_create_handle_win(nullptr, 0, 0, 0);
  }
  // Polls for up to 500 x 10 ms, about 5 seconds, and looks once more after the last pause. The
  // controller works on its own thread, so a single look right after a put would prove nothing.
  static bool wait_for(const std::function<bool()>& done) {
    for (int i = 0; i < 500; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
  }
};

TEST_F(CachedHandleTest, CachedEventsAreReplayedOnceTheServerIsBack) {
  ScriptedTransport::set_down("a", true);
  LUMQ_HANDLE h = handle();
  ASSERT_NE(h, nullptr);
  // The puts succeed with 8 bytes each although the server is down, because a buffered put reports
  // the event as stored, not as delivered.
  for (const char* e : {"E1", "E2", "E3"}) EXPECT_EQ(lumq_put_event_win(h, e), 8);
  // Gives the controller time to attempt a send. Without the pause the empty list below could
  // merely mean that it had not started yet.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(ScriptedTransport::sent().empty());
  std::string file = nrxtest::readFile(path("cache.dat"));
  EXPECT_THAT(file, HasSubstr(ev("E1") + ev("E2") + ev("E3")));
  ScriptedTransport::set_down("a", false);
  ASSERT_TRUE(wait_for([] { return ScriptedTransport::sent().size() == 3; }));
  EXPECT_EQ(ScriptedTransport::sent()[0].data, ev("E1"));
  EXPECT_EQ(ScriptedTransport::sent()[2].data, ev("E3"));
  lumq_destroy_handle_win(h);
  // Once the events have been delivered and the handle destroyed, no bytes remain in the file.
  EXPECT_EQ(nrxtest::readFile(path("cache.dat")), "");
}

TEST_F(CachedHandleTest, EventsLeftInTheFileAreSentByTheNextProcess) {
  // Stands for a cache left by an earlier process: ev("old") is 9 bytes, hence the tail at 63.
  nrxtest::writeFile(path("cache.dat"), header(8192, 54, 63) + ev("old"));
  LUMQ_HANDLE h = handle();
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(wait_for([] { return ScriptedTransport::sent().size() == 1; }));
  EXPECT_EQ(ScriptedTransport::sent()[0].data, ev("old"));
  lumq_destroy_handle_win(h);
}

TEST_F(CachedHandleTest, PacketsCarrySeveralEvents) {
  ScriptedTransport::set_down("a", true);
  LUMQ_HANDLE h = handle("MaxPacketSize=20\n");
  // Three events of 8 bytes wait while the server is down. Two make 16 and fit the packet limit of
  // 20, while three make 24 and do not.
  ASSERT_NE(h, nullptr);
  for (const char* e : {"P1", "P2", "P3"}) lumq_put_event_win(h, e);
  ScriptedTransport::set_down("a", false);
  ASSERT_TRUE(wait_for([] {
    size_t n = 0;
    for (const auto& s : ScriptedTransport::sent()) n += s.data.size();
    // Bytes are counted, not sends, since the number of packets depends on the grouping while the
    // total of 24 does not.
    return n == 24;
  }));
  EXPECT_EQ(ScriptedTransport::sent()[0].data, ev("P1") + ev("P2"));
  lumq_destroy_handle_win(h);
}

TEST_F(CachedHandleTest, EventLargerThanTheRingFailsThePut) {
  // EventMaxSize=0 lets the 9000 bytes past the length check, so it is the ring of 8192 that
  // refuses the event, and the put returns -1.
  LUMQ_HANDLE h = handle("BufEvtMaxSize=8\nEventMaxSize=0\n");
  ASSERT_NE(h, nullptr);
  std::string big(9000, 'z');
  EXPECT_EQ(lumq_put_event_win(h, big.c_str()), -1);
  lumq_destroy_handle_win(h);
}

TEST_F(CachedHandleTest, FilterCacheDropsMatchingEventsWhileTheServerIsDown) {
  ScriptedTransport::set_down("a", true);
  LUMQ_HANDLE h = handle("FilterCache:Class=Noise\n");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(lumq_put_event_win(h, "First"), 11);
  auto* ah = static_cast<AgentHandle*>(h);
  // The filter applies once the controller knows that the connection is down. "First" provokes the
  // failed send, and the test waits for the flag before it puts the event to be dropped.
  ASSERT_TRUE(wait_for([&] { return ah->cache_controller->connection_available == 0; }));
  // A filtered event gives 0, neither a byte count nor the -1 of a failure, and it must be missing
  // from the replay below.
  EXPECT_EQ(lumq_put_event_win(h, "Noise;x=1"), 0);
  EXPECT_EQ(lumq_put_event_win(h, "Keep;x=1"), 14);
  ScriptedTransport::set_down("a", false);
  ASSERT_TRUE(wait_for([] { return ScriptedTransport::sent().size() == 2; }));
  EXPECT_EQ(ScriptedTransport::sent()[0].data, ev("First"));
  EXPECT_EQ(ScriptedTransport::sent()[1].data, ev("Keep;x=1"));
  lumq_destroy_handle_win(h);
}

}  // namespace
}  // namespace lumq
