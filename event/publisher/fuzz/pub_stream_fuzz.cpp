// Fuzz target of a publisher program's input: the pipe records and the
// configuration file. The first byte picks which.
//
// Pipe (even first byte): the rest is a list of pieces that build the
// stream: kind 0, a length byte and raw bytes; kind 1, the record marker;
// kind 2, a whole record; kind 3, a record cut after a 2-byte length. A
// record starts as an event row of the framework's columns and takes
// patches (a count byte, then per patch a 3-byte offset, a length byte and
// the bytes). The stream is read back record by record from a pipe's
// descriptor as the program reads its input; every row found is classed as
// a start or stop event, stop events are filled as the automation manager's,
// and each row goes on to the end-to-end publisher's event text.
//
// Configuration (odd first byte): the rest is the file; the publishers' keys
// are read from it and checked as the plug-ins check them.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "PubData.h"
#include "PubError.h"
#include "PubExternal.h"
#include "PubModule.h"
#include "PubWYX.h"
#include "publisher_trace.h"

// The program's trace component; none here.
extern "C" {
kelvo_base::CTraceComponent* pTrace = nullptr;
}

namespace {

struct In {
  const uint8_t* p;
  size_t n;
  bool take(size_t k, const uint8_t** out) {
    if (n < k) return false;
    *out = p;
    p += k;
    n -= k;
    return true;
  }
  int byte() {
    const uint8_t* b;
    return take(1, &b) ? *b : -1;
  }
};

const std::vector<char>& templateRecord() {
  static const std::vector<char> rec = [] {
    qel_evt_table_row_t* r = PubData::createDVSTableRow(PUB_ROW_COLUMNS);
    PubData::setColumn(r, PUB_COL_CATEGORY, PUB_CAT_DOMAIN_STATUS, nullptr);
    PubData::setColumn(r, PUB_COL_REASON, 0, "[StoppedAutomationManager]");
    PubData::setColumn(r, PUB_COL_DOMAIN, 0, "dom1");
    PubData::setColumn(r, PUB_COL_RESOURCE, 0, "res1");
    std::vector<char> v(reinterpret_cast<char*>(r), reinterpret_cast<char*>(r) + PUB_RECORD_SIZE);
    PubData::deleteDVSTableRow(r);
    return v;
  }();
  return rec;
}

bool record(In& in, std::string* stream, bool cut) {
  std::vector<char> rec = templateRecord();
  int patches = in.byte();
  for (int i = 0; i < patches; ++i) {
    const uint8_t* o;
    if (!in.take(3, &o)) break;
    const size_t at = ((size_t{o[0]} << 16) | (size_t{o[1]} << 8) | o[2]) % PUB_RECORD_SIZE;
    int len = in.byte();
    const uint8_t* b;
    if (len < 0 || !in.take(static_cast<size_t>(len), &b)) break;
    const size_t k = std::min(static_cast<size_t>(len), PUB_RECORD_SIZE - at);
    memcpy(rec.data() + at, b, k);
  }
  size_t keep = rec.size();
  if (cut) {
    const uint8_t* l;
    if (!in.take(2, &l)) return false;
    keep = ((size_t{l[0]} << 8) | l[1]) % PUB_RECORD_SIZE;
  }
  stream->append(rec.data(), keep);
  return true;
}

void pipeRecords(In in) {
  std::string stream;
  for (int pieces = 0; pieces < 16 && in.n > 0; ++pieces) {
    const int kind = in.byte() % 4;
    if (kind == 0) {
      int len = in.byte();
      const uint8_t* b;
      if (len < 0 || !in.take(static_cast<size_t>(len), &b)) break;
      stream.append(reinterpret_cast<const char*>(b), static_cast<size_t>(len));
    } else if (kind == 1) {
      stream.append(PUB_ALIVE, PUB_ALIVE_LEN);
    } else if (!record(in, &stream, kind == 3)) {
      break;
    }
  }
  // Read from a descriptor as the program reads its standard input.
  FILE* tmp = tmpfile();
  if (tmp == nullptr) abort();
  if (!stream.empty() && fwrite(stream.data(), 1, stream.size(), tmp) != stream.size()) abort();
  fflush(tmp);
  rewind(tmp);
  static char* buffer = static_cast<char*>(malloc(PUB_STREAM_BUFFER));
  static char* readBuffer = static_cast<char*>(malloc(PUB_READ_BUFFER));
  static PubWYX wyx("fuzz.conf", "WYX");
  size_t held = 0;
  for (;;) {
    qel_evt_table_row_t* row = PubData::createDVSTableRow(PUB_ROW_COLUMNS);
    if (!PubExternal::getEventFromStream(row, buffer, PUB_STREAM_BUFFER, &held, readBuffer, PUB_READ_BUFFER,
                                         fileno(tmp))) {
      PubData::deleteDVSTableRow(row);
      break;
    }
    if (held > PUB_STREAM_BUFFER) abort();
    const int start = PubExternal::isStartEvent(row), stop = PubExternal::isStopEvent(row);
    if (start || stop) PubData::createAutomationManagerEventAttributes(row, stop ? 1 : 0, "dom1");
    const char* text = wyx.createEvent(row);  // releases the row
    if (text == nullptr || strlen(text) >= 4096) abort();
  }
  fclose(tmp);
}

std::string g_config;

void removeConfig() { unlink(g_config.c_str()); }

void configuration(const uint8_t* data, size_t size) {
  if (g_config.empty()) {
    char t[] = "/tmp/pub_cfg_fuzz_XXXXXX";
    int fd = mkstemp(t);
    if (fd < 0) abort();
    close(fd);
    g_config = t;
    atexit(removeConfig);
  }
  const std::string& path = g_config;
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) abort();
  if (size > 0 && fwrite(data, 1, size, f) != size) abort();
  fclose(f);
  for (const char* key : {"event-file", "ServerLocation", "ServerPort", "reporting-java-home",
                          "reporting-dorbex-name", "reporting-dorbex-password"}) {
    char* v = PubModule::readFileParam(path.c_str(), key);
    if (v != nullptr) {
      std::string s = v;
      PubModule::stripWhiteSpace(s);
      PubModule::upperCase(s);
    }
    delete[] v;
    try {
      PubModule::checkFileParam(path.c_str(), "FUZZ", key);
    } catch (const PubError&) {
    }
  }
}

}  // namespace

// Without a trace component the framework traces to standard output.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (freopen("/dev/null", "w", stdout) == nullptr) abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 1 << 16) return 0;
  if (data[0] & 1) configuration(data + 1, size - 1);
  else pipeRecords(In{data + 1, size - 1});
  return 0;
}
