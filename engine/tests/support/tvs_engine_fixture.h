// A fixture for tests that drive one engine object with TVS policy text:
// the encoder turns the statements into one work item, the engine runs it,
// and the problems it traced are kept. The work-item history file goes to a
// temporary directory of the test suite, never the current directory.
#pragma once

#include <gtest/gtest.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <string>
#include <vector>

#include "decoder/qel_stream.h"
#include "encoder/qel_enc.h"
#include "encoder/qel_encoder.h"
#include "encoder/qel_encpool.h"
#include "interface/qel_zandu.h"
#include "structure/QelStructure.h"
#include "support/traced_problems.h"
#include "vorla_host.h"

class TvsEngineTest : public ::testing::Test {
 protected:
  typedef std::vector<std::string> Lines;

  static void SetUpTestSuite() {
    ASSERT_EQ(qel_init(), 0);
    std::string tmpl = (std::filesystem::temp_directory_path() / "qeltvsXXXXXX").string();
    ASSERT_NE(nullptr, mkdtemp(tmpl.data()));
    dir() = tmpl;
  }
  static void TearDownTestSuite() {
    std::filesystem::remove_all(dir());
    qel_destroy();
  }
  static std::string& dir() {
    static std::string s;
    return s;
  }
  void SetUp() override {
    e = new_Qel_ZANDU();
    QelStructure::current->setHistoryFileDirectory(dir().c_str());
    h = qel_createTraceHandler(nullptr, nullptr, 0, 0);
  }
  void TearDown() override {
    qel_deleteTraceHandler(h);
    delete_Qel_ZANDU(e);
  }

  // Encodes the statements as one work item and runs it; its return code.
  // The problems it traced are in `problems`.
  Qel_Int tvs(const std::string& statements) {
    std::string text = "workitem 'w' " + statements + " END";
    CompleteStream* cs = qel_new_instruction_stream(nullptr, h);
    InputStream* is = qel_allocateStreamFromBuffer(text.data(), static_cast<int32_t>(text.size()));
    testing::internal::CaptureStdout();
    int r = qel_encodeBuffer(cs, is, 1, " ");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(1, r) << out;
    std::vector<uint32_t> words(qel::written(cs->os) / 4 + 1);
    memcpy(words.data(), cs->os->start, qel::written(cs->os));
    uint32_t n = static_cast<uint32_t>(qel::written(cs->os));
    qel_deleteStream(is);
    qel_deleteCStream(cs);
    char* rsp = nullptr;
    uint32_t len = 0;
    qel_host_trace_clear();
    Qel_Int rc = QELinsExecuteWorkitem(e, words.data(), n, &rsp, &len);
    delete[] rsp;
    problems = tracedProblems();
    return rc;
  }

  Lines problems;
  Qel_ZANDU* e = nullptr;
  qel_trace_handler* h = nullptr;
};
