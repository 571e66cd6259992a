/*
 * Checks how configuration files become key lists, how values are looked up and split, and how
 * diagnostics are routed to files. Tests of the process configuration write a file, pass it to
 * lumq_agent_init and query with a null handle, while others fill a local Config directly. The
 * init call also starts diagnostics, from the file named in the configuration or from
 * ./.ed_diag_config when the configuration could not be read. Configuration and diagnostics are
 * process state, so the order of init, reset and logging matters within a test.
 */
#include "lumq_config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "forked_child.h"
#include "lumq_diag.h"
#include "nrx_test_support.h"

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

namespace lumq {
namespace {

class ConfigTest : public nrxtest::NrxTest {};

// Blanks are dropped at both ends of a line but kept around the equals sign: "Spaced = value" is
// stored under "Spaced " with the value " value". For a repeated key the first pair answers.
TEST_F(ConfigTest, LookupsFollowFirstPairAndExactKeys) {
  std::string p = config(
      "# comment\n"
      "  Key1=first  \n"
      "Key1=second\n"
      "Spaced = value\n"
      "no equals sign here\n"
      "\t\r\n"
      "Empty=\n"
      "getport_timeout_seconds=5\n"
      "eipc_verify_portmapper_x=1\n"
      "Long=" + std::string(9000, 'x') + "\n");
  ASSERT_EQ(lumq_agent_init(p.c_str()), 0);
  EXPECT_STREQ(config_get(nullptr, "Key1"), "first");
  EXPECT_EQ(config_get(nullptr, "Spaced"), nullptr);
  EXPECT_STREQ(config_get(nullptr, "Spaced "), " value");
  // A key with nothing after the equals sign gives an empty string, which callers can tell from
  // the null of an absent key.
  EXPECT_STREQ(config_get(nullptr, "Empty"), "");
  // This key and the next stand in the file as ordinary pairs, yet lookups answer as if they were
  // absent.
  EXPECT_EQ(config_get(nullptr, "getport_timeout_seconds"), nullptr);
  EXPECT_EQ(config_get(nullptr, "eipc_verify_portmapper_x"), nullptr);
  // The 9000 characters must come back whole, so a line may not be cut at some fixed read size.
  EXPECT_EQ(std::string(config_get(nullptr, "Long")).size(), 9000u);
  EXPECT_EQ(config_get(nullptr, "Missing"), nullptr);
  EXPECT_EQ(config_get(nullptr, nullptr), nullptr);

  // A new init empties the process configuration.
  std::string q = config("Other=1\n", "b.conf");
  ASSERT_EQ(lumq_agent_init(q.c_str()), 0);
  EXPECT_EQ(config_get(nullptr, "Key1"), nullptr);
  EXPECT_STREQ(config_get(nullptr, "Other"), "1");
}

TEST_F(ConfigTest, FlagsCompareUpperCasedPrefix) {
  struct Case {
    const char* value;
    // Only as many characters as the wanted word has are compared, after upper-casing the value:
    // "YESTERDAY" starts with YES and is on, while "Y" is too short and is off.
    bool on;
  } cases[] = {{"yes", true}, {"Yes", true}, {"YESTERDAY", true}, {"Y", false}, {"no", false}, {"", false}};
  for (const Case& c : cases) {
    // A new Config for each value, so that a pair added for an earlier case cannot answer for this
    // one.
    Config cfg;
    cfg.keys.add("BufferEvents", c.value);
    EXPECT_EQ(config_flag(&cfg, "BufferEvents", "YES"), c.on) << c.value;
  }
  Config cfg;
  EXPECT_FALSE(config_flag(&cfg, "BufferEvents", "YES"));
  cfg.keys.add("FilterMode", "in");
  EXPECT_TRUE(config_flag(&cfg, "FilterMode", "IN"));
}

TEST_F(ConfigTest, UnusableFilesReturnOne) {
  // The message for an absent file goes to stderr, while those for a directory and an unreadable
  // file go to stdout, hence the different captures.
  testing::internal::CaptureStderr();
  EXPECT_EQ(lumq_agent_init(path("absent.conf").c_str()), 1);
  EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("absent.conf: No such file"));
  // A failed read also leaves diagnostics pointing at the file in the current directory.
  EXPECT_EQ(diag::config_path(), "./.ed_diag_config");

  testing::internal::CaptureStdout();
  EXPECT_EQ(lumq_agent_init(dir_.c_str()), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), dir_ + ": Not a regular file\n");

  // Root can open a file whatever its mode, so the check would not hold there.
  if (geteuid() != 0) {
    std::string p = config("A=1\n", "locked.conf");
    chmod(p.c_str(), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(lumq_agent_init(p.c_str()), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), p + ": Can not fopen\n");
  }
  // No path and no handle: nothing to read.
  EXPECT_EQ(lumq_agent_init(nullptr), 0);
}

TEST_F(ConfigTest, DefaultFileOnlyWhenNothingTriedBefore) {
  config("FromDefault=1\n", "default.conf");
  Config a;
  EXPECT_EQ(read_config(a, nullptr, true), 0);
  EXPECT_STREQ(a.keys.get("FromDefault"), "1");
  // The second read succeeds but brings no keys. The memory of having tried is kept outside the
  // Config, so even a fresh object does not get the default file again.
  Config b;
  EXPECT_EQ(read_config(b, nullptr, true), 0);
  EXPECT_EQ(b.keys.get("FromDefault"), nullptr);
}

TEST_F(ConfigTest, Splits) {
  using V = std::vector<std::string>;
  EXPECT_EQ(split_trimmed(" a ,\tb,c ", 0), (V{"a", "b", "c"}));
  // The second argument limits the number of items and drops the rest; 0 means no limit.
  EXPECT_EQ(split_trimmed("a,b,c", 2), (V{"a", "b"}));
  EXPECT_EQ(split_trimmed("", 0), V{});
  EXPECT_EQ(split_trimmed(nullptr, 0), V{});
  // Unlike split_trimmed, this one keeps the blanks around each item, and it stops at eight: ten
  // locations give a size of 8.
  EXPECT_EQ(split_locations(" h1, h2"), (V{" h1", " h2"}));
  EXPECT_EQ(split_locations("1,2,3,4,5,6,7,8,9,10").size(), 8u);
}

TEST_F(ConfigTest, ChannelAndComposedKeys) {
  Config cfg;
  cfg.keys.add("ch1FileName", "out.txt");
  cfg.keys.add("ch1FileMode", "append");
  cfg.keys.add("ch1SSLFIPSMode", "no");
  cfg.keys.add("ch2Name", "other");
  cfg.keys.add("t1Type", "FILE");
  // Collects the keys that begin with the channel name and strips it, so ch1FileName becomes
  // FileName. ch2Name belongs to another channel, which is why "Name" is not found.
  KeyList ch = channel_config(&cfg, "ch1");
  EXPECT_EQ(ch.size(), 3u);
  EXPECT_STREQ(ch.get("FileName"), "out.txt");
  EXPECT_STREQ(ch.get("SSLFIPSMode"), "no");
  EXPECT_EQ(ch.get("Name"), nullptr);
  EXPECT_STREQ(config_get_composed(&cfg, "t1", "Type"), "FILE");
}

TEST_F(ConfigTest, TransportListEvaluation) {
  // Shared by the blocks below, so a call that succeeds has to replace the names left by the one
  // before, not add to them.
  std::vector<std::string> names;
  {
    Config cfg;
    cfg.keys.add("TransportList", "t1, t2");
    ASSERT_TRUE(evaluate_transport_list(cfg, false, names));
    EXPECT_EQ(names, (std::vector<std::string>{"t1", "t2"}));
  }
  {
    Config cfg;
    cfg.keys.add("TransportList", "t1");
    // With true as the second argument the configured t1 is passed over for a built-in transport,
    // whose settings are added to the same Config.
    ASSERT_TRUE(evaluate_transport_list(cfg, true, names));
    EXPECT_EQ(names, std::vector<std::string>{"_nrxsys_tr"});
    EXPECT_STREQ(cfg.keys.get("_nrxsys_trType"), "FILE");
  }
  {
    Config cfg;
    // With no TransportList at all a socket transport is supplied, so an absent list is not an
    // error.
    ASSERT_TRUE(evaluate_transport_list(cfg, false, names));
    EXPECT_EQ(names, std::vector<std::string>{"_nrxlegacy_tr"});
    EXPECT_STREQ(cfg.keys.get("_nrxlegacy_trType"), "SOCKET");
  }
  {
    Config cfg;
    // A list that is present but holds just blanks and a comma yields no names. That fails, and
    // does not fall back to the built-in transport.
    cfg.keys.add("TransportList", " , ");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(evaluate_transport_list(cfg, false, names));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "evaluate_transport_list ERROR\nError - transports cannot be created\n");
  }
}

TEST_F(ConfigTest, DiagnosticsRoutesAndLevels) {
  std::string log = path("tc.log");
  std::string other = path("other.log");
  nrxtest::writeFile(log, "old contents\n");
  // Route fields may be separated by blanks or commas, and the first one is matched in either
  // case. The route to NUL has an effect on what follows: the ed_buffer line after it writes
  // nothing to never.log.
  nrxtest::writeFile(path("diag.conf"),
                      "# routes\n"
                      "HIGHEST_LEVEL trace2\n"
                      "lumq_ed ed_tc trace2 " + log + "\n"
                      "LUMQ_ED,ed_cache,error," + other + "\n"
                      "lumq_ed ed_sc trace2 NUL\n"
                      "lumq_ed ed_buffer trace2 " + path("never.log") + "\n");
  std::string p = config("ed_diag_config_file=" + path("diag.conf") + "\n");
  ASSERT_EQ(lumq_agent_init(p.c_str()), 0);
  ASSERT_TRUE(diag::running());
  EXPECT_EQ(diag::highest_level(), 5);
  EXPECT_STREQ(config_get(nullptr, "ed_diag_config_file"), path("diag.conf").c_str());

  LUMQ_LOG("ed_tc", diag::kTr2, "hello %d", 42);
  // The ed_cache route is set to error, so a warning is held back and the error below gets
  // through.
  LUMQ_LOG("ed_cache", diag::kWng, "not written");
  LUMQ_LOG("ed_cache", diag::kErr, "written");
  LUMQ_LOG("ed_buffer", diag::kErr, "after NUL");
  std::string text = nrxtest::readFile(log);
  EXPECT_THAT(text, Not(HasSubstr("old contents")));
  EXPECT_THAT(text, HasSubstr(" lumq_ed["));
  EXPECT_THAT(text, HasSubstr("] TR2 lumq_config_test.cpp:"));
  EXPECT_THAT(text, HasSubstr(": hello 42\n"));
  // "Mon DD HH:MM:SS.mmm000 "
  ASSERT_GT(text.size(), 23u);
  // "Mon DD HH:MM:SS" fills positions 0 to 14, the point is at 15, the milliseconds at 16 to 18
  // and the fixed zeros at 19 to 21. With the blank after them the prefix is 23 characters.
  EXPECT_EQ(text[15], '.');
  EXPECT_EQ(text.substr(19, 3), "000");
  EXPECT_THAT(nrxtest::readFile(other), HasSubstr("ERR"));
  EXPECT_THAT(nrxtest::readFile(other), Not(HasSubstr("not written")));
  EXPECT_EQ(nrxtest::readFile(path("never.log")), "");
}

// Diagnostics files planted by others: "./.ed_diag_config" (read when no
// configuration file was), and route files, as FIFOs, links to devices or to
// another's file. Nothing blocks, nothing is emptied or written through a
// link; a regular route file is still emptied and written.
TEST_F(ConfigTest, PlantedDiagnosticsFilesNeitherBlockNorLeadWritesAway) {
  const std::string victim = path("victim"), route = path("route.log");
  auto routes = [&](const std::string& file) {
    return "Highest_level trace2\nlumq_ed ed_tc trace2 " + file + "\n";
  };
  // The first three cases spoil the file that lists the routes, so diagnostics stay off. The last
  // three leave it readable and spoil just the route's target, and diagnostics still run.
  struct Case {
    const char* what;
    std::function<void()> plant;
    bool diagnostics;  // they run afterwards
  } cases[] = {
      {"a FIFO as ./.ed_diag_config", [&] { ASSERT_EQ(mkfifo(".ed_diag_config", 0600), 0); }, false},
      {"a link to /dev/zero as ./.ed_diag_config",
       [&] { ASSERT_EQ(symlink("/dev/zero", ".ed_diag_config"), 0); }, false},
      {"./.ed_diag_config past the size bound (sparse)",
       [&] {
         nrxtest::writeFile(".ed_diag_config", routes(route));
         // Valid route text stays at the front while the file grows to 2097152 bytes, so
         // diagnostics would start if the size were ignored.
         std::filesystem::resize_file(".ed_diag_config", 2u << 20);
       },
       false},
      {"a FIFO as the route file",
       [&] {
         nrxtest::writeFile(".ed_diag_config", routes(route));
         ASSERT_EQ(mkfifo(route.c_str(), 0600), 0);
       },
       true},
      {"a link to another's file as the route file",
       [&] {
         nrxtest::writeFile(".ed_diag_config", routes(route));
         ASSERT_EQ(symlink(victim.c_str(), route.c_str()), 0);
       },
       true},
      {"a link to a device as the route file",
       [&] {
         nrxtest::writeFile(".ed_diag_config", routes(route));
         ASSERT_EQ(symlink("/dev/null", route.c_str()), 0);
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // remove takes away a link itself and not its target. The victim file is rewritten for each
    // case, so damage done in one cannot be blamed on the next.
    for (const std::string& f : {std::string(".ed_diag_config"), route}) std::filesystem::remove(f);
    nrxtest::writeFile(victim, "someone's data\n");
    c.plant();
    bool timedOut = false;
    qel::testsupport::ChildStatus st = qel::testsupport::runInChildWithin(
        10,
        [&] {
          // The child starts with the parent's diagnostics state, so it is reset to make the
          // planted file decide. The absent configuration then leads init to ./.ed_diag_config,
          // and the exit code tells which step went wrong.
          diag::reset();
          testing::internal::CaptureStderr();
          if (lumq_agent_init(path("absent.conf").c_str()) != 1) return 1;
          if (diag::running() != c.diagnostics) return 2;
          LUMQ_LOG("ed_tc", diag::kErr, "a line");
          return 0;
        },
        &timedOut);
    EXPECT_FALSE(timedOut);
    EXPECT_EQ(st.exitCode(), 0);
    EXPECT_EQ(nrxtest::readFile(victim), "someone's data\n");
  }
  // A regular route file is emptied when read and then written, also past a
  // line of 511 characters (taken as two lines, the second a route).
  std::filesystem::remove(".ed_diag_config");
  std::filesystem::remove(route);
  nrxtest::writeFile(route, "old contents\n");
  // "#" and 510 letters fill the 511 characters taken as one line, a comment. The remainder is
  // read as a line of its own and sets the route; taken as a single line, all of it would be a
  // comment.
  nrxtest::writeFile(".ed_diag_config",
                     "Highest_level trace2\n#" + std::string(510, 'c') + "lumq_ed ed_tc trace2 " + route + "\n");
  diag::reset();
  testing::internal::CaptureStderr();
  EXPECT_EQ(lumq_agent_init(path("absent.conf").c_str()), 1);
  // Called to end the capture; the text about the absent file is not looked at.
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(diag::running());
  LUMQ_LOG("ed_tc", diag::kErr, "a line");
  std::string text = nrxtest::readFile(route);
  EXPECT_THAT(text, Not(HasSubstr("old contents")));
  EXPECT_THAT(text, HasSubstr(": a line\n"));
}

TEST_F(ConfigTest, DiagnosticsLineIsBoundedAndNamesAreNotFormats) {
  enable_diag("lumq_ed ed_tc trace2 " + path("diag.log") + "\n");
  std::string big(5000, 'z');
  // The file name contains conversion marks. They must appear literally in the line, after the
  // directory part is dropped; used as a format they would consume arguments that belong to the
  // message.
  diag::write("ed_tc", diag::kErr, "dir/we%s%n%d.cpp", 7, "%s", big.c_str());
  std::string text = diag_log();
  // The message of 5000 characters is cut so that the line with its newline is exactly kMaxLine
  // long, which keeps the next entry on a line of its own.
  EXPECT_EQ(text.size(), diag::kMaxLine);
  EXPECT_EQ(text.back(), '\n');
  EXPECT_THAT(text, HasSubstr(" we%s%n%d.cpp:7: zzz"));
  // A null file name is written as an empty one, leaving just the line number between the colons.
  diag::write("ed_tc", diag::kErr, nullptr, 1, "%s", "no file");
  EXPECT_THAT(diag_log(), HasSubstr(" :1: no file\n"));
}

}  // namespace
}  // namespace lumq
