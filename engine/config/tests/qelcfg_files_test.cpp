// The files of a configuration set: location grammar, map lookup, member
// names and part files, each error with its reason and details.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "support/qelcfg_env.h"

namespace {

// Drives the manager's static file functions directly, without an engine or a work item. A
// location is first split into a prefix and a map name, the map then yields the set file's name
// for an id, and part files are read by full path. Failures arrive as a thrown ConfigReadError, so
// the tests put ADD_FAILURE behind a call that has to throw and compare reason and details in the
// catch block. ConfigDir supplies the directory in which the files are written.
typedef QelConfig::Manager Manager;
using Error = Manager::ConfigReadError;
using namespace QelDataVector;
using cfgtest::ConfigDir;

std::string s(const IString& str) { return str.empty() ? std::string() : std::string(str.c_str()); }

// A location and what it splits into: the prefix that member names are appended to, and the
// complete name of the map.
struct LocationCase {
  const char* szLocation;
  const char* szPDS;
  const char* szMAP;
};

TEST(ConfigLocation, PrefixAndMapName) {
  // A member in parentheses names the map; without one the default map name is appended. For 'A.B'
  // the closing quote is taken off the prefix and put back behind the map name, giving
  // 'A.BQJRBNDMP'.
  const LocationCase cases[] = {
      {"  'A.B(MAPX)'  ", "'A.B(", "'A.B(MAPX)'"},
      {"A.B(X)", "A.B(", "A.B(X)"},
      {"cfg/", "cfg/", "cfg/QJRBNDMP"},
      {"\t'A.B' ", "'A.B", "'A.BQJRBNDMP'"},
  };
  for (const LocationCase& c : cases) {
    IString pds, map;
    Manager::parseConfigLocation(pds, map, c.szLocation);
    EXPECT_EQ(s(pds), c.szPDS) << c.szLocation;
    EXPECT_EQ(s(map), c.szMAP) << c.szLocation;
  }
}

TEST(ConfigLocation, InvalidLocationsCarryTheLocationAsPassed) {
  // Locations stay under the configured directory: no absolute path, no "..".
  for (const char* szLocation : {"A.B()", "A.B(", "'A.B", "   ", "'", "'A(B)'x", "A)B(C", "/cfg/", "'/etc/(MAP)'",
                                 "../cfg/", "a/../../b/"}) {
    IString pds, map;
    try {
      Manager::parseConfigLocation(pds, map, szLocation);
      ADD_FAILURE() << "accepted " << szLocation;
    } catch (const Error& e) {
      EXPECT_EQ(e.getRetCodeReason(), rsnInvalidConfigLocation) << szLocation;
      // The details repeat the argument untrimmed: for three blanks they are three blanks.
      EXPECT_EQ(s(e.getDetails()), szLocation);
    }
  }
}

TEST(ConfigMemberName, MembersFollowTheRuleAndStayInsideTheLocation) {
  // The prefix decides what closes the name: an open parenthesis gets its partner, and a leading
  // quote gets one at the end as well.
  EXPECT_EQ(s(Manager::memberName("'A.B(", "SETX")), "'A.B(SETX)'");
  EXPECT_EQ(s(Manager::memberName("A.B(", "S")), "A.B(S)");
  EXPECT_EQ(s(Manager::memberName("/cfg/", "P1")), "/cfg/P1");
  // Two dots inside a longer name are no step upwards, so this one passes while ".." alone is
  // refused below.
  EXPECT_EQ(s(Manager::memberName("/cfg/", "a..b")), "/cfg/a..b");
  for (const char* szMember : {"../P1", "..", "sub/P1", "/etc/passwd"}) {
    try {
      Manager::memberName("/cfg/", szMember);
      ADD_FAILURE() << "accepted " << szMember;
    } catch (const Error& e) {
      EXPECT_EQ(e.getRetCodeReason(), rsnConfigPartIsNotValid);
      EXPECT_EQ(s(e.getDetails()), std::string("/cfg/") + szMember);
    }
  }
}

class ConfigMapTest : public ::testing::Test {
 protected:
  // The set file's name, or the error.
  std::string lookup(const char* szId, const std::string& map, RetCodeReason* pReason = nullptr,
                     std::string* pDetails = nullptr) {
    // The map is written anew on each call, so one test can look up ids in several maps. The out
    // parameters are set on an error alone and otherwise keep their earlier values.
    dir.write("QJRBNDMP", map);
    IString pds, mapName, set;
    Manager::parseConfigLocation(pds, mapName, dir.location().c_str());
    try {
      Manager::getConfigSet(szId, set, pds, mapName);
      return s(set);
    } catch (const Error& e) {
      if (pReason != nullptr) *pReason = e.getRetCodeReason();
      if (pDetails != nullptr) *pDetails = s(e.getDetails());
      return "error";
    }
  }
  std::string mapName() const { return dir.location() + "QJRBNDMP"; }
  ConfigDir dir;
};

TEST_F(ConfigMapTest, IdMatchesWithoutCaseAndSurroundingBlanks) {
  // The comment line contains CFG1 but is skipped, indented or not. Of the two cfg1 lines the
  // first wins: its third word is the member, taken in its own case, and the words after it are
  // ignored.
  const std::string map = "* comment CFG1 x NOTME\n\n   * indented comment\ncfg0 x SET0\ncfg1\tx SetA more words\ncfg1 x SETB\n";
  EXPECT_EQ(lookup("  CFG1 ", map), dir.location() + "SetA");
  EXPECT_EQ(lookup("cfg0", map), dir.location() + "SET0");
}

TEST_F(ConfigMapTest, Errors) {
  RetCodeReason reason{};
  std::string details;
  EXPECT_EQ(lookup(" nope ", "cfg1 x S\n", &reason, &details), "error");
  EXPECT_EQ(reason, rsnConfigIdNotFound);
  // The id is reported with its blanks although the search ignores them, hence two spaces after
  // the colon.
  EXPECT_EQ(details, mapName() + ":  nope ");

  EXPECT_EQ(lookup("CFG1", "cfg1 x\ncfg1 x SETB\n", &reason, &details), "error");
  EXPECT_EQ(reason, rsnConfigMapIsNotValid) << "the first matching line wins, even without its member";
  EXPECT_EQ(details, mapName());

  // A line longer than one read is refused whole, not read as two lines.
  EXPECT_EQ(lookup("CFG1", "cfg2 x " + std::string(300, 'L') + " cfg1 x TAIL\ncfg1 x SETB\n", &reason, &details),
            "error");
  // Had the long line been skipped or split, the cfg1 line after it would have matched and given
  // SETB.
  EXPECT_EQ(reason, rsnConfigMapIsNotValid);

  // The member name from the map passes the same check as a part's name, so the reason is the one
  // for parts.
  EXPECT_EQ(lookup("CFG1", "cfg1 x ../../etc/passwd\n", &reason, &details), "error");
  EXPECT_EQ(reason, rsnConfigPartIsNotValid);

  IString set;
  try {
    Manager::getConfigSet("CFG1", set, IString("nonexistent/"), IString("nonexistent/QJRBNDMP"));
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(e.getRetCodeReason(), rsnConfigMapCouldNotBeOpened);
    EXPECT_EQ(s(e.getDetails()), std::string("nonexistent/QJRBNDMP: ERROR ") + std::to_string(ENOENT) + ": " +
                                     strerror(ENOENT));
  }
  // A directory opens but cannot be read.
  try {
    Manager::getConfigSet("CFG1", set, IString(dir.location().c_str()), IString(dir.location().c_str()));
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(e.getRetCodeReason(), rsnConfigMapReadError);
    // rfind with position 0 tests for a prefix, which leaves the system's message text open.
    EXPECT_EQ(s(e.getDetails()).rfind(dir.location() + ": ERROR " + std::to_string(EISDIR), 0), 0u);
  }
}

TEST(ConfigPartFile, LengthsAreCheckedAgainstTheFile) {
  ConfigDir dir;
  struct Case {
    std::string bytes;
    bool fValid;
  };
  const std::string good = cfgtest::partFile("PAYLOAD1");
  // Same bytes and length as the good file except for the first byte, so the refusal comes from
  // that byte.
  std::string badOrder = good;
  badOrder[0] = 0x11;
  const Case cases[] = {
      {good, true},
      {good + "trailing bytes are ignored", true},
      {cfgtest::partFile("PAYLOAD1", true), true},
      {good.substr(0, 11), false},
      {std::string(), false},
      {cfgtest::partFile("PAYLOAD1", false, 4), false},   // longer than the file
      {cfgtest::partFile("PAYLOAD1", true, 4), false},    // the same, swapped
      {cfgtest::partFile("", false, -4), false},          // shorter than its prefix
      {cfgtest::partFile("X", false, 0x7fffff00), false}, // no buffer of that size is made
      {badOrder, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string name = "P" + std::to_string(n++);
    dir.write(name, c.bytes);
    const IString path((dir.location() + name).c_str());
    try {
      QelConfig::PartData* pData = Manager::readConfigPartFile(path);
      EXPECT_TRUE(c.fValid) << name;
      // A valid file here states its 16-byte prefix plus 8 bytes of payload, 24 in all. The file
      // with trailing text is longer but still has to give 24.
      const unsigned int uStated = static_cast<unsigned int>(c.bytes.size() >= 16 ? 16 + 8 : 0);
      EXPECT_EQ(pData->getLength(), uStated) << name;
      EXPECT_EQ(memcmp(pData->getData(), c.bytes.data(), pData->getLength()), 0);
      // The caller owns a reference to the data and gives it up last, after the bytes were
      // compared.
      pData->release();
    } catch (const Error& e) {
      EXPECT_FALSE(c.fValid) << name;
      EXPECT_EQ(e.getRetCodeReason(), rsnConfigPartIsNotValid) << name;
      EXPECT_EQ(s(e.getDetails()), s(path));
    }
  }
  try {
    Manager::readConfigPartFile(IString((dir.location() + "MISSING").c_str()));
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(e.getRetCodeReason(), rsnConfigPartCouldNotBeOpened);
    EXPECT_EQ(s(e.getDetails()), dir.location() + "MISSING: ERROR " + std::to_string(ENOENT) + ": " + strerror(ENOENT));
  }
  try {
    Manager::readConfigPartFile(IString(dir.location().c_str()));
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(e.getRetCodeReason(), rsnConfigPartReadError);
  }
}

// The files of a set open only under the configured directory, through no
// symbolic link: one to a map outside, or a directory link on the way, is
// not followed.
TEST(ConfigConfinement, SetFilesAreNotReachedThroughLinks) {
  ConfigDir outside;
  ConfigDir dir;  // the configured directory from here on
  // The link targets are well-formed files, so following a link would succeed and run into
  // ADD_FAILURE.
  outside.write("QJRBNDMP", "cfg1 x SET1\n");
  outside.write("P1", cfgtest::partFile("P"));
  std::filesystem::create_directory_symlink(outside.root() + "cfg", dir.root() + "linked");
  std::filesystem::create_symlink(outside.root() + "cfg/QJRBNDMP", dir.root() + "cfg/QJRBNDMP");
  std::filesystem::create_symlink(outside.root() + "cfg/P1", dir.root() + "cfg/P1");
  IString pds, map, set;
  Manager::parseConfigLocation(pds, map, dir.location().c_str());
  try {
    Manager::getConfigSet("CFG1", set, pds, map);
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(e.getRetCodeReason(), rsnConfigMapCouldNotBeOpened);
    EXPECT_EQ(s(e.getDetails()), "cfg/QJRBNDMP: ERROR " + std::to_string(ELOOP) + ": " + strerror(ELOOP));
  }
  try {
    // Here the link is a directory in the middle of the path and the map behind it is an ordinary
    // file, so checking the last component alone would not be enough.
    Manager::getConfigSet("CFG1", set, IString("linked/"), IString("linked/QJRBNDMP"));
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(e.getRetCodeReason(), rsnConfigMapCouldNotBeOpened);
  }
  try {
    Manager::readConfigPartFile(IString("cfg/P1"));
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(e.getRetCodeReason(), rsnConfigPartCouldNotBeOpened);
  }
  // A path handed in directly is refused the same way.
  try {
    // The path is absolute and contains no link; it is refused for lying outside the configured
    // directory, with EACCES instead of ELOOP.
    Manager::readConfigPartFile(IString((outside.root() + "cfg/P1").c_str()));
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(e.getRetCodeReason(), rsnConfigPartCouldNotBeOpened);
    EXPECT_NE(s(e.getDetails()).find(strerror(EACCES)), std::string::npos);
  }
}

}  // namespace
