/*
 * Checks the library's diagnostic output: which trace level lets a line through, where the line
 * goes, and what the state dumps print. The fixture installs capture() as the debug routine, so
 * lines normally collect in g_lines; individual tests redirect them to stderr, a debug file or the
 * trace component. Level, routine and switches are process-wide, so they are put back after a
 * test.
 */
#include "qzrm_debug.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "qz_tr.h"
#include "qzrm_cb.h"

namespace {

std::string g_lines;
// Text beyond 511 characters is cut here, so one call must stay shorter to be compared in full.
void capture(const char* format, va_list args) {
  char buf[512];
  vsnprintf(buf, sizeof buf, format, args);
  g_lines += buf;
}

std::string readAll(FILE* f) {
  // Flushing first brings buffered lines into the file before it is read from the start.
  fflush(f);
  rewind(f);
  std::string s;
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  return s;
}

class PrmDebug : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("PRM_DBGLVL");
    // With -1 the next debug line reads PRM_DBGLVL, so a value in the caller's environment must be
    // removed first.
    prm_trace_level = -1;
    g_lines.clear();
    PrmSetDebugRoutine(capture);
    PrmStopDebug();
    PrmInitData();
  }
  void TearDown() override {
    PrmSetDebugRoutine(nullptr);
    PrmStopDebug();
    PrmUseTrace(0);
    unsetenv("PRM_DBGLVL");
    prm_trace_level = -1;
    PrmClusterMode = 0;
    PrmInitData();
  }
};

TEST_F(PrmDebug, LevelFromEnvironment) {
  prm_dbgf(1, "one\n");
  prm_dbgf(0, "zero\n");
  EXPECT_EQ(g_lines, "zero\n");
  EXPECT_EQ(prm_trace_level, 0);
  setenv("PRM_DBGLVL", "2", 1);
  // The level was settled as 0 by the first line, so the changed variable has no effect until
  // PrmTraceOn(-1).
  prm_dbgf(2, "not read again\n");
  EXPECT_EQ(g_lines, "zero\n");
  PrmTraceOn(-1);
  testing::internal::CaptureStderr();
  prm_dbgf(2, "two\n");
  prm_dbgf(3, "three\n");
  // The notice appears with the first line after the reset and goes to stderr, not to the debug
  // routine.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "PRM enables debugging with level=2.\n");
  EXPECT_EQ(g_lines, "zero\ntwo\n");
  PrmTraceOff();
  prm_dbgf(1, "off\n");
  EXPECT_EQ(g_lines, "zero\ntwo\n");
  PrmTraceOn(-5);
  // A level below -1 becomes 0, as does text that is not a number further down.
  EXPECT_EQ(prm_trace_level, 0);
  setenv("PRM_DBGLVL", "junk", 1);
  PrmTraceOn(-1);
  prm_dbgf(1, "junk\n");
  EXPECT_EQ(prm_trace_level, 0);
}

TEST_F(PrmDebug, DefaultLineIsTimeStamped) {
  PrmSetDebugRoutine(nullptr);
  testing::internal::CaptureStderr();
  prm_dbgf(0, "value %d\n", 7);
  std::string out = testing::internal::GetCapturedStderr();
  // "MM/DD hh:mm:ss, N us PRM: value 7\n"
  ASSERT_GT(out.size(), 20u);
  EXPECT_EQ(out[2], '/');
  EXPECT_EQ(out[5], ' ');
  EXPECT_NE(out.find(" us PRM: value 7\n"), std::string::npos) << out;
}

TEST_F(PrmDebug, DebugFileTakesIcmpLinesAtAnyLevel) {
  FILE* f = tmpfile();
  pr_icmp("icmp before\n");
  EXPECT_EQ(g_lines, "");
  PrmStartDebug(f);
  EXPECT_TRUE(PrmPrtDbg && PrmPrtTime && PrmPrtIcmp);
  EXPECT_FALSE(PrmPrtXmit);
  pr_icmp("icmp %d\n", 1);
  pr_time("time\n");
  pr_xmit("xmit\n");
  EXPECT_EQ(readAll(f), "icmp 1\ntime\n");
  PrmStopDebug();
  EXPECT_EQ(PrmPrtFile, nullptr);
  PrmTraceOn(3);
  // PrmTraceOn can write a line of its own, as StateDumps shows, so the buffer is emptied after
  // it.
  g_lines.clear();
  pr_icmp("i\n");
  pr_time("t\n");
  pr_xmit("x\n");
  EXPECT_EQ(g_lines, "i\nt\n");
  fclose(f);
}

TEST_F(PrmDebug, TraceRecordsOfComponent) {
  struct Seen {
    std::vector<std::string> texts;
  } seen;
  // The hook takes a plain function, so the lambda captures nothing and gets its collector through
  // the user pointer.
  tr_test_set_record_hook(
      [](const tr_test_record_t* r, void* u) {
        if (std::string(r->component) == "_PRM") static_cast<Seen*>(u)->texts.push_back(r->text);
      },
      &seen);
  PrmUseTrace(1);
  EXPECT_TRUE(tr_test_is_registered("_PRM"));
  prm_dbgf(0, "traced %s\n", "line");
  // The hook is removed before the fatal assertion, which could leave the test while the hook
  // still pointed at a local.
  tr_test_set_record_hook(nullptr, nullptr);
  EXPECT_EQ(g_lines, "");
  ASSERT_EQ(seen.texts.size(), 1u);
  EXPECT_NE(seen.texts[0].find("traced line"), std::string::npos);
}

TEST_F(PrmDebug, StateDumps) {
  EXPECT_EQ(PrmDumpState(3), -1);
  EXPECT_EQ(PrmErrno, EINVAL);
  PrmClusterMode = PRM_CLUSTER_MODE;
  PrmNodeCB_t* cb = PrmGetNodeCB(3);
  cb->State = InSync;
  cb->SndNxt = 12;
  cb->Count[PRM_COUNT_SENT] = 5;
  cb->BadSeqCnt = 2;
  cb->IPSrcRtLen = 8;
  ASSERT_EQ(PrmDumpState(3), 0);
  EXPECT_NE(g_lines.find("State variables for Node 3:\n"), std::string::npos);
  EXPECT_NE(g_lines.find("... IPSrcRtLen  = 8\n"), std::string::npos);
  // The bad sequence count of 2 set above must show up as "seq 2".
  EXPECT_NE(g_lines.find("+++ Error counts = state 0 seq 2 conn 0 data 0 dataack 0 sync 0 synack 0\n"),
            std::string::npos);
  EXPECT_NE(g_lines.find("+++ SecRecvFailed = 0\n"), std::string::npos);

  g_lines.clear();
  // Builds a message in flight by hand: stored in the window's slot, counted once, its node on the
  // work queue.
  PrmMsg_t* m = PrmAllocMsg();
  m->ApplHandle = 0x2a;
  m->UseCnt = 1;
  *cb->PrmSendWindow.PrmMsg = m;
  cb->PrmSendWindow.Count = 1;
  cb->PrmSendWindow.Retries = 2;
  PrmPutNodeOnWorkQ(cb, &PrmWorkQ);
  PrmDumpAllState(0);
  EXPECT_EQ(g_lines,
            "Destination node 3, 1 queued, retried 2, timedout 0, next retry in 0 sec, 0 usecs\n"
            "  AppHandle=0x2a ApiUsed=0 UseCnt=1 HostDown=0 Purged=0 MsgTypeMask=0x0\n"
            "Total number of active nodes=1, number of nodes on work queue=1\n"
            "\tsendmsg() calls=0\terrors=0\tbytes=0\n"
            "\trecvmsg() calls=0\terrors=0\tbytes=0\n"
            "\tretried SYN=0\tretried DATA=0\n");
  g_lines.clear();
  PrmTraceOn(2);
  // The count of 1 is the use count of the message made above.
  EXPECT_EQ(g_lines, "PrmMessages count=1\n");
  // The block leaves the global queue before TearDown resets the tables.
  PrmRemoveNodeFromWorkQ(cb);
}

}  // namespace
