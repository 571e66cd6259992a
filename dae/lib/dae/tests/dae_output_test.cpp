// The output channels through svkctl: status entries and packets, inform
// replies, the error text of the final reply, and line cutting.
#include <gtest/gtest.h>

#include "dae_harness.h"

using namespace daetest;

namespace {

// One packet or reply as svkctl prints it.
struct Packet {
  bool status = false;
  int cont = -1;
  int code = 0;
  std::string msg;                                         // replies
  std::vector<std::pair<std::string, std::string>> entries;  // status: name, text
};

// Undoes svkctl's quoting of one field that starts at s[at] == '"'.
std::string field(const std::string& s, size_t& at) {
  // On entry at is on the opening quote, and on return it is just past the closing one, so the
  // caller can go on searching from there.
  std::string out;
  for (++at; at < s.size() && s[at] != '"'; ++at) {
    if (s[at] == '\\' && at + 1 < s.size()) {
      char c = s[++at];
      if (c == 'n') out += '\n';
      else if (c == 'x' && at + 2 < s.size()) {
        // Two hex digits make one byte: \xc3 becomes the byte 195. Moving on by two leaves at on
        // the last digit, and the loop steps past it.
        out += static_cast<char>(std::stoi(s.substr(at + 1, 2), nullptr, 16));
        at += 2;
      } else out += c;
    } else {
      out += s[at];
    }
  }
  ++at;
  return out;
}

// A status line opens a packet, the entry lines after it add to that packet, and a reply line
// makes a packet of its own. Other lines, and entries before the first status line, are ignored.
std::vector<Packet> packets(const std::string& out) {
  std::vector<Packet> ps;
  for (const auto& l : lines(out)) {
    Packet p;
    if (sscanf(l.c_str(), "status cont=%d", &p.cont) == 1) {
      p.status = true;
      ps.push_back(p);
    } else if (l.rfind("entry ", 0) == 0 && !ps.empty()) {
      size_t at = l.find("name=") + 5;
      std::string name = field(l, at);
      // The search starts behind the name, so a name that contains "text=" cannot be mistaken for
      // the field.
      at = l.find("text=", at) + 5;
      ps.back().entries.emplace_back(name, field(l, at));
    } else if (sscanf(l.c_str(), "reply cont=%d code=%d", &p.cont, &p.code) == 2) {
      size_t at = l.find("msg=") + 4;
      p.msg = field(l, at);
      ps.push_back(p);
    }
  }
  return ps;
}

class DaeOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    writeFile(dir / "script", "");
    // The UTF-8 locale is needed by the multibyte test, where the library must recognise character
    // boundaries.
    ASSERT_TRUE(d.start({"-S", dir / "script", "-L", "C.UTF-8"}));
  }
  void TearDown() override {
    d.ctl({"stop"});
    // 21 is the exit status of the daemon's normal stop, so each test also checks that the daemon
    // was still serving at its end.
    EXPECT_EQ(d.finish(), 21);
  }
  // Runs the script in the long-status (or refresh) callback.
  std::vector<Packet> with(const std::string& script, const char* request = "status") {
    writeFile(dir / "script", script);
    // Remembers the length of the log, so that ops() sees only the lines of this request.
    before = d.logLines().size();
    Result r = d.ctl({request});
    EXPECT_EQ(r.status, 0) << r.out;
    return packets(r.out);
  }
  // The results of the script's operations, in order.
  std::vector<std::string> ops() {
    std::vector<std::string> out;
    // Drops the "op " prefix: "op m rc=5" becomes "m rc=5".
    for (const auto& l : d.logLines(before))
      if (l.rfind("op ", 0) == 0) out.push_back(l.substr(3));
    return out;
  }
  TempDir dir;
  // Built from dir, which therefore has to be declared before it.
  Daemon d{dir};
  size_t before = 0;
};

TEST_F(DaeOutput, MarginAndTextMakeOneEntry) {
  // In these scripts \\n reaches the daemon as a backslash and an n and stands for a newline in
  // the text, while \n ends the script line.
  auto ps = with("m 20 abcde\ns wxyz\\n\n");
  ASSERT_EQ(ps.size(), 2u);
  ASSERT_TRUE(ps[0].status);
  EXPECT_EQ(ps[0].cont, 2);
  ASSERT_EQ(ps[0].entries.size(), 1u);
  // The five characters of the margin are padded to the requested width of 20.
  EXPECT_EQ(ps[0].entries[0].first, "abcde" + std::string(15, ' '));
  EXPECT_EQ(ps[0].entries[0].second, "wxyz");
  EXPECT_FALSE(ps[1].status);
  EXPECT_EQ(ps[1].cont, 0);
  EXPECT_EQ(ps[1].code, 0);
  EXPECT_EQ(ops(), (std::vector<std::string>{"m rc=5", "s rc=5"}));
}

// The text column holds 64 characters and the margin 29. So 150 characters become 64, 64 and 22,
// and a margin of 35 becomes 29 and 6, the rest padded with 23 blanks. A percent sign takes two
// places: after 63 characters the doubled sign would reach 65, so it moves to the next entry as a
// whole.
TEST_F(DaeOutput, StatusLinesAreCutAtTheColumnWidths) {
  struct Row {
    const char* name;
    std::string script;
    std::vector<std::pair<std::string, std::string>> entries;
  } rows[] = {
      {"150 characters, margin 0",
       "s " + std::string(150, 't') + "\nf\n",
       {{"", std::string(64, 't')}, {"", std::string(64, 't')}, {"", std::string(22, 't')}}},
      {"margin above 29 counts as 29",
       "m 40 " + std::string(35, 'm') + "\ns " + std::string(70, 't') + "\\n\n",
       {{std::string(29, 'm'), ""}, {std::string(6, 'm') + std::string(23, ' '), std::string(64, 't')},
        {std::string(29, ' '), std::string(6, 't')}}},
      {"percent sign doubled in the text column",
       "s " + std::string(63, 'p') + "%\\n\n",
       {{"", std::string(63, 'p')}, {"", "%%"}}},
      {"empty lines add newlines to the text",
       "s a\\n\\n\\nb\\n\n",
       {{"", "a\n\n"}, {"", "b"}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto ps = with(row.script);
    std::vector<std::pair<std::string, std::string>> got;
    // Entries are joined across packets, so the rows do not depend on how they were spread over
    // them.
    for (const auto& p : ps)
      if (p.status) got.insert(got.end(), p.entries.begin(), p.entries.end());
    EXPECT_EQ(got, row.entries);
    ASSERT_FALSE(ps.empty());
    EXPECT_EQ(ps.back().code, 0);
  }
}

TEST_F(DaeOutput, EightyOneLinesMakeAFullPacketAndOneMore) {
  std::string script;
  for (int i = 1; i <= 81; ++i) script += "s line " + std::to_string(i) + "\\n\n";
  auto ps = with(script);
  ASSERT_EQ(ps.size(), 3u);
  EXPECT_EQ(ps[0].entries.size(), 80u);
  EXPECT_EQ(ps[0].entries[79].second, "line 80");
  ASSERT_EQ(ps[1].entries.size(), 1u);
  EXPECT_EQ(ps[1].entries[0].second, "line 81");
  EXPECT_EQ(ps[2].cont, 0);
}

// Margin text is refused if it contains a percent sign, or if the margin is 0 and there is
// anything but a newline.
TEST_F(DaeOutput, MarginTextWithPercentIsRefused) {
  auto ps = with("m 10 50%\nm 0 abc\nm 0 \\n\n");
  EXPECT_EQ(ops(), (std::vector<std::string>{"m rc=-1", "m rc=-1", "m rc=1"}));
}

TEST_F(DaeOutput, InformLinesAreSentAsInformationalReplies) {
  // Each line fits in a reply but the two together do not, so they arrive separately. The newline
  // at the end of a reply is not part of the text received.
  std::string a(100, 'a'), b(100, 'b');
  auto ps = with("i " + a + "\\n\ni " + b + "\\n\n", "refresh");
  ASSERT_EQ(ps.size(), 3u);
  EXPECT_EQ(ps[0].cont, 1);
  EXPECT_EQ(ps[0].msg, a);
  EXPECT_EQ(ps[1].cont, 1);
  EXPECT_EQ(ps[1].msg, b);
  EXPECT_EQ(ps[2].cont, 0);
  // Short lines share a reply.
  ps = with("i one\\ntwo\\n\nF\ni three\n", "refresh");
  ASSERT_EQ(ps.size(), 3u);
  EXPECT_EQ(ps[0].msg, "one\ntwo");
  EXPECT_EQ(ps[1].msg, "three");
}

TEST_F(DaeOutput, PercentSignDoubledOnErrorChannelOnly) {
  auto ps = with("i 50%\ne 50%\n", "refresh");
  ASSERT_EQ(ps.size(), 2u);
  EXPECT_EQ(ps[0].cont, 1);
  EXPECT_EQ(ps[0].msg, "50%");
  EXPECT_EQ(ps[1].cont, 0);
  EXPECT_EQ(ps[1].code, -1);
  // Text on the error channel also ends with a newline that the script did not give.
  EXPECT_EQ(ps[1].msg, "50%%\n");
}

TEST_F(DaeOutput, ErrorTextStopsAt140Characters) {
  auto ps = with("e abc\\n\ne " + std::string(150, 'e') + "\ne more\n", "refresh");
  ASSERT_EQ(ps.size(), 1u);
  EXPECT_EQ(ps[0].code, -1);
  // The line is cut to what keeps the text within 140 characters; once the
  // text is longer, further lines are dropped.
  EXPECT_EQ(ps[0].msg, "abc\n" + std::string(136, 'e') + "\n");
}

TEST_F(DaeOutput, MultibyteCharacterIsNotSplit) {
  std::string a(140, 'a');
  // The two bytes \xc3\xa9 are one character. It does not fit behind the 140 letters and moves to
  // the next reply undivided.
  auto ps = with("i " + a + "\xc3\xa9\n", "refresh");
  ASSERT_EQ(ps.size(), 3u);
  EXPECT_EQ(ps[0].msg, a);
  EXPECT_EQ(ps[1].msg, "\xc3\xa9");
  // An invalid sequence before the cut refuses the rest of the text.
  ps = with("i " + std::string(139, 'a') + "\xff\xff" + "bbb\n", "refresh");
  EXPECT_EQ(ops(), std::vector<std::string>{"i rc=-1"});
}

TEST_F(DaeOutput, LongFormattedTextIsCutAtTheFormatBuffer) {
  auto ps = with("p 5000\n", "refresh");
  // The buffer has 4096 bytes, one of them for the terminator, so 4095 of the 5000 characters
  // remain.
  EXPECT_EQ(ops(), std::vector<std::string>{"p rc=4095"});
  size_t total = 0;
  // The sum over all replies shows that nothing more is lost when the text is split up.
  for (const auto& p : ps) total += p.msg.size();
  EXPECT_EQ(total, 4095u);
  EXPECT_EQ(ps.back().cont, 0);
}

TEST_F(DaeOutput, ShortStatusAndSubsystemName) {
  auto ps = with("S\nn\n");
  ASSERT_GE(ps.size(), 2u);
  ASSERT_EQ(ps[0].entries.size(), 2u);
  EXPECT_EQ(ps[0].entries[0].first, "Subsystem");
  EXPECT_EQ(ps[0].entries[1].first, " svkt");
  // The position of the pid in the line is left open; it only has to appear.
  EXPECT_NE(ps[0].entries[1].second.find(std::to_string(d.pid())), std::string::npos);
  EXPECT_EQ(ops(), (std::vector<std::string>{"S rc=0", "n rc=0"}));
  auto l = d.logLines(before);
  EXPECT_NE(std::find(l.begin(), l.end(), "subsys svkt"), l.end());
  // Outside a long status there is no listing to copy into.
  with("S\n", "refresh");
  EXPECT_EQ(ops(), std::vector<std::string>{"S rc=-1"});
}

TEST_F(DaeOutput, ChannelsAreClosedOutsideARequest) {
  // The daemon logs the result of an inform call made while no request is being served.
  EXPECT_TRUE(d.waitLog("inform_outside=-1"));
}

}  // namespace
