/*
 * Checks converters between UTF-8 and other code sets, using iconv as the independent reference.
 * Most tests write a converter file into the test's directory, load it by path or by code set
 * name, convert sample bytes and compare the result exactly. Name lookup is covered from aliases
 * and chained name files to entries that cannot be read as a converter. The last tests go through
 * agent handles, where a loaded converter shapes what a put writes and what is prepared for a
 * server. PIMDIR, the code pages and the code set state belong to the process, so tests have to
 * put them back.
 */
#include "lumq_codeset.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <random>

#include "lumq_agent.h"
#include "lumq_handle.h"
#include "lumq_utf8.h"
#include "forked_child.h"
#include "nrx_converters.h"
#include "nrx_test_support.h"
#include "win32_system.h"

namespace lumq {
namespace {

class CodesetTest : public nrxtest::NrxTest {
 protected:
  // Clears PIMDIR and the code set state before the base class tears down, so a directory or alias
  // set up by one test cannot answer a lookup in the next.
  void TearDown() override {
    SetEnvironmentVariableA("PIMDIR", nullptr);
    reset_codeset_state();
    NrxTest::TearDown();
  }
  static std::string to_utf8(Converter* cv, const std::string& in) {
    // Three output bytes per input byte is the widest growth: byte 0x80 of CP1252 becomes E2 82
    // AC. The string is then cut to the count the call returns.
    std::string out(3 * in.size() + 1, '\0');
    out.resize(pim_to_utf8(cv, in.data(), static_cast<long>(in.size()), out.data(), out.size()));
    return out;
  }
  static std::string from_utf8(Converter* cv, const std::string& in) {
    // Twice the input is needed because a two-byte UTF-8 character can take four bytes in GB18030.
    // The extra room takes the closing shift byte of a mixed code set.
    std::string out(2 * in.size() + 2, '\0');
    int n = pim_from_utf8(cv, in.data(), static_cast<long>(in.size()), out.data(), out.size());
    // The converter carries its shift state from one call to the next, so text ending in a
    // double-byte character gets its 0x0F from this empty call. The count is added because the
    // byte lands after the first n.
    n += pim_from_utf8(cv, "", 0, out.data() + n, out.size() - n);  // closes a shifted run
    out.resize(n);
    return out;
  }
};

// One code set to try: the name iconv knows it by, the type number written to the converter file
// and expected back after loading, and whether some control characters must be left out.
struct Table {
  const char* iconv_name;
  int type;
  bool ebcdic;
};

TEST_F(CodesetTest, RandomTextRoundTripsAgainstIconv) {
  const Table tables[] = {{"CP1252", 1, false}, {"CP932", 2, false},   {"EUC-JP", 3, false},
                          {"IBM939", 4, true},  {"IBM037", 8, true},   {"GB18030", 10, false},
                          {"ISO-8859-7", 1, false}, {"GBK", 2, false}};
  // The fixed seed gives the same character sequence on each run, so a failing round can be
  // repeated.
  std::mt19937 rng(38);
  for (const Table& t : tables) {
    std::string file = path(std::string("cv_") + t.iconv_name);
    // The returned characters are the pool for the random text, so each one drawn has a mapping in
    // the file just written.
    std::vector<uint32_t> chars = nrxtest::make_converter_file(t.iconv_name, t.type, file);
    ASSERT_GT(chars.size(), 100u) << t.iconv_name;
    // Bytes 0x15 and 0x25 both decode to a newline, so LF and NEL cannot both survive a round
    // trip. 0x0E and 0x0F are the shift bytes of mixed text and would be taken as a change of
    // state.
    if (t.ebcdic) {
      // LF and NEL are fixed by the invariant set.
      std::erase_if(chars, [](uint32_t c) { return c == 0x0A || c == 0x85 || c == 0x0E || c == 0x0F; });
    }
    Converter* cv = load_converter(file.c_str());
    ASSERT_NE(cv, nullptr) << t.iconv_name;
    EXPECT_EQ(cv->type, t.type) << t.iconv_name;
    // The same converter serves all 20 rounds, so shift state left over from one round would show
    // up as a mismatch in the next.
    for (int round = 0; round < 20; ++round) {
      std::string u8;
      for (int i = 0; i < 200; ++i) u8 += nrxtest::utf8_of(chars[rng() % chars.size()]);
      std::string cs;
      // Both directions are held against iconv's bytes. Comparing the two directions with each
      // other alone would let matching errors cancel out.
      ASSERT_TRUE(nrxtest::iconv_convert("UTF-8", t.iconv_name, u8, cs)) << t.iconv_name;
      ASSERT_EQ(to_utf8(cv, cs), u8) << t.iconv_name << " round " << round;
      ASSERT_EQ(from_utf8(cv, u8), cs) << t.iconv_name << " round " << round;
    }
    free_converter(cv);
  }
  // Supplementary characters of GB18030 go by formula.
  std::string file = path("gb");
  nrxtest::make_converter_file("GB18030", 10, file);
  Converter* gb = load_converter(file.c_str());
  ASSERT_NE(gb, nullptr);
  // U+10000 is the first supplementary character and becomes 90 30 81 30. U+1F600 lies 62976
  // places further: 62976 = 4*12600 + 9*1260 + 123*10 + 6, which added to 90 30 81 30 gives 94 39
  // FC 36.
  std::string u8 = nrxtest::utf8_of(0x1F600) + nrxtest::utf8_of(0x10000), cs;
  ASSERT_TRUE(nrxtest::iconv_convert("UTF-8", "GB18030", u8, cs));
  EXPECT_EQ(to_utf8(gb, cs), u8);
  EXPECT_EQ(from_utf8(gb, u8), cs);
  free_converter(gb);
}

TEST_F(CodesetTest, UnmappedCharactersBecomeQuestionMarks) {
  std::string file = path("cp1252");
  nrxtest::make_converter_file("CP1252", 1, file);
  Converter* cv = load_converter(file.c_str());
  ASSERT_NE(cv, nullptr);
  // The three bytes of U+4E00 yield one question mark, not three. The literal is split before "b"
  // because b is a hex digit and would be read into the \x80 escape.
  EXPECT_EQ(from_utf8(cv, "a\xe4\xb8\x80" "b"), "a?b");  // U+4E00
  EXPECT_EQ(to_utf8(cv, "\x81"), "?");                    // unassigned in CP1252
  free_converter(cv);
  std::string eb = path("ibm037");
  nrxtest::make_converter_file("IBM037", 8, eb);
  cv = load_converter(eb.c_str());
  ASSERT_NE(cv, nullptr);
  // The substitute is written in the target code set: 0x6F is the EBCDIC question mark. A newline
  // goes out as 0x15, although 0x25 is accepted as one on the way in.
  EXPECT_EQ(from_utf8(cv, "\xe4\xb8\x80\n"), "\x6F\x15");
  EXPECT_EQ(to_utf8(cv, "\x15\x25"), "\n\n");
  free_converter(cv);
}

TEST_F(CodesetTest, CutSequencesAndShiftStates) {
  std::string file = path("cp932");
  nrxtest::make_converter_file("CP932", 2, file);
  Converter* cv = load_converter(file.c_str());
  ASSERT_NE(cv, nullptr);
  const uint8_t in[] = {'A', 0x82, 0xA0, 0x82};  // A, a pair, then a lone lead byte
  uint8_t out[16];
  const uint8_t* ip = in;
  uint8_t* op = out;
  // The call moves ip and op forward past whole characters. "A" and the pair 82 A0 are converted,
  // then ip stops on the lone lead byte at in + 3, so a caller can supply the rest and go on from
  // there.
  EXPECT_EQ(cv_to_utf8(cv, ip, in + 4, op, out + sizeof out), kCvInputCut);
  EXPECT_EQ(ip, in + 3);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), op - out), "A\xe3\x81\x82");
  // Output full: nothing of the character that does not fit is written.
  ip = in + 1;
  // The pair 82 A0 needs three UTF-8 bytes and only two are free, so op must stay where it was.
  op = out;
  EXPECT_EQ(cv_to_utf8(cv, ip, in + 3, op, out + 2), kCvOutputFull);
  EXPECT_EQ(op, out);
  free_converter(cv);

  std::string mixed = path("ibm939");
  nrxtest::make_converter_file("IBM939", 4, mixed);
  cv = load_converter(mixed.c_str());
  ASSERT_NE(cv, nullptr);
  std::string ebc;
  ASSERT_TRUE(nrxtest::iconv_convert("UTF-8", "IBM939", "\xe6\x97\xa5\xe6\x9c\xac" "A", ebc));
  ASSERT_EQ(ebc.size(), 7u);  // 0x0E, two pairs, 0x0F, a letter
  EXPECT_EQ(to_utf8(cv, ebc), "\xe6\x97\xa5\xe6\x9c\xac" "A");
  EXPECT_EQ(from_utf8(cv, "\xe6\x97\xa5\xe6\x9c\xac" "A"), ebc);
  free_converter(cv);
}

TEST_F(CodesetTest, NamesAliasesAndNameFiles) {
  EXPECT_EQ(canonical_codeset_name("IBM-1252", 128), "1252");
  EXPECT_EQ(canonical_codeset_name("1252", 128), "1252");
  EXPECT_EQ(canonical_codeset_name("utf-8", 128), "UTF8");
  EXPECT_EQ(canonical_codeset_name("ISO8859-1", 128), "ISO88591");
  EXPECT_EQ(canonical_codeset_name("OS", 128), "1252");
  EXPECT_EQ(canonical_codeset_name("DOS", 128), "437");
  // The size counts room for a terminator: a limit of 5 keeps four characters, so ISO885915 is cut
  // to ISO8.
  EXPECT_EQ(canonical_codeset_name("ISO8859-15", 5), "ISO8");
  Win32SetCodePages(932, 850);
  EXPECT_EQ(canonical_codeset_name("win", 128), "932");
  // Puts back the pair that "OS" and "DOS" resolved to above, since the code pages outlast this
  // test.
  Win32SetCodePages(1252, 437);

  ASSERT_TRUE(SetEnvironmentVariableA("PIMDIR", dir_.c_str()));
  std::filesystem::create_directories(path("codeset"));
  // Aliases are matched after the name is normalised: "western" finds WESTERN and "Latin-1" finds
  // LATIN1.
  nrxtest::writeFile(path("codeset/aliases"), "# aliases\nLATIN1 ISO88591\nWESTERN 1252\n");
  EXPECT_EQ(canonical_codeset_name("western", 128), "1252");
  EXPECT_EQ(canonical_codeset_name("Latin-1", 128), "ISO88591");

  nrxtest::make_converter_file("CP1252", 1, path("codeset/cp1252.tbl"));
  nrxtest::writeFile(path("codeset/1252"), "cp1252.tbl\n");
  // Three steps are followed here: the alias WESTERN gives 1252, the name file codeset/1252 gives
  // cp1252.tbl, and that file is the converter. The newline ending the name file is not part of
  // the name.
  Converter* cv = load_converter("WESTERN");
  ASSERT_NE(cv, nullptr);
  EXPECT_EQ(cv->type, kCvSingle);
  free_converter(cv);
  // A chain of name files longer than 5 fails.
  nrxtest::writeFile(path("codeset/N0"), "N1");
  // N0 to N5 each name the next file and N6 is the converter. Starting at N0 passes six name files
  // and fails; starting at N1 passes five and loads.
  for (int i = 1; i <= 5; ++i) nrxtest::writeFile(path("codeset/N" + std::to_string(i)), "N" + std::to_string(i + 1));
  nrxtest::make_converter_file("CP1252", 1, path("codeset/N6"));
  EXPECT_EQ(load_converter("N0"), nullptr);
  cv = load_converter("N1");
  ASSERT_NE(cv, nullptr);
  free_converter(cv);
  EXPECT_EQ(load_converter("NOSUCH"), nullptr);
  Converter* u = load_converter("utf-8");
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(u->type, kCvUtf8);
  free_converter(u);
}

TEST_F(CodesetTest, DirectoriesMetByALookupFailIt) {
  // A directory named like the code set in the current directory.
  std::filesystem::create_directories(path("1252"));
  EXPECT_EQ(load_converter("1252"), nullptr);
  // A name file whose text is "/" (bytes 00 00 00 2f 00 00) names the root.
  ASSERT_TRUE(SetEnvironmentVariableA("PIMDIR", dir_.c_str()));
  // The explicit length of 6 keeps the zero bytes. Built from the literal alone, the string would
  // end at the first one and be empty.
  nrxtest::writeFile(path("SLASH"), std::string("\0\0\0/\0\0", 6));
  EXPECT_EQ(load_converter("SLASH"), nullptr);
  EXPECT_EQ(load_converter(path("SLASH").c_str()), nullptr);
  // The lookup goes on to the next directory after one that fails.
  std::filesystem::create_directories(path("codeset/437"));
  nrxtest::make_converter_file("CP437", 1, path("437"));
  Converter* cv = load_converter("437");
  ASSERT_NE(cv, nullptr);
  free_converter(cv);
  // PIM_CODESET naming a directory leaves the copy converter as default,
  // and handles are still made and used through the exported functions.
  ASSERT_TRUE(SetEnvironmentVariableA("PIM_CODESET", path("codeset").c_str()));
  EXPECT_EQ(default_converter(), copy_converter());
  config("BufferEvents=NO\nTransportList=t1\nt1Type=FILE\nt1Channels=c\ncFileName=" + path("out") + "\n",
         "default.conf");
  LUMQ_HANDLE h = lumq_create_handle_win(nullptr, 0, 0, 0);
  // Unset before the ASSERT below, which would leave the test at once; TearDown clears PIMDIR but
  // not this variable.
  SetEnvironmentVariableA("PIM_CODESET", nullptr);
  ASSERT_NE(h, nullptr);
  EXPECT_GT(lumq_put_event_win(h, "A"), 0);
  EXPECT_EQ(lumq_destroy_handle_win(h), 0);
}

// Runs f in a child process: its exit status, or -1 when it has not returned
// within the deadline (the child is then killed), so a blocking open fails
// the test instead of hanging it.
int in_child(const std::function<int()>& f, int seconds = 10) {
  bool timedOut = false;
  const qel::testsupport::ChildStatus st = qel::testsupport::runInChildWithin(seconds, f, &timedOut);
  // -2 stands for a child that ended without exiting normally, for example by a signal. Callers
  // expect 0, so neither it nor -1 can pass for a right answer.
  return timedOut ? -1 : st.exited() ? st.exitCode() : -2;
}

TEST_F(CodesetTest, FifosDevicesAndHugeFilesAreNotRead) {
  ASSERT_TRUE(SetEnvironmentVariableA("PIMDIR", dir_.c_str()));
  std::filesystem::create_directories(path("codeset"));
  // plant runs in the test process and call in a child, because opening a FIFO without a writer
  // can block and /dev/zero has no end. plant returns void because ASSERT macros need that; a
  // failed one leaves just the lambda.
  struct Case {
    const char* what;
    std::function<void()> plant;
    std::function<int()> call;  // 0 when the call's answer is right
  } cases[] = {
      {"a FIFO named like the code set in the current directory",
       [&] { ASSERT_EQ(mkfifo(path("1252").c_str(), 0600), 0); },
       [] { return load_converter("1252") == nullptr ? 0 : 1; }},
      {"a link to /dev/zero named like the code set",
       [&] { ASSERT_EQ(symlink("/dev/zero", path("1252").c_str()), 0); },
       [] { return load_converter("1252") == nullptr ? 0 : 1; }},
      {"a name file naming a FIFO",
       [&] {
         ASSERT_EQ(mkfifo(path("PIPE").c_str(), 0600), 0);
         nrxtest::writeFile(path("codeset/1252"), "../PIPE");
       },
       [] { return load_converter("1252") == nullptr ? 0 : 1; }},
      {"a FIFO as the first aliases file: the next one serves",
       [&] {
         ASSERT_EQ(mkfifo(path("codeset/aliases").c_str(), 0600), 0);
         nrxtest::writeFile(path("aliases"), "WESTERN 1252\n");
       },
       [] { return canonical_codeset_name("western", 128) == "1252" ? 0 : 1; }},
      {"a converter file past the size bound (sparse)",
       [&] {
         nrxtest::make_converter_file("CP1252", 1, path("1252"));
         // The file begins as a good converter and is then stretched to 17 * 1048576 = 17825792
         // bytes without the added part being written.
         std::filesystem::resize_file(path("1252"), 17u << 20);
       },
       [] { return load_converter("1252") == nullptr ? 0 : 1; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears what earlier cases planted: mkfifo and symlink fail on an existing name, and writing
    // a converter over the old link would go to its target. Removing a link leaves the target
    // alone, and an absent name is no error.
    for (const char* f : {"1252", "PIPE", "aliases", "codeset/aliases", "codeset/1252"})
      std::filesystem::remove(path(f));
    c.plant();
    EXPECT_EQ(in_child(c.call), 0);
  }
  // Handle creation with a FIFO named "aliases" and one named like the
  // local code set in the current directory.
  SetEnvironmentVariableA("PIMDIR", nullptr);
  std::filesystem::remove(path("1252"));
  ASSERT_EQ(mkfifo(path("aliases").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo(path("1252").c_str(), 0600), 0);
  config("BufferEvents=NO\nTransportList=t1\nt1Type=FILE\nt1Channels=c\ncFileName=" + path("out") + "\n",
         "default.conf");
  EXPECT_EQ(in_child([] {
              LUMQ_HANDLE h = lumq_create_handle_win(nullptr, 0, 0, 0);
              if (h == nullptr) return 1;
              // Read before the handle is destroyed. A null local_cs means the handle was made
              // without a converter for the local code set, and the exit code tells that result
              // (0) from no handle (1) and a loaded converter (2).
              bool fallback = static_cast<AgentHandle*>(h)->local_cs == nullptr;
              lumq_destroy_handle_win(h);
              return fallback ? 0 : 2;
            }),
            0);
}

TEST_F(CodesetTest, PutPathConvertsAndServerPreparation) {
  ASSERT_TRUE(SetEnvironmentVariableA("PIMDIR", dir_.c_str()));
  nrxtest::make_converter_file("CP1252", 1, path("1252"));
  config("BufferEvents=NO\nTransportList=t1\nt1Type=FILE\nt1Channels=c\ncFileName=" + path("out") + "\n",
         "default.conf");
  LUMQ_HANDLE h = lumq_create_handle_win(nullptr, 0, 0, 0);
  ASSERT_NE(h, nullptr);
  auto* ah = static_cast<AgentHandle*>(h);
  ASSERT_NE(ah->local_cs, nullptr);
  // The eight input bytes grow to 11, as E9 becomes two bytes and 80 becomes three. The trailer
  // ";END\n\x01" adds six, which makes 17.
  EXPECT_EQ(lumq_put_event_win(h, "Caf\xe9;p=\x80"), 17);
  EXPECT_EQ(nrxtest::readFile(path("out")), "Caf\xc3\xa9;p=\xe2\x82\xac;END\n\x01");
  std::string out;
  // By default the text is passed on with a 0x03 in front. Text that already begins with 0x03 is
  // refused, as the call after next shows.
  EXPECT_TRUE(lumq_to_server_encoding_l(ah, "A;END\n\x01", 7, out));
  EXPECT_EQ(out, "\x03" "A;END\n\x01");
  EXPECT_FALSE(lumq_to_server_encoding_l(ah, "\x03" "A", 2, out));
  lumq_destroy_handle_win(h);

  // Without this reset the rewritten default.conf would not be read, because the default file is
  // tried once per process state.
  reset_config_state();
  config("BufferEvents=NO\nPre37Server=yes\nPre37ServerEncoding=1252\nTransportList=t1\nt1Type=FILE\n",
         "default.conf");
  h = lumq_create_handle_win(nullptr, 0, 0, 0);
  ASSERT_NE(h, nullptr);
  // With Pre37Server the UTF-8 text is converted to the named code set and gets no leading 0x03,
  // so five bytes become four.
  EXPECT_TRUE(lumq_to_server_encoding_l(static_cast<AgentHandle*>(h), "Caf\xc3\xa9", 5, out));
  EXPECT_EQ(out, "Caf\xe9");
  lumq_destroy_handle_win(h);
}

}  // namespace
}  // namespace lumq
