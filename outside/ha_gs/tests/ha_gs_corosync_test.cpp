// libha_gs_r.so over real Corosync: scripted clients (ha_gs_probe) in the
// nodes of a test bed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "Testbed.h"

using namespace std::chrono;
using qel::testbed::Testbed;

namespace {

// One probe process: commands in through a pipe, lines out through a file.
class Probe {
 public:
  // out_ is set before the body runs, since run() needs the path; in_ receives the descriptor that
  // cmd() writes to.
  Probe(Testbed& bed, int node, const std::string& name) : out_(bed.nodeDir(node) + "/" + name + ".out") {
    pid_ = bed.run(node, {HA_GS_PROBE}, out_, &in_);
  }
  ~Probe() {
    if (in_ >= 0) ::close(in_);
  }
  // A failed ASSERT returns from this method only; the test itself goes on to its next step.
  void cmd(const std::string& line) {
    std::string l = line + "\n";
    ASSERT_EQ(::write(in_, l.data(), l.size()), static_cast<ssize_t>(l.size()));
  }
  // The next line after the last one found that holds every part; "" when
  // none comes within the limit.
  std::string await(const std::vector<std::string>& parts, milliseconds limit = seconds(10)) {
    auto end = steady_clock::now() + limit;
    for (;;) {
      std::ifstream f(out_);
      std::string line;
      size_t n = 0;
      while (std::getline(f, line)) {
        if (n++ < seen_) continue;
        bool all = true;
        for (const auto& p : parts) all &= line.find(p) != std::string::npos;
        if (all) {
          seen_ = n;
          return line;
        }
      }
      // Checked after a whole pass, so the file is read at least once even with a limit of zero.
      if (steady_clock::now() >= end) return {};
      std::this_thread::sleep_for(milliseconds(20));
    }
  }
  std::string output() const {
    std::ifstream f(out_);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
  }
  pid_t pid() const { return pid_; }

 private:
  std::string out_;
  pid_t pid_ = -1;
  int in_ = -1;
  size_t seen_ = 0;
};

// A macro and not a function, so that the ASSERT returns from the test itself and reports the line
// of the await that failed.
#define AWAIT(probe, ...)                                                  \
  do {                                                                     \
    std::string l_ = (probe).await({__VA_ARGS__});                         \
    ASSERT_FALSE(l_.empty()) << #probe " output:\n" << (probe).output();   \
  } while (0)

// Null when the ring does not form within 20 seconds; callers must assert the result before they
// use it.
std::unique_ptr<Testbed> bed(int nodes) {
  auto b = std::make_unique<Testbed>(nodes);
  if (!b->waitRing(nodes, seconds(20))) return nullptr;
  return b;
}

TEST(HaGsCorosync, ProvidersInTwoProcessesJoinVoteSendAndCollide) {
  std::string why;
  if (!qel::testbed::available(&why)) GTEST_SKIP() << why;
  auto b = bed(2);
  ASSERT_TRUE(b) << "ring did not form";
  // Declared after the bed, so both probes are destroyed, and their pipes closed, before the bed
  // goes.
  Probe a(*b, 1, "a"), c(*b, 2, "c");
  AWAIT(a, "SETUP rc=0");
  AWAIT(c, "SETUP rc=0");
  a.cmd("node");
  AWAIT(a, "node=1");
  a.cmd("autovote 1 approve");
  a.cmd("join G n");
  AWAIT(a, "RC join 0 tok=1");
  AWAIT(a, "APPROVED tok=1 proto=1", "members=[1.1]");
  c.cmd("autovote 1 approve");
  c.cmd("join G n");
  AWAIT(c, "NPHASE tok=1 proto=1");
  // The member already in the group votes on the join too: changing names the joiner, and members
  // gains it only with the approval.
  AWAIT(a, "NPHASE tok=1 proto=1", "changing=[2.1]");
  AWAIT(a, "APPROVED tok=1 proto=1", "members=[1.1,2.1]");
  AWAIT(c, "APPROVED tok=1 proto=1", "members=[1.1,2.1]");

  a.cmd("state 1 hello n");
  AWAIT(a, "RC state 0");
  AWAIT(c, "NPHASE tok=1 proto=5", "state=hello");
  AWAIT(c, "APPROVED tok=1 proto=5", "current=hello");
  AWAIT(a, "APPROVED tok=1 proto=5", "current=hello");

  c.cmd("send 1 ping 1");
  AWAIT(a, "APPROVED tok=1 proto=6", "msg=ping");
  AWAIT(c, "APPROVED tok=1 proto=6", "msg=ping");

  // A proposal while another runs answers HA_GS_COLLIDE.
  a.cmd("autovote 1 off");
  // With a's automatic vote off, this proposal stays open until the explicit vote below. Waiting
  // for it at c first ensures that c's own proposal meets a running one.
  a.cmd("state 1 v2 n");
  AWAIT(c, "NPHASE tok=1 proto=5", "state=v2");
  c.cmd("state 1 v3 n");
  AWAIT(c, "RC state 16");
  a.cmd("vote 1 approve");
  AWAIT(a, "APPROVED tok=1 proto=5", "current=v2");
  // Both ends settle on v2, so the refused v3 did not replace the value that was being voted on.
  AWAIT(c, "APPROVED tok=1 proto=5", "current=v2");
  a.cmd("quit");
  AWAIT(a, "BYE");
  // The process that quit leaves the group as a failure.
  AWAIT(c, "APPROVED tok=1 proto=2", "members=[2.1]");
}

TEST(HaGsCorosync, HostMembershipDeltasAndFailureLeaveWhenANodeDies) {
  std::string why;
  if (!qel::testbed::available(&why)) GTEST_SKIP() << why;
  auto b = bed(3);
  ASSERT_TRUE(b) << "ring did not form";
  Probe s(*b, 1, "s"), a(*b, 2, "a"), c(*b, 3, "c");
  AWAIT(s, "SETUP rc=0");
  s.cmd("subscribe HostMembership");
  AWAIT(s, "SUB tok=1 type=8", "full=[1.0,2.0,3.0]");
  AWAIT(a, "SETUP rc=0");
  AWAIT(c, "SETUP rc=0");
  // Unlike the joins with "n" in the test above, these are approved without any vote command.
  a.cmd("join F 1");
  AWAIT(a, "APPROVED tok=1 proto=1", "members=[2.1]");
  // Sent only after a's join was approved, which fixes the order of the member list as [2.1,3.1].
  c.cmd("join F 1");
  AWAIT(c, "APPROVED tok=1 proto=1", "members=[2.1,3.1]");
  AWAIT(a, "APPROVED tok=1 proto=1", "members=[2.1,3.1]");

  auto t0 = steady_clock::now();
  b->killCorosync(3);
  AWAIT(a, "APPROVED tok=1 proto=2", "members=[2.1]", "changing=[3.1]");
  // Taken right after a's await, before the other probes are looked at. It includes up to one 20
  // ms polling pause and is printed, not checked; the bound is the await's 10 seconds.
  auto failed = duration_cast<milliseconds>(steady_clock::now() - t0).count();
  AWAIT(s, "SUB tok=1 type=4", "full=[1.0,2.0]", "changing=[3.0]");
  // The probe on node 3 outlives the Corosync killed under it and still has to report the loss
  // itself.
  AWAIT(c, "ANNOUNCE tok=1 summary=512");
  std::printf("failure leave seen %lld ms after the kill\n", static_cast<long long>(failed));
}

}  // namespace
