// Strings, bit sets, code texts and the debug output's environment.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "files.h"
#include "forked_child.h"
#include "GSCodeNames.h"
#include "GSQueue.h"
#include "GSDebug.h"
#include "GSString.h"

using namespace kelvo_gscl;
using namespace kelvo_gscl_V1;
using qel::testsupport::readFile;

TEST(GSStringTest, SetAppendCompare) {
  GSString s;
  s.set_string("abcdef", 3);
  EXPECT_STREQ("abc", (const char*)s);
  // Six characters and the terminator make 7, although only three are kept. The "XYZ" appended
  // next needs exactly those 7 bytes.
  EXPECT_EQ(7, s.size());  // sized for the whole text
  s += "XYZ";
  EXPECT_STREQ("abcXYZ", (const char*)s);
  s += nullptr;
  EXPECT_EQ(6, s.length());
  GSString t = s + "!";
  EXPECT_STREQ("abcXYZ!", (const char*)t);
  GSString empty;
  // A string without text equals null but not "": the two are kept apart, and assigning null later
  // brings a string back to that state with size 0.
  EXPECT_EQ(1, empty == nullptr);
  EXPECT_EQ(0, empty == "");
  EXPECT_EQ(1, t == "abcXYZ!");
  EXPECT_EQ(0, t == nullptr);
  s = nullptr;
  EXPECT_EQ(nullptr, (const char*)s);
  EXPECT_EQ(0, s.size());
  // A number reserves that many bytes and sets no text, so the length is 0 while the size is 4.
  GSString z(4);
  EXPECT_EQ(0, z.length());
  EXPECT_EQ(4, z.size());
  // The copy comes from new[] and belongs to the caller. Null gives null, with nothing to free.
  char* c = newCopyString("q");
  EXPECT_STREQ("q", c);
  delete[] c;
  EXPECT_EQ(nullptr, newCopyString(nullptr));
}

TEST(GSBitSetTest, GrowReadAndCompare) {
  // Bits are held in 32-bit words, so 33 bits round up to 2 words or 64 bits. The fill value
  // covers whole words, which is why bit 63 reads 1; reads outside the set give 0.
  GSBitSet b(33, 1);
  EXPECT_EQ(2, b.words());
  EXPECT_EQ(64, b.size());
  EXPECT_EQ(1, b.get(63));
  EXPECT_EQ(0, b.get(64));
  EXPECT_EQ(0, b.get(-1));
  // Bit 100 lies in word 3 (100 / 32), so the set grows to 4 words. The added words start at zero,
  // as bit 99 in the same word shows.
  b.set(100, 1);
  EXPECT_EQ(4, b.words());
  EXPECT_EQ(1, b.get(100));
  EXPECT_EQ(0, b.get(99));
  b.set(-5, 1);  // ignored
  GSBitSet one(32, 0), three(96, 0);
  one.set(3, 1);
  three.set(3, 1);
  // Sets of different length are equal when the longer one's extra words are zero. Bit 70 lies in
  // word 2, which the one-word set lacks, so setting it makes them differ.
  EXPECT_EQ(1, one.AreTheySame(three));
  EXPECT_EQ(1, three.AreTheySame(one));
  three.set(70, 1);
  EXPECT_EQ(0, one.AreTheySame(three));
  GSBitSet empty;
  EXPECT_EQ(1, empty.AreAllZero());
  EXPECT_EQ(0, one.AreAllZero());
  empty.CopyFrom(three);
  EXPECT_EQ(3, empty.words());
  EXPECT_EQ(1, empty.get(70));
}

TEST(GSCodeNamesTest, Table) {
  struct Case {
    const char* (*fn)(int);
    int v;
    const char* text;
  };
  // Values outside a table fall back either to a fixed text or to one with the number in it,
  // depending on the function. Bit masks join their names: 0x38 has three bits set and gives three
  // names. A function for a single code takes no mix, so 0x3 yields the numbered fallback.
  const Case cases[] = {
      {gscl_rc_name, 0, "HA_GS_OK"},
      {gscl_rc_name, 16, "HA_GS_COLLIDE"},
      {gscl_rc_name, 22, "HA_GS_INVALID_SOURCE_GROUP"},
      {gscl_rc_name, 23, "rc_code[23]"},
      {gscl_rc_name, -1, "rc_code[-1]"},
      {gscl_num_phase_name, 2, "HA_GS_N_PHASE"},
      {gscl_num_phase_name, 0, "UNKNOWN_PHASE"},
      {gscl_vote_value_name, 3, "HA_GS_VOTE_REJECT"},
      {gscl_vote_value_name, 129, "UNKNWON_VOTE"},
      {gscl_notification_type_name, 8, "HA_GS_MERGE_NOTIFICATION"},
      {gscl_notification_type_name, -1, "empty-notification"},
      {gscl_notification_type_name, 9, "notification-type[9]"},
      {gscl_request_type_name, 11, "HA_GS_GROUP_ATTRIBUTE_CHANGE"},
      {gscl_request_type_name, -1, "empty-request"},
      {gscl_request_type_name, 12, "request-type[12]"},
      {gscl_summary_code_name, 0, ""},
      {gscl_summary_code_name, 0x38, "HA_GS_DEFAULT_REJECT|HA_GS_TIME_LIMIT_EXCEEDED|HA_GS_PROVIDER_FAILED"},
      {gscl_summary_code_names, 0x204, "HA_GS_DEFAULT_APPROVE|HA_GS_DIED_HORRIBLY"},
      {gscl_summary_a_code_name, 0x3, "summary-code[0x3]"},
      {gscl_subscription_ctrl_name, 14, "HA_GS_SUBSCRIBE_ALL_MEMBERSHIP"},
      {gscl_subscription_ctrl_name, 8, "subscribe_ctrl[0x8]"},
      {gscl_subscription_type_name, 0x49, "HA_GS_SUBSCRIPTION_MEMBERSHIP|_STATE|_SPECIAL_DATA"},
      {gscl_subscription_type_names, 0x100, "HA_GS_SUBSCRIPTION_GS_HAS_DIED"},
      {gscl_subscription_a_type_name, 0x10, "subscription_type[0x10]"},
      {gscl_GSClientTypeName, 2, "GS_SUBSCRIBER"},
      {gscl_GSClientTypeName, 0, "GS_UNKNCLIENT"},
      {gscl_GSClientStateName, 4, "GS_IAM_SUBSCRIBED"},
      {gscl_GSClientStateName, 5, "client-state[5]"},
      {gscl_GSWaitForRCName, -4, "GS_WAITFOR_EDEADLK"},
      {gscl_GSWaitForRCName, 99, "GS_WAITFOR_NOT_SUPPORTED"},
      {gscl_GSWaitForRCName, 4, "WaitForRC[4]"},
  };
  // The value is printed on failure because the texts alone would not tell which row went wrong.
  for (const Case& c : cases) EXPECT_STREQ(c.text, c.fn(c.v)) << c.v;
}

namespace {

// Needs no mutex, unlike its namesake in the thread tests: the tests that install capture trace
// from one thread only.
std::vector<std::string> g_lines;
void capture(int, const char* text) { g_lines.emplace_back(text); }

class GSDebugTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The variables go before the reset, so the first debug call of each test reads an environment
    // that the test itself has set up.
    unsetenv("GSCL_DBGLVL");
    unsetenv("GSCL_DBGFILE");
    gscl_debug_reset();
    g_lines.clear();
    // mkdtemp writes the chosen name into its argument, so this must be a writable array.
    char tmpl[] = "/tmp/gscl_dbgXXXXXX";
    dir_ = mkdtemp(tmpl);
  }
  void TearDown() override {
    gscl_debug_reset();
    unsetenv("GSCL_DBGLVL");
    unsetenv("GSCL_DBGFILE");
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(0, system(cmd.c_str()));
  }
  std::string dir_;
};

}  // namespace

TEST_F(GSDebugTest, EnvironmentTable) {
  struct Case {
    const char* value;  // null: unset
    int level;
  };
  // Hexadecimal is accepted with either case of the prefix, and decimal as well: 805306368 is
  // 0x30000000. Text that is no number counts as 0.
  const Case cases[] = {
      {nullptr, 0}, {"0x30000000", 0x30000000}, {"0X30000000", 0x30000000},
      {"805306368", 0x30000000}, {"0x08000000", 0x08000000}, {"junk", 0},
  };
  for (const Case& c : cases) {
    // The level is read from the environment once and then kept; without a reset per case, each
    // one would see the first case's level.
    gscl_debug_reset();
    if (c.value != nullptr)
      setenv("GSCL_DBGLVL", c.value, 1);
    else
      unsetenv("GSCL_DBGLVL");
    EXPECT_EQ(c.level, GSDebugLevel()) << (c.value ? c.value : "(unset)");
    // A mask of 0 counts as enabled at each level, even 0.
    EXPECT_EQ(1, GSDebugging(0));
    EXPECT_EQ(c.level & GSCL_DBG_GENERAL ? 1 : 0, GSDebugging(GSCL_DBG_GENERAL));
  }
  // Read once: a later change of the environment is not seen.
  setenv("GSCL_DBGLVL", "0x10", 1);
  // Still 0 from the last case, "junk". An explicit GSSetDebugLevel does replace the stored level.
  EXPECT_EQ(0, GSDebugLevel());
  GSSetDebugLevel(0x20);
  EXPECT_EQ(0x20, GSDebugLevel());
}

TEST_F(GSDebugTest, ReceiversFilterAndCut) {
  GSDebugRtn std_trace = GSSetTraceRtn(capture);
  EXPECT_NE(nullptr, std_trace);
  // Setting a receiver returns the one it replaces, so a second call hands back capture itself.
  EXPECT_EQ(capture, GSSetTraceRtn(capture));
  GSDebugRtn std_debug = GSSetDebugRtn(capture);
  EXPECT_NE(nullptr, std_debug);
  GSSetDebugLevel(GSCL_DBG_GENERAL);
  GStracef(GSCL_DBG_GENERAL, "t=%d\n", 5);
  // Only the GENERAL bit is on, so this DETAIL message must not reach the receiver; the count of 2
  // below covers it.
  GSdebugf(GSCL_DBG_DETAIL, "not enabled\n");
  std::string big(3000, 'x');
  GSdebugf(GSCL_DBG_GENERAL, "%s", big.c_str());
  ASSERT_EQ(2u, g_lines.size());
  EXPECT_EQ("t=5\n", g_lines[0]);
  // A message is cut to 2047 characters, which makes 2048 bytes with the terminator.
  EXPECT_EQ(2047u, g_lines[1].size());
  // A null receiver turns debug output off, so the count stays at 2.
  GSSetDebugRtn(nullptr);
  GSdebugf(GSCL_DBG_GENERAL, "silenced\n");
  EXPECT_EQ(2u, g_lines.size());
}

TEST_F(GSDebugTest, FileFromEnvironmentWithLineFormats) {
  std::string path = dir_ + "/dbg.out";
  int old = open(path.c_str(), O_WRONLY | O_CREAT, 0600);  // an earlier run's file is truncated
  ASSERT_GE(old, 0);
  ASSERT_EQ(6, write(old, "stale\n", 6));
  close(old);
  // The top bit is set, so the value is too large for a positive int and must still be parsed in
  // full.
  setenv("GSCL_DBGLVL", "0xa0000000", 1);
  setenv("GSCL_DBGFILE", path.c_str(), 1);
  {
    // Its constructor and destructor write the Entering and Leaving lines, and in between debug
    // lines carry its name. The inner block ends it early so that the name can be checked as null
    // afterwards.
    GSTraceFn fn("GSCntrl::initialize");
    EXPECT_STREQ("GSCntrl::initialize", GSTraceDebugName());
    GSdebugf(GSCL_DBG_GENERAL, "hello %d\n", 1);
  }
  EXPECT_EQ(nullptr, GSTraceDebugName());
  GStracef(GSCL_DBG_GENERAL, "trace\n");
  // Ends the use of the file before it is examined and read back.
  gscl_set_debug_file(nullptr);
  struct stat st;
  ASSERT_EQ(0, stat(path.c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
  std::string text = readFile(path);
  // The checks look for pieces of a line because the thread identifier in it differs from run to
  // run.
  EXPECT_NE(std::string::npos, text.find(" GSCntrl::initialize:Entering....\n")) << text;
  EXPECT_NE(std::string::npos, text.find(" GSCntrl::initialize:hello 1\n")) << text;
  EXPECT_NE(std::string::npos, text.find(" GSCntrl::initialize:Leaving...\n")) << text;
  EXPECT_NE(std::string::npos, text.find(" TRC_GSCL trace\n")) << text;
  EXPECT_NE(std::string::npos, text.find(" TID=0x")) << text;
  EXPECT_EQ(std::string::npos, text.find("stale")) << text;
}

TEST_F(GSDebugTest, DebugFileDoesNotFollowSymlink) {
  std::string target = dir_ + "/victim";
  std::string link = dir_ + "/dbg.link";
  {
    std::ofstream f(target);
    f << "keep";
  }
  ASSERT_EQ(0, symlink(target.c_str(), link.c_str()));
  GSSetDebugLevel(GSCL_DBG_GENERAL);
  gscl_set_debug_file(link.c_str());
  GSSetDebugRtn(capture);  // the refused file leaves standard error in place
  gscl_set_debug_file(nullptr);
  // Opening the target through the link and truncating it would have lost this text.
  EXPECT_EQ("keep", readFile(target));
}

// Runs f in a child process with standard error discarded: its exit status,
// or -1 when it has not returned within the deadline (the child is killed).
int inChild(const std::function<int()>& f, int seconds = 10) {
  bool timedOut = false;
  const qel::testsupport::ChildStatus st = qel::testsupport::runInChildWithin(
      seconds,
      [&] {
        int null = open("/dev/null", O_WRONLY);
        if (null >= 0) dup2(null, 2);
        return f();
      },
      &timedOut);
  // A child that ended in any way other than by exiting gives -2, so a crash is not mistaken for a
  // time-out or an exit code.
  return timedOut ? -1 : st.exited() ? st.exitCode() : -2;
}

TEST_F(GSDebugTest, FifoAsDebugFileIsNotOpened) {
  std::string fifo = dir_ + "/dbg.fifo";
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  setenv("GSCL_DBGLVL", "0xffffffff", 1);
  setenv("GSCL_DBGFILE", fifo.c_str(), 1);
  // The first debug call and a thread tracing behind it both return, with
  // nobody reading the FIFO and with a reader on it.
  auto traceTwice = [] {
    // Either thread may make the first debug call, so either may be the one that looks at the file
    // while the other traces behind it.
    std::thread other([] { GStracef(GSCL_DBG_GENERAL, "other\n"); });
    GSdebugf(GSCL_DBG_GENERAL, "first\n");
    other.join();
    return 0;
  };
  // A FIFO opened for writing normally blocks until a reader comes. Running this in a child turns
  // such a hang into -1 instead of stalling the whole test program.
  EXPECT_EQ(0, inChild(traceTwice));
  // With O_NONBLOCK, opening for reading returns at once although no writer exists.
  int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  EXPECT_EQ(0, inChild(traceTwice));
  char buf[64];
  // A FIFO without data or writers reads as end of file, 0; bytes left by a child would give a
  // positive count.
  EXPECT_EQ(0, read(reader, buf, sizeof buf)) << "nothing is written into the FIFO";
  close(reader);
}

#include "GSClient.h"
#include "GSUtil.h"

namespace {
ha_gs_provider_t prov(short node, short inst) {
  ha_gs_provider_t p;
  p._gs_provider_info._gs_node_number = node;
  p._gs_provider_info._gs_instance_number = inst;
  return p;
}
}  // namespace

TEST(GSMembershipListTest, CapacityPlusMinusAndCopy) {
  GSMembershipList l;
  EXPECT_EQ(0, l.count());
  l.append(prov(1, 1));
  // Capacity grows in steps of 8: eight entries still fit, and the ninth takes it to 16.
  EXPECT_EQ(8, l.capacity());
  for (short i = 2; i <= 7; ++i) l.append(prov(1, i));
  EXPECT_EQ(8, l.capacity());
  l.append(prov(1, 8));
  l.append(prov(1, 9));
  EXPECT_EQ(16, l.capacity());
  EXPECT_EQ(9, l.count());
  ha_gs_provider_t two[] = {prov(1, 1), prov(2, 1)};
  ha_gs_membership_t m{2, two};
  EXPECT_EQ(1, l.plus(&m));  // one known, one new
  EXPECT_EQ(10, l.count());
  // plus returns how many were added and minus how many were removed: 9 entries become 10, as (1,
  // 1) was already there, and then 8.
  EXPECT_EQ(2, l.minus(&m));
  EXPECT_EQ(-1, l.find(prov(1, 1)));
  EXPECT_EQ(0, l.plus(static_cast<const ha_gs_membership_t*>(nullptr)));
  EXPECT_EQ(1, l.remove(0));
  // An index outside the list removes nothing and returns 0.
  EXPECT_EQ(0, l.remove(100));
  GSMembershipList c(l);
  EXPECT_EQ(l.count(), c.count());
  EXPECT_EQ(l[0].gs_provider_id, c[0].gs_provider_id);
  c.copy(static_cast<const ha_gs_membership_t*>(nullptr));
  EXPECT_EQ(0, c.count());

  EXPECT_EQ(1, gscl_find_membership(&m, prov(2, 1)));
  EXPECT_EQ(-1, gscl_find_membership(nullptr, prov(2, 1)));
  ha_gs_membership_t* clone = gscl_clone_membership(&m);
  ASSERT_EQ(2u, clone->gs_count);
  EXPECT_TRUE(clone->gs_providers[1] == prov(2, 1));
  // Releases the contents and sets the count to 0 but leaves the struct itself, so it can still be
  // read below and needs its own delete.
  gscl_delete_membership(clone);
  EXPECT_EQ(0u, clone->gs_count);
  delete clone;
}

TEST(GSStateValueTest, EmptyReadsNullAndCopiesOwnBytes) {
  char text[] = "abc";
  ha_gs_state_value_t v{3, text};
  GSStateValue s(&v);
  text[0] = 'X';
  ASSERT_NE(nullptr, s.getValue());
  // Compared by length, since a state value is counted bytes and need not end in a null character.
  EXPECT_EQ(0, memcmp(s.getValue()->gs_state, "abc", 3));
  ha_gs_state_value_t zero{0, text};
  s = &zero;
  // A length of 0 reads as no value at all, even though the source pointer is not null.
  EXPECT_EQ(nullptr, s.getValue());
  s = static_cast<const ha_gs_state_value_t*>(nullptr);
  EXPECT_EQ(nullptr, s.getValue());
}

TEST(GSGetAbsTimeTest, NoLimitAndCarry) {
  timespec ts;
  // -1 seconds with 0 microseconds means no limit: the null result can go straight to a wait that
  // takes null as unbounded.
  EXPECT_EQ(nullptr, GSGetAbsTime(&ts, -1, 0));
  EXPECT_EQ(-1, ts.tv_sec);
  timespec before;
  clock_gettime(CLOCK_REALTIME, &before);
  // Almost a full second, so the sum usually carries: at a clock fraction of .5 it gives 1.499999,
  // one second more and 499999000 ns.
  ASSERT_EQ(&ts, GSGetAbsTime(&ts, 0, 999999));
  EXPECT_LT(ts.tv_nsec, 1000000000L);
  EXPECT_GE(ts.tv_sec, before.tv_sec);
  EXPECT_LE(ts.tv_sec, before.tv_sec + 2);
}

// Microseconds of any size or sign carry fully into the seconds: the time
// is now + sec + usec with nanoseconds in [0, 1e9).
TEST(GSGetAbsTimeTest, NormalisesAnyMicroseconds) {
  struct Case {
    int sec, usec;
  } cases[] = {{0, 1000000}, {0, 2500000}, {3, 999999}, {0, INT_MAX}, {0, -1},
               {0, -1000000}, {2, -2500001}, {0, INT_MIN}, {-2, 500}};
  auto ns = [](const timespec& t) { return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec; };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.sec) + " s " + std::to_string(c.usec) + " us");
    timespec before, after, ts;
    clock_gettime(CLOCK_REALTIME, &before);
    ASSERT_EQ(&ts, GSGetAbsTime(&ts, c.sec, c.usec));
    clock_gettime(CLOCK_REALTIME, &after);
    EXPECT_GE(ts.tv_nsec, 0);
    EXPECT_LT(ts.tv_nsec, 1000000000L);
    // Widened before multiplying, as INT_MAX * 1000 does not fit an int. For 2 s and -2500001 us
    // the delta is -500001000 ns, so a second has to be borrowed to keep tv_nsec from going
    // negative.
    const int64_t delta = int64_t(c.sec) * 1000000000 + int64_t(c.usec) * 1000;
    // The call reads the clock at some point between before and after, so the result must lie
    // between those two readings, each shifted by delta.
    EXPECT_GE(ns(ts), ns(before) + delta);
    EXPECT_LE(ns(ts), ns(after) + delta);
  }
}

// A wait of a second or more waits; one already past times out.
TEST(GSGetAbsTimeTest, LongAndPastWaitsOfAQueue) {
  GSIntegerEventQueue q;
  std::thread poster([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    q.post_event(7);
  });
  int v = 0;
  // Five seconds given purely as microseconds. The post after 20 ms ends the wait early, while a
  // limit that was cut short could time out first.
  EXPECT_EQ(0, q.wait_event(&v, 0, 5000000));
  EXPECT_EQ(7, v);
  poster.join();
  EXPECT_EQ(ETIMEDOUT, q.wait_event(&v, 0, -1000000));
  // The sum decides, not the sign of the seconds: 1 s - 1.5 s lies half a second in the past.
  EXPECT_EQ(ETIMEDOUT, q.wait_event(&v, 1, -1500000));
}

TEST(GSScratchBufferTest, PerThreadEntries) {
  // Two entries means indexes 0 and 1, so index 2 is refused below by both the realloc and the
  // free call.
  ASSERT_EQ(1, gscl_thr_specific_init_buffer(2));
  char* p = static_cast<char*>(gscl_thr_specific_realloc_buffer(0, 16));
  ASSERT_NE(nullptr, p);
  strcpy(p, "kept");
  // Growing keeps the contents but may move the buffer, so use the returned pointer and drop the
  // old one.
  p = static_cast<char*>(gscl_thr_specific_realloc_buffer(0, 64));
  EXPECT_STREQ("kept", p);
  EXPECT_EQ(nullptr, gscl_thr_specific_realloc_buffer(2, 8));
  EXPECT_EQ(-1, gscl_thr_specific_free_buffer(2));
  EXPECT_EQ(0, gscl_thr_specific_free_buffer(0));
  EXPECT_EQ(nullptr, gscl_thr_specific_realloc_buffer(1, 0));
}
