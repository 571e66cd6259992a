// The encoding of TVS text for vorla-sim.
#include "sim_encode.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "encoder/qel_encoder.h"
#include "encoder/qel_encpool.h"
#include "decoder/qel_stream.h"
#include "util/qel_trace.h"

namespace vorlasim {

namespace {

// The encoder's warnings and severe messages, collected by a trace
// handler's logger callbacks.
struct EncoderMessages {
  std::vector<std::string> lines;
  static void collect(void* env, void*, const char*, const char*, const char* msg) {
    if (msg == nullptr) return;
    std::string s(msg);
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    if (!s.empty()) static_cast<EncoderMessages*>(env)->lines.push_back(s);
  }
  static void ignore(void*, void*, const char*, const char*, const char*) {}
  static void ignoreMethod(void*, void*, const char*, const char*) {}
};

// "line L, column C: text" becomes "FILE:L:C: text"; a message without a
// place is given the file alone.
std::string placed(const std::string& file, const std::string& msg) {
  const std::string head = "line ";
  size_t at = msg.find(head);
  unsigned line = 0, column = 0;
  int used = 0;
  if (at != std::string::npos &&
      sscanf(msg.c_str() + at, "line %u, column %u: %n", &line, &column, &used) == 2 && used > 0)
    return file + ":" + std::to_string(line) + ":" + std::to_string(column) + ": " + msg.substr(0, at) +
           msg.substr(at + used);
  return file + ": " + msg;
}

}  // namespace

// Some of the encoder's messages bypass its trace handler; they are kept
// while it runs.
CapturedOutput::CapturedOutput() {
  fflush(stdout);
  fflush(stderr);
  iv_pFile = tmpfile();
  if (iv_pFile == nullptr) return;
  iv_nOut = dup(1);
  iv_nErr = dup(2);
  dup2(fileno(iv_pFile), 1);
  dup2(fileno(iv_pFile), 2);
}

std::vector<std::string> CapturedOutput::release() {
  std::vector<std::string> lines;
  if (iv_pFile == nullptr) return lines;
  fflush(stdout);
  fflush(stderr);
  dup2(iv_nOut, 1);
  dup2(iv_nErr, 2);
  close(iv_nOut);
  close(iv_nErr);
  rewind(iv_pFile);
  char sz[1024];
  while (fgets(sz, sizeof sz, iv_pFile) != nullptr) {
    std::string s(sz);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
    if (!s.empty()) lines.push_back(s);
  }
  fclose(iv_pFile);
  iv_pFile = nullptr;
  return lines;
}

// Encodes TVS text into a work item; false after reporting why not, each
// message placed in the named file.
bool encodeText(const std::string& text, const std::string& path, std::vector<char>* pVector, bool fTrace) {
  if (qel_init() != 0) {
    fprintf(stderr, "vorla-sim: the encoder could not start\n");
    return false;
  }
  EncoderMessages messages;
  qel_trace_handler* h = qel_createTraceHandler(&messages, &messages, QEL_TRACE_SEVERE | QEL_TRACE_WARNING, 0);
  h->WyxLog_entering = h->WyxLog_exiting = &EncoderMessages::ignoreMethod;
  h->WyxLog_fine = h->WyxLog_finer = h->WyxLog_finest = h->WyxLog_config = h->WyxLog_info =
      &EncoderMessages::ignore;
  h->WyxLog_severe = h->WyxLog_warning = &EncoderMessages::collect;
  h->debug |= QEL_TRACE_WRITE_AT_ONCE;
  CompleteStream* cs = qel_new_instruction_stream(nullptr, h);
  InputStream* is = qel_allocateStreamFromBuffer(text.data(), static_cast<int32_t>(text.size()));
  // Include files are found beside the policy.
  const std::string file = path[0] == '(' ? std::string(" ") : std::filesystem::absolute(path).string();
  CapturedOutput output;
  const int r = qel_encodeBuffer(cs, is, 1, file.c_str());
  std::vector<std::string> printed = output.release();
  bool ok = r == 1 && cs->os != nullptr;
  if (ok) pVector->assign(cs->os->start, cs->os->input);
  if (!ok) {
    printed.insert(printed.end(), messages.lines.begin(), messages.lines.end());
    if (printed.empty()) printed.push_back("the policy could not be encoded");
    for (const std::string& m : printed) fprintf(stderr, "%s\n", placed(path, m).c_str());
  } else if (fTrace) {
    for (const std::string& m : printed) fprintf(stderr, "encoder: %s\n", m.c_str());
  }
  qel_deleteStream(is);
  qel_deleteCStream(cs);
  qel_deleteTraceHandler(h);
  return ok;
}

// Encodes the policy file into a work item; false after reporting why not.
bool encodePolicy(const std::string& path, std::vector<char>* pVector, bool fTrace) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    fprintf(stderr, "vorla-sim: cannot read %s: %s\n", path.c_str(), strerror(errno));
    return false;
  }
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (text.find_first_not_of(" \t\r\n") == std::string::npos) {
    fprintf(stderr, "%s: the policy is empty\n", path.c_str());
    return false;
  }
  return encodeText(text, path, pVector, fTrace);
}

}  // namespace vorlasim
