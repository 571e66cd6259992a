// The message table of the host-based authentication family (catalogue
// "qzhba.cat", set 1), shared by both mechanism modules.
//
// A message's number is its index: "2649-NNN" sits at index NNN (1 to 176),
// index 0 is reserved and the indexes above 176 hold untagged texts. Texts
// whose wording the modules never raise carry their tag alone.
#pragma once

#include <stdint.h>

#define MPM_MSG_CATALOG "qzhba.cat"
enum { MPM_MSG_SET = 1, MPM_MSG_COUNT = 203 };

extern const char* const mpm_msg_texts[MPM_MSG_COUNT];

// The default text of a message number; the bad-id text outside the table.
const char* mpm_msg_text(int32_t number);

// Message numbers the modules raise.
enum {
  MPM_M_027 = 27, MPM_M_028 = 28, MPM_M_030 = 30, MPM_M_031 = 31, MPM_M_032 = 32,
  MPM_M_033 = 33, MPM_M_036 = 36, MPM_M_037 = 37, MPM_M_038 = 38, MPM_M_039 = 39,
  MPM_M_041 = 41, MPM_M_044 = 44, MPM_M_045 = 45, MPM_M_046 = 46, MPM_M_048 = 48,
  MPM_M_049 = 49, MPM_M_050 = 50, MPM_M_051 = 51, MPM_M_052 = 52, MPM_M_053 = 53,
  MPM_M_054 = 54, MPM_M_055 = 55, MPM_M_056 = 56, MPM_M_057 = 57, MPM_M_058 = 58,
  MPM_M_059 = 59, MPM_M_060 = 60, MPM_M_061 = 61, MPM_M_063 = 63, MPM_M_064 = 64,
  MPM_M_065 = 65, MPM_M_066 = 66, MPM_M_067 = 67, MPM_M_068 = 68, MPM_M_069 = 69,
  MPM_M_070 = 70, MPM_M_071 = 71, MPM_M_073 = 73, MPM_M_074 = 74, MPM_M_079 = 79,
  MPM_M_080 = 80, MPM_M_081 = 81, MPM_M_082 = 82, MPM_M_083 = 83, MPM_M_084 = 84,
  MPM_M_085 = 85, MPM_M_086 = 86, MPM_M_087 = 87, MPM_M_088 = 88, MPM_M_090 = 90
};
