#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "CDaemon.h"
#include "CException.h"
#include "WorkspaceFiles.h"

using namespace kelvo_base;
namespace fs = std::filesystem;

namespace {

using Files = std::map<std::string, std::string>;  // name -> content

// A trace file as the trace library writes it, naming its writer.
std::string traceBy(int pid, const std::string& body) {
  return "#qz_tr pid=" + std::to_string(pid) + "\n" + body;
}

long sizeOf(const Files& f) {
  long n = 0;
  for (const auto& [name, content] : f) n += long(content.size());
  return n;
}

class Workspace : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/workspace.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    run_ = root_ + "/run";
    trace_ = root_ + "/trace";
    spool_ = root_ + "/spool";
    for (const std::string& d : {run_, trace_, spool_}) fs::create_directory(d);
  }
  void TearDown() override { fs::remove_all(root_); }

  static void put(const std::string& dir, const Files& files) {
    for (const auto& [name, content] : files) std::ofstream(dir + "/" + name) << content;
  }
  static Files read(const std::string& dir) {
    Files out;
    for (const auto& e : fs::directory_iterator(dir)) {
      std::ifstream in(e.path());
      std::stringstream ss;
      ss << in.rdbuf();
      out[e.path().filename().string()] = ss.str();
    }
    return out;
  }

  std::string root_, run_, trace_, spool_;
};

struct Case {
  const char* what;
  Files run, trace;
  // Allowance as the size of both directories plus this (the trace size is
  // added too, so 0 keeps everything).
  long allowanceOverUsed;
  bool spool;
  Files runAfter, traceAfter, spoolAfter;
};

Files generations(int from, int to, const char* base, const char* tag) {
  Files f;
  for (int g = from; g <= to; ++g) f[std::string(base) + "." + std::to_string(g)] = tag + std::to_string(g);
  return f;
}

Files merged(Files a, const Files& b) {
  a.insert(b.begin(), b.end());
  return a;
}

const std::string kTrace = traceBy(4711, "last run\n");

std::vector<Case> cases() {
  std::vector<Case> cs;
  cs.push_back({"first start", {}, {}, 0, false, {}, {}, {}});
  cs.push_back({"trace and core.4711",
                {{"core.4711", "crash"}, {"core.0", "c0"}},
                {{"trace", kTrace}, {"trace.0", "t0"}},
                0, false,
                {{"core.0", "crash"}, {"core.1", "c0"}},
                {{"trace.0", kTrace}, {"trace.1", "t0"}},
                {}});
  cs.push_back({"trace without core",
                {{"core.0", "c0"}},
                {{"trace", kTrace}, {"trace.0", "t0"}},
                0, false,
                {{"core.0", "c0"}},
                {{"trace", kTrace}, {"trace.0", "t0"}},
                {}});
  cs.push_back({"trace the library cannot read is not saved",
                {{"core", "crash"}},
                {{"trace", "no header\n"}},
                0, false,
                {{"core.0", "crash"}},
                {{"trace", "no header\n"}},
                {}});
  {
    // Generation N moved to N + 1; the oldest went.
    Files runAfter, traceAfter;
    for (int g = 0; g <= 30; ++g) {
      runAfter["core." + std::to_string(g + 1)] = "c" + std::to_string(g);
      traceAfter["trace." + std::to_string(g + 1)] = "t" + std::to_string(g);
    }
    runAfter["core.0"] = "crash";
    traceAfter["trace.0"] = kTrace;
    cs.push_back({"32 generations and a new core",
                  merged(generations(0, 31, "core", "c"), {{"core", "crash"}}),
                  merged(generations(0, 31, "trace", "t"), {{"trace", kTrace}}),
                  0, false, runAfter, traceAfter, {}});
  }
  cs.push_back({"trace.3 without core.3 goes first",
                {{"core.0", "c0"}, {"core.1", "c1"}},
                {{"trace", kTrace}, {"trace.0", "t0"}, {"trace.1", "t1"}, {"trace.3", std::string(100, '3')}},
                -100, false,
                {{"core.0", "c0"}, {"core.1", "c1"}},
                {{"trace", kTrace}, {"trace.0", "t0"}, {"trace.1", "t1"}},
                {}});
  cs.push_back({"spool files are no generation and stay",
                {{"core", "crash"}, {"core.0", "c0"}},
                {{"trace", kTrace}, {"trace.0", "t0"}, {"trace.2.sp", "spooled"}, {"trace.x.sp", "s"}},
                -1000000, false,
                {{"core.0", "crash"}},
                {{"trace.0", kTrace}, {"trace.2.sp", "spooled"}, {"trace.x.sp", "s"}},
                {}});
  {
    Files runBefore = merged(generations(0, 6, "core", "c"), {{"core.7", "crash"}});
    Files runAfter = {{"core.0", "crash"}};
    Files traceAfter = {{"trace.0", kTrace}};
    for (int g = 0; g <= 6; ++g) {
      runAfter["core." + std::to_string(g + 1)] = "c" + std::to_string(g);
      traceAfter["trace." + std::to_string(g + 1)] = "t" + std::to_string(g);
    }
    cs.push_back({"core.7 without trace.7 is the last run's core",
                  runBefore, merged(generations(0, 6, "trace", "t"), {{"trace", kTrace}}),
                  0, false, runAfter, traceAfter, {}});
  }
  cs.push_back({"gap: generation 4 becomes 2",
                {{"core.0", "c0"}, {"core.1", "c1"}, {"core.4", "c4"}},
                {{"trace.0", "t0"}, {"trace.1", "t1"}, {"trace.4", "t4"}},
                0, false,
                {{"core.0", "c0"}, {"core.1", "c1"}, {"core.2", "c4"}},
                {{"trace.0", "t0"}, {"trace.1", "t1"}, {"trace.2", "t4"}},
                {}});
  cs.push_back({"allowance below the trace size, no new core",
                {{"core.0", "c0"}, {"core.1", "c1"}},
                {{"trace", kTrace}, {"trace.0", "t0"}, {"trace.1", "t1"}, {"trace.2", "t2"}},
                -1000000, false,
                {{"core.0", "c0"}},
                {{"trace.0", "t0"}},
                {}});
  cs.push_back({"allowance below the trace size, a new core",
                {{"core.4711", "crash"}, {"core.0", "c0"}, {"core.1", "c1"}},
                {{"trace", kTrace}, {"trace.0", "t0"}, {"trace.1", "t1"}},
                -1000000, false,
                {{"core.0", "crash"}},
                {{"trace.0", kTrace}},
                {}});
  cs.push_back({"stray and foreign core files",
                {{"core.4711.12", "crash"}, {"core.999.1", "stray"}, {"coredump", "d"}, {"core.abc", "a"},
                 {"core.0", "c0"}},
                {{"trace", kTrace}, {"trace.0", "t0"}},
                0, false,
                {{"core.0", "crash"}, {"core.1", "c0"}, {"coredump", "d"}, {"core.abc", "a"}},
                {{"trace.0", kTrace}, {"trace.1", "t0"}},
                {}});
  cs.push_back({"spool directory takes the core files",
                {{"core.4711", "crash"}, {"core.0", "c0"}, {"core.5.1", "stray"}},
                {{"trace", kTrace}, {"trace.0", "t0"}},
                0, true,
                {},
                {{"trace.0", kTrace}, {"trace.1", "t0"}},
                {{"core.0.0.sp", "c0"}, {"core.4711.0.sp", "crash"}, {"core.5.1.0.sp", "stray"}}});
  return cs;
}

TEST_F(Workspace, GenerationsBeforeAndAfter) {
  const unsigned traceSize = 4096;
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.what);
    for (const std::string& d : {run_, trace_, spool_}) {
      fs::remove_all(d);
      fs::create_directory(d);
    }
    put(run_, c.run);
    put(trace_, c.trace);
    long allowance = sizeOf(c.run) + sizeOf(c.trace) + long(traceSize) + c.allowanceOverUsed;
    EXPECT_EQ(CDaemon::ManageWorkingSpace(run_.c_str(), trace_.c_str(), allowance, traceSize,
                                          c.spool ? spool_.c_str() : nullptr),
              0);
    EXPECT_EQ(read(run_), c.runAfter);
    EXPECT_EQ(read(trace_), c.traceAfter);
    EXPECT_EQ(read(spool_), c.spoolAfter);
  }
}

TEST_F(Workspace, MissingDirectoryThrowsAndChangesNothing) {
  Files run = {{"core", "crash"}, {"core.0", "c0"}};
  Files trace = {{"trace", kTrace}, {"trace.0", "t0"}, {"trace.5", "t5"}};
  put(run_, run);
  put(trace_, trace);
  const std::string missing = root_ + "/missing";
  try {
    CDaemon::ManageWorkingSpace(run_.c_str(), missing.c_str(), 0, 0, nullptr);
    FAIL();
  } catch (CBadOpenDir& e) {
    EXPECT_EQ(e.getErrorCode(), ENOENT);
  }
  EXPECT_THROW(CDaemon::ManageWorkingSpace(missing.c_str(), trace_.c_str(), 0, 0, nullptr),
               CBadOpenDir);
  EXPECT_EQ(read(run_), run);
  EXPECT_EQ(read(trace_), trace);
}

TEST_F(Workspace, RenameWithSequence) {
  put(trace_, {{"trace.1", "t1"}, {"trace.4", "t4"}, {"trace", "t"}});
  // A missing source leaves the destination as it is.
  EXPECT_EQ(renameFileWithSeq(trace_.c_str(), "trace", 0, 1), 0);
  // The base is the name up to its first ".".
  EXPECT_EQ(renameFileWithSeq(trace_.c_str(), "trace.4", -1, 2), 0);
  EXPECT_EQ(renameFileWithSeq(trace_.c_str(), "trace", -1, 0), 0);
  EXPECT_EQ(renameFileWithSeq(trace_.c_str(), "trace", 1, 1000), -1);
  EXPECT_EQ(renameFileWithSeq(trace_.c_str(), "trace", 1000, 1), -1);
  EXPECT_EQ(read(trace_), (Files{{"trace.0", "t"}, {"trace.1", "t1"}, {"trace.2", "t4"}}));
  // A taken destination is not replaced.
  EXPECT_EQ(renameFileWithSeq(trace_.c_str(), "trace", 0, 1), 0);
  EXPECT_EQ(read(trace_), (Files{{"trace.0", "t"}, {"trace.1", "t1"}, {"trace.2", "t4"}}));
  EXPECT_EQ(renameFileWithSeq(std::string(600, 'd').c_str(), "trace", 0, 1), 0);
}

TEST_F(Workspace, SpoolSendsTheNumberedCore) {
  put(run_, {{"core.3", "c3"}, {"core", "c"}});
  EXPECT_EQ(renameCoreFileWithSeq(run_.c_str(), "core", 3, 4, spool_.c_str()), 0);
  EXPECT_EQ(read(spool_), (Files{{"core.3.0.sp", "c3"}}));
  EXPECT_EQ(read(run_), (Files{{"core", "c"}}));
  deleteCoreFile(run_.c_str(), "core", nullptr);
  EXPECT_EQ(read(run_), Files{});
  copyToSpool(run_.c_str(), "core", nullptr);  // no spool directory: nothing
}

// Paths that do not fit in 512 bytes are not acted on.
TEST_F(Workspace, OverlongPathsAreLeftAlone) {
  std::string deep = run_;
  while (deep.size() < 490) {
    deep += "/" + std::string(20, 'd');
    fs::create_directory(deep);
  }
  const std::string name = "core." + std::string(30, '1');
  put(deep, {{name, "x"}, {"core.0", "c0"}});
  deleteFile(deep.c_str(), name.c_str());
  copyToSpool(deep.c_str(), name.c_str(), spool_.c_str());
  EXPECT_EQ(renameFileWithSeq(deep.c_str(), name.c_str(), -1, 5), -1);
  Files after = read(deep);
  EXPECT_EQ(after.count(name), 1u);
  EXPECT_EQ(read(spool_), Files{});
}

}  // namespace
