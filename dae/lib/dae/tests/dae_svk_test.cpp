// Svk requests through svkctl against the test daemon: every request and
// reply code, stops, SIGTERM, and requests that get no reply.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include "dae_harness.h"
#include "svk.h"

using namespace daetest;

namespace {

struct Reply {
  int cont = -1, code = 0, objtype = 0;
  std::string rest;
};

std::vector<Reply> replies(const std::string& out) {
  std::vector<Reply> r;
  for (const auto& l : lines(out)) {
    Reply x;
    int used = 0;
    // %n stores how many characters have been read and does not count as a conversion, so a full
    // match returns 3. The rest of the line, with the object name and message, starts at that
    // offset.
    if (sscanf(l.c_str(), "reply cont=%d code=%d objtype=%d %n", &x.cont, &x.code, &x.objtype,
               &used) == 3) {
      x.rest = l.substr(static_cast<size_t>(used));
      r.push_back(x);
    }
  }
  return r;
}

struct Case {
  const char* name;
  std::vector<std::string> words;  // svkctl words
  int code;
  int objtype;
  std::vector<std::string> log;  // lines the daemon logs
};

class DaeSvkRequests : public ::testing::Test {
 protected:
  TempDir dir;
  Daemon d{dir};
};

// The words after "send" are the action, object, parm1 and parm2. A request for an object other
// than 17 gets -9129, and a bad action or parameter gets -9087; only codes from 256 up go to the
// general callback for any object. The reply repeats the object of the request. For tracing, only
// parm1 1 means long: 2 is logged as "trace_begin 0".
TEST_F(DaeSvkRequests, EveryRequestCodeAndReply) {
  ASSERT_TRUE(d.start({}));
  const Case cases[] = {
      {"code 0", {"send", "0", "17", "0", "0"}, -9129, 17, {}},
      {"stop, other object", {"send", "1", "5", "0", "0"}, -9129, 5, {}},
      {"stop, bad kind", {"send", "1", "17", "2", "0"}, -9087, 17, {}},
      {"status, other object", {"send", "2", "3", "1", "0"}, -9129, 3, {}},
      {"short status", {"short"}, -9129, 17, {}},
      {"long status", {"status"}, 0, 17, {"long_status"}},
      {"code 3", {"send", "3", "17", "0", "0"}, -9087, 17, {}},
      {"long trace on", {"trace", "on", "-l"}, 0, 17, {"trace_begin 1"}},
      {"trace on", {"trace", "on"}, 0, 17, {"trace_begin 0"}},
      {"trace on, parm1 2", {"send", "4", "17", "2", "1"}, 0, 17, {"trace_begin 0"}},
      {"trace off", {"trace", "off"}, 0, 17, {"trace_end"}},
      {"trace, bad parm2", {"send", "4", "17", "0", "2"}, -9087, 17, {}},
      {"trace, other object", {"send", "4", "9", "0", "1"}, -9129, 9, {}},
      {"refresh", {"refresh"}, 0, 17, {"refresh"}},
      {"refresh, other object", {"send", "5", "1", "0", "0"}, -9129, 1, {}},
      {"code 6", {"send", "6", "17", "0", "0"}, -9087, 17, {}},
      {"code 255", {"send", "255", "17", "0", "0"}, -9087, 17, {}},
      {"negative code", {"send", "-4", "17", "0", "0"}, -9087, 17, {}},
      {"1001 with data, any object",
       {"send", "1001", "4", "7", "-8", "comp:cat=2"},
       0,
       4,
       {"other action=1001 p1=7 p2=-8 len=10 data=comp:cat=2"}},
      {"1002 without data", {"req", "1002"}, 0, 17, {"other action=1002 p1=0 p2=0 len=0 data=null"}},
      {"256", {"req", "256", "x"}, 0, 17, {"other action=256 p1=0 p2=0 len=1 data=x"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    size_t before = d.logLines().size();
    Result r = d.ctl(c.words);
    EXPECT_EQ(r.status, 0) << r.out;
    auto rs = replies(r.out);
    ASSERT_EQ(rs.size(), 1u) << r.out;
    EXPECT_EQ(rs[0].cont, 0);
    EXPECT_EQ(rs[0].code, c.code);
    EXPECT_EQ(rs[0].objtype, c.objtype);
    // The whole list is compared, so a refused request must not have reached any callback.
    EXPECT_EQ(d.logLines(before), c.log);
  }
  EXPECT_EQ(replies(d.ctl({"stop"}).out).at(0).code, 0);
  EXPECT_EQ(d.finish(), 21);
}

// Only some callbacks are installed here. A valid request whose callback is missing gets -9129 and
// leaves no trace in the log.
TEST_F(DaeSvkRequests, MissingCallbacksAreUnsupported) {
  ASSERT_TRUE(d.start({"-c", "nfc"}));
  const Case cases[] = {
      {"status", {"status"}, -9129, 17, {}},
      {"trace on", {"send", "4", "17", "1", "1"}, -9129, 17, {}},
      {"trace off", {"send", "4", "17", "0", "0"}, -9129, 17, {}},
      {"refresh", {"refresh"}, -9129, 17, {}},
      {"1001, object 3", {"send", "1001", "3", "0", "0", "a=1"}, -9129, 17, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    size_t before = d.logLines().size();
    auto rs = replies(d.ctl(c.words).out);
    ASSERT_EQ(rs.size(), 1u);
    EXPECT_EQ(rs[0].code, c.code);
    EXPECT_EQ(rs[0].objtype, c.objtype);
    EXPECT_EQ(d.logLines(before), c.log);
  }
  d.ctl({"stop", "-f"});
  // A forced stop ends with 22, a normal one with 21.
  EXPECT_EQ(d.finish(), 22);
}

TEST_F(DaeSvkRequests, ObjectNameComesBackAndErrorTextMakesMinusOne) {
  // The refresh callback itself does not fail here; the error text alone turns the code into -1.
  // The second line has no newline in the script but gets one in the reply.
  writeFile(dir / "script", "e no such level\\n\ne second\n");
  ASSERT_TRUE(d.start({"-S", dir / "script"}));
  Result r = d.ctl({"-N", "myobj", "refresh"});
  auto rs = replies(r.out);
  ASSERT_EQ(rs.size(), 1u) << r.out;
  EXPECT_EQ(rs[0].code, -1);
  EXPECT_EQ(rs[0].rest, "objname=\"myobj\" msg=\"no such level\\nsecond\\n\"");
  // A failing 1001 discards its error text.
  writeFile(dir / "script", "e bad\nr 5\n");
  rs = replies(d.ctl({"req", "1001", "x=1"}).out);
  ASSERT_EQ(rs.size(), 1u);
  EXPECT_EQ(rs[0].code, -9129);
  EXPECT_EQ(rs[0].rest, "objname=\"\" msg=\"\"");
}

// The stop reply goes out before the callback: the callback here waits for a
// file that the test creates only after it has the reply.
TEST_F(DaeSvkRequests, StopReplyComesBeforeTheCallback) {
  ASSERT_TRUE(d.start({"-H", dir / "release"}));
  Result r = d.ctl({"stop"});
  auto rs = replies(r.out);
  ASSERT_EQ(rs.size(), 1u) << r.out;
  EXPECT_EQ(rs[0].code, 0);
  EXPECT_EQ(rs[0].objtype, 17);
  ASSERT_TRUE(d.waitLog("stop_normal"));
  EXPECT_EQ(kill(d.pid(), 0), 0);  // still in the callback
  // Signal 0 would also succeed for a process that has ended but has not been reaped, so the log
  // is checked as well: nothing follows the start of the callback.
  EXPECT_EQ(d.logLines().back(), "stop_normal");
  writeFile(dir / "release", "");
  EXPECT_EQ(d.finish(), 21);
}

TEST_F(DaeSvkRequests, StopWithoutCallbackExitsZeroThroughExit) {
  ASSERT_TRUE(d.start({"-c", ""}));
  EXPECT_EQ(replies(d.ctl({"stop", "-f"}).out).at(0).code, 0);
  EXPECT_EQ(d.finish(), 0);
  // This line is written by an exit handler, so the daemon ended through exit and not _exit.
  EXPECT_EQ(d.logLines().back(), "atexit");
}

// SIGTERM only marks the cancel; the callback runs on the serving thread,
// inside dae_SVK_req, even when another thread took the signal.
TEST_F(DaeSvkRequests, SigtermRunsTheCancelCallbackOnTheServingThread) {
  for (bool thread : {false, true}) {
    SCOPED_TRACE(thread ? "served on a second thread" : "served on the main thread");
    // Each round needs a fresh daemon and directory, as the first daemon has ended by the time the
    // second starts.
    TempDir own;
    Daemon dd(own);
    std::vector<std::string> args;
    if (thread) args.push_back("-T");
    ASSERT_TRUE(dd.start(args));
    // The signal is sent only once the daemon is serving, so it cannot arrive before the handler
    // is installed.
    ASSERT_TRUE(dd.waitLog("serving"));
    kill(dd.pid(), SIGTERM);
    EXPECT_EQ(dd.finish(), 23);
    auto l = dd.logLines();
    // in_req=1 says that the callback ran inside dae_SVK_req, and loop_thread=1 that it ran on the
    // thread that serves requests.
    EXPECT_NE(std::find(l.begin(), l.end(), "stop_cancel sig=15 in_req=1 loop_thread=1"), l.end())
        << readFile(dd.log());
  }
}

TEST_F(DaeSvkRequests, ShortDatagramGetsNoReplyAndChangesNothing) {
  ASSERT_TRUE(d.start({}));
  size_t before = d.logLines().size();
  // A whole record has 152 bytes, so 151 is the longest datagram that is still too short.
  for (const char* n : {"0", "1", "114", "151"}) {
    SCOPED_TRACE(n);
    // The last argument limits the wait for a reply; svkctl then gives up with status 3.
    Result r = d.ctl({"raw", n}, 0, 300);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "no reply\n");
  }
  EXPECT_EQ(d.logLines(before), std::vector<std::string>{});
  // A whole record of code 0 is answered: the daemon still serves.
  auto rs = replies(d.ctl({"raw", "152"}).out);
  ASSERT_EQ(rs.size(), 1u);
  EXPECT_EQ(rs[0].code, -9129);
  d.ctl({"stop"});
  EXPECT_EQ(d.finish(), 21);
}

// Only root or the daemon's own user may send requests.
TEST_F(DaeSvkRequests, ForeignUserGetsNoReply) {
  ASSERT_EQ(geteuid(), 0u) << "needs root";
  ASSERT_TRUE(d.start({}));
  mkdir((dir / "open").c_str(), 0777);
  // mkdir applies the umask to its mode, so the full permissions are set again here. Together with
  // the two calls below this lets user 65534 reach the socket, and the silence comes from the
  // daemon's own check and not from file permissions.
  chmod((dir / "open").c_str(), 0777);
  chmod(dir.path.c_str(), 0755);
  chmod(d.sock().c_str(), 0666);
  size_t before = d.logLines().size();
  Result r = d.ctl({"refresh"}, 65534, 300);
  EXPECT_EQ(r.status, 3) << r.out;
  EXPECT_EQ(r.out, "no reply\n");
  EXPECT_EQ(d.logLines(before), std::vector<std::string>{});
  // Sent as root, the same request is served.
  EXPECT_EQ(replies(d.ctl({"refresh"}).out).at(0).code, 0);
  d.ctl({"stop"});
  EXPECT_EQ(d.finish(), 21);
}

}  // namespace

namespace {

// svkstop finds the subsystem in the registry and waits for its reply.
TEST_F(DaeSvkRequests, SvkstopStopsARegisteredSubsystem) {
  ASSERT_TRUE(d.start({}));
  char host[1] = "", name[] = "svkt", other[] = "nosuch";
  char reply[SVK_REPSZ];
  short len = sizeof reply;
  EXPECT_EQ(svkstop(host, other, 0, 0, &len, reply, nullptr), SVK_NOT_ACTIVE);
  // The length is the buffer size on the way in and the reply size on the way out, so it is set
  // anew before the call.
  len = sizeof reply;
  EXPECT_EQ(svkstop(host, name, 0, 1, &len, reply, nullptr), 0);
  EXPECT_EQ(len, SVK_REPLEN(0));
  // The fourth argument 1 asked for a forced stop, hence 22.
  EXPECT_EQ(d.finish(), 22);
  EXPECT_EQ(svkstop(host, name, 0, 0, &len, reply, nullptr), SVK_NOT_ACTIVE);
}

}  // namespace

namespace {

// Whole records that cannot be answered as they stand get no reply.
TEST_F(DaeSvkRequests, MalformedRecordGetsNoReply) {
  ASSERT_TRUE(d.start({}));
  std::string replyPath = dir / "r";
  int s = socket(AF_UNIX, SOCK_DGRAM, 0);
  struct sockaddr_un a{};
  a.sun_family = AF_UNIX;
  strcpy(a.sun_path, replyPath.c_str());
  ASSERT_EQ(bind(s, reinterpret_cast<struct sockaddr*>(&a), sizeof a), 0);
  struct sockaddr_un to{};
  to.sun_family = AF_UNIX;
  strcpy(to.sun_path, d.sock().c_str());
  // Builds a request that would be served. Each case below spoils one field of a fresh copy, so a
  // missing reply can only come from that field.
  auto good = [&] {
    struct svkreq rq{};
    rq.hdr.retaddr.family = AF_UNIX;
    strcpy(rq.hdr.retaddr.path, replyPath.c_str());
    rq.subreq.object = SVK_SUBSYSTEM;
    rq.subreq.action = SVK_REFRESH;
    return rq;
  };
  // Sends the record and waits up to 300 milliseconds; silence for that long counts as no reply.
  auto answered = [&](const struct svkreq& rq) {
    sendto(s, &rq, sizeof rq, 0, reinterpret_cast<struct sockaddr*>(&to), sizeof to);
    struct pollfd p = {s, POLLIN, 0};
    if (poll(&p, 1, 300) <= 0) return false;
    char buf[SVK_REPSZ];
    return recv(s, buf, sizeof buf, 0) > 0;
  };
  size_t before = d.logLines().size();
  struct svkreq rq = good();
  // Fills the whole array, so no terminating zero is left in it.
  memset(rq.subreq.objname, 'o', sizeof rq.subreq.objname);
  EXPECT_FALSE(answered(rq)) << "object name without its end";
  rq = good();
  rq.hdr.retaddr.family = AF_INET;
  EXPECT_FALSE(answered(rq)) << "not a local return address";
  rq = good();
  memset(rq.hdr.retaddr.path, 'p', sizeof rq.hdr.retaddr.path);
  EXPECT_FALSE(answered(rq)) << "return path without its end";
  // No refresh was logged: the records were dropped before the callback, not just left unanswered.
  EXPECT_EQ(d.logLines(before), std::vector<std::string>{});
  // The unspoiled request is answered, which shows that the daemon survived the bad records and
  // that the return address works.
  EXPECT_TRUE(answered(good()));
  close(s);
  d.ctl({"stop"});
  EXPECT_EQ(d.finish(), 21);
}

}  // namespace
