// Command lines and environment lists of child commands, and the locale
// settings read from the system language files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "files.h"
#include "CCommand.h"
#include "CCommandInt.h"

namespace kelvo_base {
struct CCommandAccess {
  static CCommandInt& data(CCommand& c) { return *c.pItsData; }
  static void parse(CCommand& c, char* line, char** prog, char*** args) {
    c.parseCmdLine(line, prog, args);
  }
  static void add(CCommand& c, const char* name, const char* value, int replace, int copy) {
    c.addToEnvList(const_cast<char*>(name), const_cast<char*>(value), replace, copy);
  }
  static void load(CCommand& c) { c.loadEnvFromFile(nullptr); }
};
}  // namespace kelvo_base

using namespace kelvo_base;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> envList(CCommand& c) {
  std::vector<std::string> out;
  char** list = CCommandAccess::data(c).pItsEnvList;
  for (int i = 0; list != nullptr && list[i] != nullptr; ++i) out.push_back(list[i]);
  return out;
}

TEST(CCommandEnv, CommandLines) {
  struct Case {
    const char* line;
    const char* program;  // null: no program
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"a \"b c\" 'd e'", "a", {"a", "b c", "d e"}},
      {"x\"y z\"w", "xy zw", {"xy zw"}},
      {"say \"a\\\"b\" c", "say", {"say", "a\\\"b", "c"}},
      {"say 'a\\\"b'", "say", {"say", "a\\\"b"}},
      {"say a\\ b", "say", {"say", "a\\", "b"}},
      {"/usr/bin/ls -l", "/usr/bin/ls", {"ls", "-l"}},
      {"/usr/bin/", "/usr/bin/", {""}},
      {"  \t ls \n  -l\t ", "ls", {"ls", "-l"}},
      {"echo '' x \"\"", "echo", {"echo", "", "x", ""}},
      {"echo \"\"''", "echo", {"echo", ""}},
      {"echo \"runs to the end", "echo", {"echo", "runs to the end"}},
      {"echo 'it''s'", "echo", {"echo", "its"}},
      {"   \t\n", nullptr, {}},
      {"", nullptr, {}},
  };
  CCommand c(64);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.line);
    std::string line = k.line;
    char* prog = reinterpret_cast<char*>(1);
    char** args = nullptr;
    CCommandAccess::parse(c, line.data(), &prog, &args);
    ASSERT_NE(args, nullptr);
    if (k.program == nullptr) {
      EXPECT_EQ(prog, nullptr);
    } else {
      ASSERT_NE(prog, nullptr);
      EXPECT_STREQ(prog, k.program);
    }
    std::vector<std::string> got;
    for (char** a = args; *a != nullptr; ++a) got.push_back(*a);
    EXPECT_EQ(got, k.args);
    // Each argument is a string of its own.
    for (size_t i = 1; i < got.size(); ++i) EXPECT_NE(args[i], args[i - 1]);
    EXPECT_EQ(line, k.line);  // the command line is not changed
    free(args);
  }
}

TEST(CCommandEnv, EntriesReplaceAndGrow) {
  CCommand c(64);
  CCommandInt& d = CCommandAccess::data(c);
  CCommandAccess::add(c, "A", "1", 0, 1);
  CCommandAccess::add(c, "B=2", "ignored", 0, 1);
  CCommandAccess::add(c, "C", nullptr, 0, 1);
  EXPECT_EQ(d.itsNumEnvList, 20);
  EXPECT_EQ(envList(c), (std::vector<std::string>{"A=1", "B=2", "C="}));
  CCommandAccess::add(c, "A", "kept?", 0, 1);  // without replacement
  CCommandAccess::add(c, "B", "3", 1, 1);
  CCommandAccess::add(c, "AB", "4", 1, 1);  // a longer name is another entry
  EXPECT_EQ(envList(c), (std::vector<std::string>{"A=1", "B=3", "C=", "AB=4"}));

  // A caller's string is held as it is.
  static char caller[] = "C=caller";
  CCommandAccess::add(c, caller, nullptr, 1, 0);
  EXPECT_EQ(d.pItsEnvList[2], caller);

  for (int i = 4; i < 19; ++i) CCommandAccess::add(c, ("V" + std::to_string(i)).c_str(), "x", 1, 1);
  EXPECT_EQ(envList(c).size(), 19u);
  EXPECT_EQ(d.itsNumEnvList, 20);
  CCommandAccess::add(c, "V19", "x", 1, 1);  // the 20th entry
  EXPECT_EQ(d.itsNumEnvList, 40);
  ASSERT_EQ(envList(c).size(), 20u);
  EXPECT_EQ(d.pItsEnvList[20], nullptr);
  EXPECT_EQ(envList(c)[19], "V19=x");
  EXPECT_STREQ(d.pItsEnvList[2], "C=caller");
}

// A tree of language files under a temporary root.
class CCommandLanguageFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qz_lang_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    gCCommandLanguageRoot = root_;
  }
  void TearDown() override {
    gCCommandLanguageRoot.clear();
    fs::remove_all(root_);
  }
  void write(const std::string& rel, const std::string& text) {
    fs::path p = fs::path(root_) / rel.substr(1);
    fs::create_directories(p.parent_path());
    qel::testsupport::writeFile(p, text);
  }
  std::string root_;
};

TEST_F(CCommandLanguageFiles, RulesOfEachFile) {
  const std::string longValue(300, 'x');
  struct Case {
    const char* name;
    std::map<std::string, std::string> files;
    unsigned uid;
    std::vector<std::string> expected;
  };
  const std::string suse = "/etc/SuSE-release";
  const std::string lang = "/etc/sysconfig/language";
  const Case cases[] = {
      {"redhat",
       {{"/etc/redhat-release", "x\n"},
        {"/etc/sysconfig/i18n",
         "LANG=\"en_US.UTF-8\"\nPATH=/opt/bin\n# LC_ALL=C\nLC_TIME='C'\nSYSFONT=latarcyrheb\n"}},
       1000,
       {"LANG=en_US.UTF-8", "LC_TIME=C"}},
      {"default init preferred over environment",
       {{"/etc/default/init", "LC_ALL=de_DE\nTZ=UTC\n"}, {"/etc/environment", "LANG=C\n"}},
       1000,
       {"LC_ALL=de_DE"}},
      {"environment",
       {{"/etc/environment",
         "PATH=\"/usr/local/bin:/usr/bin\"\nLANG='C.UTF-8'\nLC_MESSAGES=C@lft\nnoequals\n"
         "#LC_ALL=C\nLANG=\"en_GB.UTF-8\"\n"}},
       1000,
       {"PATH=\"/usr/local/bin:/usr/bin\"", "LANG=en_GB.UTF-8"}},
      {"a long line arrives in pieces",
       {{"/etc/environment", "A=" + longValue + "\nB=1\n"}},
       1000,
       {"A=" + longValue.substr(0, 253), "B=1"}},
      {"suse user",
       {{suse, ""}, {lang, "RC_LANG=\"de_DE.UTF-8\"\nROOT_USES_LANG=\"ctype\"\nRC_LC_TIME=C\nX=1\n"}},
       1000,
       {"LANG=de_DE.UTF-8", "LC_TIME=C"}},
      {"suse root ctype",
       {{suse, ""}, {lang, "RC_LANG=\"de_DE.UTF-8\"\nROOT_USES_LANG=\"ctype\"\n"}},
       0,
       {"LC_CTYPE=de_DE.UTF-8"}},
      {"suse root yes",
       {{suse, ""}, {lang, "RC_LANG=\"de_DE.UTF-8\"\nROOT_USES_LANG=\" yes\"\n"}},
       0,
       {"LANG=de_DE.UTF-8"}},
      {"suse root no",
       {{suse, ""}, {lang, "RC_LANG=\"de_DE.UTF-8\"\nROOT_USES_LANG=\"no\"\n"}},
       0,
       {}},
      {"suse root own character type",
       {{suse, ""},
        {lang, "RC_LANG=de_DE.UTF-8\nRC_LC_CTYPE=fr_FR.UTF-8\nROOT_USES_LANG=ctype\n"}},
       0,
       {"LC_CTYPE=fr_FR.UTF-8"}},
      {"suse without its language file", {{suse, ""}, {"/etc/environment", "LANG=C\n"}}, 1000, {}},
      {"no file", {}, 1000, {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    fs::remove_all(root_);
    fs::create_directories(root_);
    for (const auto& [path, text] : k.files) write(path, text);
    CCommand c(64);
    CCommandAccess::data(c).itsUserInfo.pw_uid = k.uid;
    CCommandAccess::load(c);
    EXPECT_EQ(envList(c), k.expected);
  }
}

TEST_F(CCommandLanguageFiles, SuperUserKeepsWhatTheListHeld) {
  write("/etc/SuSE-release", "");
  write("/etc/sysconfig/language", "RC_LANG=de_DE.UTF-8\nROOT_USES_LANG=no\n");
  CCommand c(64);
  CCommandAccess::data(c).itsUserInfo.pw_uid = 0;
  CCommandAccess::add(c, "KEEP", "1", 1, 1);
  CCommandAccess::load(c);
  EXPECT_EQ(envList(c), (std::vector<std::string>{"KEEP=1", "LANG=de_DE.UTF-8"}));
}

}  // namespace
