/*
 * Pins down the exact text of the diagnostic routines: where a formatted line goes, how an address
 * is written, and how a memory dump and the adapter list are laid out. Output reaches either the
 * stream in diagFp or the installed log function, both globals, as is adapterList. The tests that
 * set these put them back to null, so that the next test starts without a sink.
 */
#include <stdio.h>

#include "nm_testenv.h"

namespace {

using nmtest::lines;

TEST(NmDiag, LinesGoToTheStreamOrTheLogRoutine) {
  diagFp = nullptr;
  nmSetLogFunction(nullptr);
  diagf("nmInit", "Entered.\n");  // nowhere to go: nothing happens

  char* buf = nullptr;
  size_t len = 0;
  FILE* mem = open_memstream(&buf, &len);
  diagFp = mem;
  diagf("nmInit", "Entered.\n");
  diagf("x", "%d-%s\n", 7, "y");
  diagFp = nullptr;
  // The buffer and length of open_memstream are valid after a flush or close; the caller then
  // frees the buffer.
  fclose(mem);
  EXPECT_EQ(std::string(buf, len), "nmInit:Entered.\nx:7-y\n");
  free(buf);

  nmtest::capture();
  std::string longText(400, 'z');
  diagf("routine", "%s", longText.c_str());
  ASSERT_EQ(lines().size(), 1u);
  // Overlong lines are cut: 8 characters of "routine:" and 247 of the 400 z's make 255.
  EXPECT_EQ(lines()[0].size(), 255u);
  EXPECT_EQ(lines()[0].substr(0, 9), "routine:z");
  nmSetLogFunction(nullptr);
}

TEST(NmDiag, AddressTexts) {
  struct Case {
    const char* in;
    const char* text;
  } cases[] = {
      {"::ffff:10.0.0.1", "10.0.0.1"},
      {"10.0.0.1", "10.0.0.1"},
      {"::1", "::1"},
      {"fe80::1", "fe80::1"},
      {"2001:db8::ffff:1", "2001:db8::ffff:1"},
  };
  for (const Case& c : cases) {
    char text[NM_ADDR_TEXTLEN];
    EXPECT_STREQ(nmPrintAddress(nmtest::ip(c.in), text), c.text) << c.in;
  }
}

TEST(NmDiag, DumpOfTwentyBytes) {
  nmtest::capture();
  const unsigned char bytes[20] = {'A', 'B', 0, 'C', 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 'w', 'x', 0x7f, 'z'};
  dump_mem(bytes, 20);
  ASSERT_EQ(lines().size(), 2u);
  // Sixteen bytes fill a line, so twenty give two. Unprintable bytes, such as 0 and 0x7F, show as
  // dots.
  EXPECT_EQ(lines()[0], "DUMP_MEM: 41420043 01020304 05060708 090A0B0C |AB.C............|\n");
  // Four bytes, two blanks for each of the twelve missing ones besides the
  // group blanks.
  EXPECT_EQ(lines()[1], "DUMP_MEM: 77787F7A" + std::string(24 + 3, ' ') + " |wx.z|\n");
  nmSetLogFunction(nullptr);
}

TEST(NmDiag, AdapterListMarksTheSlots) {
  nmtest::capture();
  adapterList = nullptr;
  nmDiagDumpAdapterList(3);
  EXPECT_EQ(lines().back(), "nmDiagDumpAdapterList:3: No adapter in adapterList\n");

  nmAdapterTag a{};
  strcpy(a.interfaceName, "en0");
  strcpy(a.deviceName, "en0");
  a.networkID = 1;
  a.pstate = NMPSTATE_UP;
  a.istate = NMISTATE_QUIET;
  a.nalias = 3;
  a.aliasAddress[0] = nmtest::ip("10.0.0.1");
  a.aliasAddress[1] = nmtest::ip("fe80::1");
  a.aliasAddress[2] = nmtest::ip("2001:db8::1");
  // Slots are indexes into aliasAddress and may coincide: index 1 fills two slots and prints both
  // (B6) and (LL).
  a.monitored_idx = 0;
  a.ipv4_base_idx = 0;
  a.ipv6_base_idx = 1;
  a.ipv6_linkl_idx = 1;
  a.ipv6_global_idx = 2;
  adapterList = &a;
  lines().clear();
  nmDiagDumpAdapterList(4);
  adapterList = nullptr;
  std::vector<std::string> want = {
      "nmDiagDumpAdapterList:4: Interface: en0 Device: en0 Net: 1 pstate: Up istate: Quiet.\n",
      "nmDiagDumpAdapterList:  3 Addresses:\n",
      ":    10.0.0.1 (M) (B4)\n",
      ":    fe80::1 (B6) (LL)\n",
      ":    2001:db8::1 (GU)\n",
  };
  EXPECT_EQ(lines(), want);
  nmSetLogFunction(nullptr);
}

}  // namespace
