// The heartbeat tuning file of the management-domain mode: read once when
// the mode starts, each recognised line replacing a default.
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "qzrm_debug.h"
#include "qzrm_drc.h"

namespace {

// Both the stat and the open below use this absolute path, so the working directory has no
// influence.
const char kTuneFile[] = "/var/qz/cfg/mc.tunehb";

struct Keyword {
  PrmHbOverride id;
  const char* text;
};

// Matched in this order; the first keyword that starts the line wins.
const Keyword kKeywords[HB_OVERRIDE_LAST] = {
    {HB_OVERRIDE_MAX_GRPSZ, "GROUPSIZE="},
    {HB_OVERRIDE_FREQUENCY, "FREQUENCY="},
    {HB_OVERRIDE_SENSITIVITY, "SENSITIVITY="},
    {HB_OVERRIDE_IP_RETRIES, "IP_RETRIES="},
    {HB_OVERRIDE_MS_RCVBUF, "MS_RCVBUF="},
    {HB_OVERRIDE_GLOBAL_SECPOLICY, "GLOBAL_SECPOLICY="},
    {HB_OVERRIDE_SESSKEY_EXP, "SESSKEY_EXP="},
    {HB_OVERRIDE_SESSKEY_OVERLAP, "SESSKEY_OVERLAP="},
    {HB_OVERRIDE_NODE_RESYNC_INT, "NODE_RESYNC_INTERVAL="},
    {HB_OVERRIDE_NODE_RESYNC_LIM, "NODE_RESYNC_LIMIT="},
    {HB_OVERRIDE_RHB_HB_DELAY_COUNT, "RHB_RETRY_HB_DELAY_COUNT="},
};

// The decimal number that starts text: leading blanks and a sign allowed,
// 0 when there is none, anything after it ignored. Values beyond 32 bits
// saturate.
int32_t valueOf(const char* text) {
  // Example: on a 64-bit long "3000000000" parses whole and the next line cuts it to 2147483647;
  // where long has 32 bits, strtol has already stopped at that value.
  long v = strtol(text, nullptr, 10);
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// Matching is case-sensitive and starts at column one, and the '=' belongs to the keyword: "
// FREQUENCY=4" and "FREQUENCY =4" both give null. The result points into the static table, so
// nobody frees it.
const Keyword* keywordOf(const char* line) {
  for (const Keyword& k : kKeywords)
    if (strncmp(line, k.text, strlen(k.text)) == 0) return &k;
  return nullptr;
}

}  // namespace

extern "C" {

// Values go straight into PrmDRC as lines are read, so of two lines with the same keyword the
// later one stands, except that a zero is skipped by the last three keywords.
void PrmHbTuningOverride(void) {
  struct stat st;
  // Having no file is an ordinary case: the function returns with the settings untouched and
  // leaves just a debug message.
  if (stat(kTuneFile, &st) != 0) {
    prm_dbgf(2, "PrmHbTuningOverride: stat(%s) failed errno=%d\n", kTuneFile, errno);
    return;
  }
  // The "e" asks the C library for close-on-exec, so a program started meanwhile does not inherit
  // the descriptor.
  FILE* f = fopen(kTuneFile, "re");
  if (f == nullptr) {
    prm_dbgf(2, "PrmHbTuningOverride: open(%s) failed errno=%d\n", kTuneFile, errno);
    return;
  }
  PrmDRCHbQueue_t& q = PrmDRC.HbQ;
  int hbChanges = 0;
  int secChanges = 0;
  int lineNo = 0;
  // A line longer than the buffer arrives in pieces, each taken as a line.
  char line[256];
  while (fgets(line, sizeof line, f) != nullptr) {
    ++lineNo;
    const Keyword* k = keywordOf(line);
    // Blank lines and remarks match no keyword either; they are reported with their number and
    // skipped, and reading goes on.
    if (k == nullptr) {
      prm_dbgf(1, "PrmHbTuningOverride: unknown input on line %d.\n", lineNo);
      continue;
    }
    // Skipping the keyword's length lands just behind the '=': "FREQUENCY=4\n" leaves "4\n", and
    // the number ends at the newline that fgets keeps.
    const int32_t v = valueOf(line + strlen(k->text));
    const uint32_t u = static_cast<uint32_t>(v);
    switch (k->id) {
      case HB_OVERRIDE_MAX_GRPSZ:
        q.MaxGrpSz = static_cast<uint16_t>(v);
        ++hbChanges;
        break;
      case HB_OVERRIDE_FREQUENCY:
        q.Tuning.Frequency = static_cast<uint16_t>(v);
        ++hbChanges;
        break;
      case HB_OVERRIDE_SENSITIVITY:
        q.Tuning.Sensitivity = static_cast<uint16_t>(v);
        ++hbChanges;
        break;
      case HB_OVERRIDE_IP_RETRIES:
        q.MaxIPRetries = static_cast<uint16_t>(v);
        ++hbChanges;
        break;
      case HB_OVERRIDE_MS_RCVBUF:
        q.MS_RcvBufSz = u;
        ++hbChanges;
        break;
      case HB_OVERRIDE_GLOBAL_SECPOLICY:
        if (v == PRM_SECPOLICY_DISABLED || v == PRM_SECPOLICY_ENABLED || v == PRM_SECPOLICY_REQUIRED) {
          PrmDRC.SecGlobalPolicy = v;
        } else {
          prm_dbgf(1,
                   "PrmHbTuningOverride: Invalid sec policy=%d. Must be 1(disabled),2(enabled) or "
                   "4(required).\n",
                   v);
          // A wrong value does not keep the earlier policy: 3, or the 0 that an empty text yields,
          // ends as PRM_SECPOLICY_ENABLED and still counts as a change.
          PrmDRC.SecGlobalPolicy = PRM_SECPOLICY_ENABLED;
        }
        ++secChanges;
        break;
      case HB_OVERRIDE_SESSKEY_EXP:
        // A floor of 60 applies: "SESSKEY_EXP=10" stores 60, and so does an empty value, which
        // reads as 0.
        PrmDRC.SecSessKeyExp = u < 60 ? 60 : u;
        ++secChanges;
        break;
      case HB_OVERRIDE_SESSKEY_OVERLAP:
        // Same pattern with a floor of 5, so 3 becomes 5 and 8 stays 8.
        PrmDRC.SecSessKeyOverlap = u < 5 ? 5 : u;
        ++secChanges;
        break;
      case HB_OVERRIDE_NODE_RESYNC_INT:
        // Zero, which is also what text without a number yields, keeps the present value. This
        // case and the next two raise neither counter, so they do not set the flag below.
        if (v != 0) PrmDRC.DRCNodeResyncInterval = u;
        break;
      case HB_OVERRIDE_NODE_RESYNC_LIM:
        if (v != 0) PrmDRC.DRCNodeResyncLimit = u;
        break;
      case HB_OVERRIDE_RHB_HB_DELAY_COUNT:
        if (v != 0) PrmDRC.DRCRHBHbDelayCount = u;
        break;
      case HB_OVERRIDE_LAST:
        break;
    }
  }
  fclose(f);
  // The bit records that at least one heartbeat line was read, even if it repeated the value
  // already held; the other flag bits are kept.
  if (hbChanges > 0) q.Flags |= 0x1;
  prm_dbgf(4,
           "PrmHbTuningOverride: %d Hb changes: MaxGrpSz=%d Freq=%d Sens=%d MaxIPRetry: %d RcvBufSz: %d "
           "ResyncLim: %d ResyncInt: %d RHBDelayCount=%d\n",
           hbChanges, q.MaxGrpSz, q.Tuning.Frequency, q.Tuning.Sensitivity, q.MaxIPRetries,
           static_cast<int>(q.MS_RcvBufSz), static_cast<int>(PrmDRC.DRCNodeResyncLimit),
           static_cast<int>(PrmDRC.DRCNodeResyncInterval), static_cast<int>(PrmDRC.DRCRHBHbDelayCount));
  if (secChanges > 0)
    prm_dbgf(4, "PrmHbTuningOverride: %d Sec changes: SecPolicy=%d SessKeyExp=%d SessKeyOverlap=%d\n", secChanges,
             PrmDRC.SecGlobalPolicy, static_cast<int>(PrmDRC.SecSessKeyExp),
             static_cast<int>(PrmDRC.SecSessKeyOverlap));
}

}  // extern "C"
