/*
 * Runs PubModule against small test plug-ins and checks which of their entries are reached, in
 * which order, and what a failure throws and logs. The plug-ins report back by calling
 * pub_test_note in this program, which appends to two global lists that the fixture empties before
 * a test. Comparing a whole list therefore also proves that no further entry ran. A last test,
 * without the fixture, reads the plug-in files themselves and checks which shared libraries they
 * ask for.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "PubData.h"
#include "PubError.h"
#include "PubModule.h"
#include "files.h"
#include "pub_test_host.h"
#include "temp_dir.h"
#include "publisher_trace.h"
#include "qz_qvdr.h"

namespace {
std::vector<std::string> gNotes;
std::vector<std::string> gReasons;  // reason texts of the published rows
}  // namespace

// C linkage and default visibility give the function a plain exported name, by which a library
// loaded at run time can find it. Hiding or renaming it would cut the plug-ins off from the lists.
extern "C" __attribute__((visibility("default"))) void pub_test_note(const char* what,
                                                                      const qel_evt_table_row_t* row) {
  gNotes.push_back(what);
  if (row != nullptr) {
    const char* r = qel_evt_getTableRowStrVal(const_cast<qel_evt_table_row_t*>(row), PUB_COL_REASON);
    // A row without a reason still adds an empty string, so gReasons keeps one item per reported
    // row.
    gReasons.push_back(r != nullptr ? r : "");
  }
}

namespace {

std::string plugin(const char* name) { return std::string(PUB_TEST_PLUGIN_DIR) + "/" + name; }

class PubPluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pubTestTraceOn();
    gNotes.clear();
    gReasons.clear();
    dir_ = tmp_.path;
    cfg_ = dir_ + "/pub.conf";
    // The test entry of the full plug-in looks for this key; MissingEntries overwrites the file to
    // make that check fail.
    qel::testsupport::writeFile(cfg_, "needed = yes\n");
    fc_test_set_log_file((dir_ + "/fc.log").c_str());
  }
  void TearDown() override {
    fc_test_set_log_file(nullptr);
  }
  void setUp(PubModule& m, const char* name, const std::string& lib) {
    m.setPublisherName(name);
    m.addParam("LIBRARYPATH", lib.c_str());
    m.addParam("CONFIGPATH", cfg_.c_str());
  }
  // The return code and details of what op throws; 0 when it does not.
  template <typename F>
  std::pair<int, std::string> thrown(F op) {
    try {
      op();
    } catch (const PubError& e) {
      return {e.getRetCodeReason(), e.getDetails()};
    }
    return {0, ""};
  }
  std::string log() { return qel::testsupport::readFile(dir_ + "/fc.log"); }
  qel::testsupport::TempDir tmp_{"pubtest"};
  std::string dir_, cfg_;
  PubTraceCapture capture_;
};

TEST_F(PubPluginTest, LifeCycleOfAFullPlugin) {
  PubModule m;
  setUp(m, "P1", plugin("libpubtestfull.so"));
  m.testDLL();
  EXPECT_FALSE(m.isEnabled());
  EXPECT_TRUE(capture_.has("PubModule::testDLL() pub_plugin_test Publisher: 'P1' returned rc: 0"));
  EXPECT_TRUE(capture_.has("test plugin init") == false);
  m.initDLL();
  EXPECT_TRUE(m.isEnabled());
  EXPECT_EQ(m.getPublisher(), &m);
  m.initDLL();  // enabled: nothing happens
  qel_evt_table_row_t* row = PubData::createDVSTableRow(PUB_ROW_COLUMNS);
  m.publish(row);
  m.testDLL();  // enabled: nothing happens
  m.destroyDLL();
  EXPECT_FALSE(m.isEnabled());
  EXPECT_EQ(m.getPublisher(), nullptr);
  m.publish(row);  // disabled: only traced
  PubData::deleteDVSTableRow(row);
  // One note per entry shows that the second initDLL, the testDLL on an enabled module and the
  // publish after destroyDLL did not reach the plug-in. No CLUSTER_NAME is set, so destroyDLL sent
  // no event of its own.
  EXPECT_EQ(gNotes, (std::vector<std::string>{"test", "init", "publish", "destroy"}));
  // The plug-in's trace reached the host's component.
  EXPECT_TRUE(capture_.has("Publisher: test plugin init"));
}

TEST_F(PubPluginTest, ClosingEventPrecedesTheDestroyEntry) {
  PubModule m;
  setUp(m, "P1", plugin("libpubtestfull.so"));
  // With this parameter set, destroyDLL first publishes a stop event, while the plug-in can still
  // take it, and only then calls the destroy entry.
  m.addParam("CLUSTER_NAME", "dom1");
  m.initDLL();
  m.destroyDLL();
  EXPECT_EQ(gNotes, (std::vector<std::string>{"init", "publish", "destroy"}));
  EXPECT_EQ(gReasons, (std::vector<std::string>{"[StoppedAutomationManager,AutomationDisabled]"}));
}

TEST_F(PubPluginTest, FailedClosingEventStillDestroysDisablesAndUnloads) {
  PubModule m;
  setUp(m, "P1", plugin("libpubtestfull.so"));
  m.addParam("CLUSTER_NAME", "dom1");
  m.addParam("FAIL_PUBLISH", "1");
  m.initDLL();
  // The failure of the closing event is thrown only after the clean-up: the notes still end in
  // destroy and the module is disabled, so a caller that catches the error may use the module
  // again.
  auto [rc, details] = thrown([&] { m.destroyDLL(); });
  EXPECT_EQ(rc, 131);
  EXPECT_EQ(details, "Publisher: 'P1' failed.");
  EXPECT_EQ(gNotes, (std::vector<std::string>{"init", "publish", "destroy"}));
  EXPECT_FALSE(m.isEnabled());
  EXPECT_NE(log().find("2621-503"), std::string::npos);
  // Unloaded: a new init loads the library again and works.
  m.setParam("FAIL_PUBLISH", "");
  m.initDLL();
  EXPECT_TRUE(m.isEnabled());
  EXPECT_THROW(m.destroyDLL(), PubError);  // still failing its closing event
  EXPECT_FALSE(m.isEnabled());
}

TEST_F(PubPluginTest, ParameterAndLoadingFailures) {
  // The third case has neither a library nor a configuration file at the given paths and yields
  // 127 for the latter, so the configuration file is checked before the library is loaded. In the
  // last case the library loads but its init entry fails.
  struct Case {
    const char* name;
    std::string lib;
    std::string cfg;  // "-" for none
    int rc;
    std::string details;
    const char* logged;
  } cases[] = {
      {"P1", plugin("libpubtestfull.so"), "-", 128, "Parameter: ConfigPath= not found in config file.", "2621-500"},
      {"P1", "", cfg_, 128, "Parameter: LibraryPath= not found in config file.", "2621-500"},
      {"P1", "/nonexistent/lib.so", dir_ + "/missing.conf", 127, "Can't open file: " + dir_ + "/missing.conf",
       "2621-504"},
      {"P1", dir_ + "/nolib.so", cfg_, 131, "DLL not initialized.", "2621-502"},
      {"P1", plugin("libpubtestinitfails.so"), cfg_, 131, "Publisher: 'P1' could not be initialized.", "2621-503"},
  };
  for (const Case& c : cases) {
    PubModule m;
    m.setPublisherName(c.name);
    if (!c.lib.empty()) m.addParam("LIBRARYPATH", c.lib.c_str());
    if (c.cfg != "-") m.addParam("CONFIGPATH", c.cfg.c_str());
    auto [rc, details] = thrown([&] { m.initDLL(); });
    EXPECT_EQ(rc, c.rc) << c.lib;
    EXPECT_EQ(details, c.details);
    EXPECT_FALSE(m.isEnabled());
    EXPECT_NE(log().find(c.logged), std::string::npos) << c.logged;
    // Must be harmless on a module that was never enabled; a throw here would end the test.
    m.destroyDLL();
  }
  // "RMC" needs no configuration file.
  PubModule rmc;
  rmc.setPublisherName("RMC");
  rmc.addParam("LIBRARYPATH", plugin("libpubtestfull.so").c_str());
  rmc.initDLL();
  EXPECT_TRUE(rmc.isEnabled());
  rmc.destroyDLL();
}

TEST_F(PubPluginTest, MissingEntries) {
  PubModule noTest;
  setUp(noTest, "P2", plugin("libpubtestnotest.so"));
  noTest.testDLL();  // passes without the entry
  EXPECT_TRUE(gNotes.empty());
  noTest.destroyDLL();

  PubModule noPublish;
  setUp(noPublish, "P3", plugin("libpubtestnopub.so"));
  // A library without a publish entry still initializes; the gap shows only when a row is
  // published, as 131.
  noPublish.initDLL();
  qel_evt_table_row_t* row = PubData::createDVSTableRow(PUB_ROW_COLUMNS);
  auto [rc, details] = thrown([&] { noPublish.publish(row); });
  EXPECT_EQ(rc, 131);
  EXPECT_EQ(details, "Function not found in DLL.");
  PubData::deleteDVSTableRow(row);
  noPublish.destroyDLL();
  EXPECT_FALSE(noPublish.isEnabled());

  // A test entry that finds its key missing throws 126 through testDLL.
  qel::testsupport::writeFile(cfg_, "other = 1\n");
  PubModule full;
  setUp(full, "P4", plugin("libpubtestfull.so"));
  auto [rc2, details2] = thrown([&] { full.testDLL(); });
  EXPECT_EQ(rc2, 126);
  EXPECT_EQ(details2, "parameter missing");
  full.destroyDLL();
}

}  // namespace

namespace {

// The libraries a plug-in names: its (NEEDED) entries.
std::vector<std::string> neededLibraries(const std::string& path) {
  std::vector<std::string> out;
  FILE* p = popen(("readelf -d " + path).c_str(), "r");
  if (p == nullptr) return out;
  char line[512];
  while (fgets(line, sizeof line, p) != nullptr) {
    std::string l = line;
    if (l.find("(NEEDED)") == std::string::npos) continue;
    // The name stands in brackets: a line ending in [libc.so.6] yields libc.so.6. If readelf
    // cannot run, the list stays empty, which the caller counts as a failure.
    size_t a = l.find('['), b = l.find(']');
    if (a != std::string::npos && b != std::string::npos) out.push_back(l.substr(a + 1, b - a - 1));
  }
  pclose(p);
  return out;
}

TEST(PubPluginLinkTest, PluginsNameOnlyTheRuntimeLibraries) {
  std::vector<std::string> plugins = {plugin("libpubtestfull.so")};
#ifdef PUB_PLUGIN_JDBC
  for (const char* p : {PUB_PLUGIN_JDBC, PUB_PLUGIN_LUMQ, PUB_PLUGIN_WYX}) plugins.push_back(p);
#endif
  for (const std::string& p : plugins) {
    std::vector<std::string> needed = neededLibraries(p);
    EXPECT_FALSE(needed.empty()) << p;
    for (const std::string& n : needed) {
      // rfind with position 0 tests for a prefix, so libc.so.6 passes whatever its version suffix.
      // The sanitizer libraries are let through so that an instrumented build passes too.
      bool runtime = n.rfind("libstdc++.so", 0) == 0 || n.rfind("libm.so", 0) == 0 || n.rfind("libc.so", 0) == 0 ||
                     n.rfind("libgcc_s.so", 0) == 0;
      bool sanitizer = n.rfind("libasan.so", 0) == 0 || n.rfind("libubsan.so", 0) == 0;
      EXPECT_TRUE(runtime || sanitizer) << p << " names " << n;
    }
  }
}

}  // namespace
