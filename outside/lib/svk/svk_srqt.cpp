// libsvk stand-in: subsystem requests (svksrqt_r), sent to a started
// subsystem's socket or answered from a test script.
#include <errno.h>
#include <signal.h>
#include <stddef.h>
#include <string.h>

#include <mutex>
#include <string>
#include <vector>

#include "svk.h"
#include "svk_client.h"

namespace {

// Sends a subsystem request and gathers its replies, or answers from a test script when one is
// set. svksrqt_r picks the route on each call: scripted records the request and takes the next
// answer, while toSubsystem looks up the registry, sends through a temporary client and reads
// until the final packet. The script, its position and the recorded calls are shared by all
// threads under g_mu.
struct Recorded {
  std::string bytes;
  int replen_in;
  int cont_in;
};

// Guards the script state below. It is not recursive, so a holder must not call scripted or the
// svk_test_ functions.
std::mutex g_mu;
bool g_scripted = false;
std::vector<svk_srqt_answer> g_script;
std::vector<std::string> g_reasons;  // owned copies of the scripted texts
size_t g_next = 0;
std::vector<Recorded> g_calls;

bool alive(pid_t pid) { return kill(pid, 0) == 0 || errno == EPERM; }

void putReason(char* reply, short* replen, const char* reason) {
  // The text needs room for at least its NUL at offset 213. With *replen 220, room is 6: six
  // characters and the NUL.
  if (reply == nullptr || replen == nullptr || *replen <= SVK_SRQT_RTNMSG) return;
  size_t room = static_cast<size_t>(*replen) - SVK_SRQT_RTNMSG - 1;
  size_t n = strnlen(reason, room);
  memcpy(reply + SVK_SRQT_RTNMSG, reason, n);
  reply[SVK_SRQT_RTNMSG + n] = '\0';
}

int scripted(short reqlen, const char* request, short* replen, char* reply, int* cont) {
  std::lock_guard<std::mutex> lock(g_mu);
  Recorded r{std::string(request, reqlen > 0 ? static_cast<size_t>(reqlen) : 0),
             replen != nullptr ? *replen : -1, cont != nullptr ? *cont : -1};
  // Recorded before the script is consulted, so calls made after it has run out are counted too. A
  // null replen or cont is noted as -1.
  g_calls.push_back(std::move(r));
  if (g_next >= g_script.size()) {
    if (cont != nullptr) *cont = SVK_END;
    return SVK_SRQT_NOT_ACTIVE;
  }
  const svk_srqt_answer& a = g_script[g_next++];
  // Cleared first, so that a reply without a reason reads as an empty text and not as the caller's
  // old bytes.
  if (reply != nullptr && replen != nullptr && *replen > 0) memset(reply, 0, *replen);
  if (a.reason != nullptr) putReason(reply, replen, a.reason);
  if (cont != nullptr) *cont = a.cont;
  return a.result;
}

// The whole answer of a started subsystem: every reply packet up to the one
// that ends it. The first error reply, else the last reply, is handed back;
// the continuation is then complete.
int toSubsystem(char* name, pid_t pid, short reqlen, char* request, short* replen, char* reply,
                int* cont) {
  // The request must hold the whole 38-byte subreq, which is copied out below; anything after it
  // is sent as extra data.
  if (reqlen < static_cast<short>(sizeof(struct subreq))) return SVK_PARM;
  char found[SVK_NAMESZ];
  char sock[SVK_PATHSZ];
  pid_t p;
  if (svk_registry_find(name != nullptr ? name : "", pid, found, &p, sock) != 0 || !alive(p))
    return SVK_SRQT_NOT_ACTIVE;
  struct svk_client c;
  if (svk_client_open(&c, nullptr) != 0) return SVK_SOCKET;
  struct subreq rq;
  memcpy(&rq, request, sizeof rq);
  if (svk_client_send(&c, sock, &rq, request + sizeof rq, reqlen - sizeof rq) != 0) {
    svk_client_close(&c);
    return SVK_SOCKET;
  }
  // Stays in place only when no packet long enough to carry a reply code arrives.
  int rc = SVK_SRQT_NO_REPLY;
  bool haveError = false;
  for (;;) {
    struct svkrep r;
    ssize_t n = svk_client_recv(&c, &r, sizeof r, 10000);
    if (n <= 0) break;
    if (n < static_cast<ssize_t>(offsetof(struct svkrep, svrreply.objtype))) continue;
    bool error = r.svrreply.rtncode < 0;
    if (!haveError && replen != nullptr && reply != nullptr && *replen > 0) {
      size_t k = static_cast<size_t>(n) < static_cast<size_t>(*replen) ? static_cast<size_t>(n)
                                                                        : static_cast<size_t>(*replen);
      memcpy(reply, &r, k);
      *replen = static_cast<short>(k);
    }
    if (error && !haveError) {
      // The first error fixes both result and reply. Later packets are still read up to the final
      // one but change neither.
      haveError = true;
      rc = SVK_SUBMSG;
    } else if (!haveError) {
      rc = 0;
    }
    if (r.hdr.cont == SVK_END) break;
  }
  svk_client_close(&c);
  if (cont != nullptr) *cont = SVK_END;
  return rc;
}

}  // namespace

extern "C" {

int svksrqt_r(char* host, char* name, pid_t pid, short reqlen, char* request, short* replen,
              char* reply, short start, int* cont, unsigned int* handle) {
  if (request == nullptr || reqlen <= 0) return SVK_PARM;
  bool script;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    // The flag is copied and the lock released, because scripted takes the same mutex and
    // toSubsystem can wait ten seconds for each packet.
    script = g_scripted;
  }
  if (script) return scripted(reqlen, request, replen, reply, cont);
  // toSubsystem reads the whole answer in one call, so there is no continuation to remember.
  if (handle != nullptr) *handle = 0;
  return toSubsystem(name, pid, reqlen, request, replen, reply, cont);
}

void svk_test_srqt_script(const struct svk_srqt_answer* answers, int n) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_script.clear();
  g_reasons.clear();
  g_calls.clear();
  g_next = 0;
  g_scripted = n > 0;
  // The script keeps c_str pointers into these strings. Without the reserve, growth would move
  // them, and short texts stored inside the string object would leave the pointers dangling.
  g_reasons.reserve(n > 0 ? n : 0);
  for (int i = 0; i < n; ++i) {
    svk_srqt_answer a = answers[i];
    if (a.reason != nullptr) {
      g_reasons.emplace_back(a.reason);
      a.reason = g_reasons.back().c_str();
    }
    g_script.push_back(a);
  }
}

int svk_test_srqt_calls(void) {
  std::lock_guard<std::mutex> lock(g_mu);
  return static_cast<int>(g_calls.size());
}

// The pointer leads into the stored record, so it is good only until another scripted call is
// recorded or the script is replaced.
const char* svk_test_srqt_request(int i, int* len, int* replen_in, int* cont_in) {
  std::lock_guard<std::mutex> lock(g_mu);
  if (i < 0 || static_cast<size_t>(i) >= g_calls.size()) return nullptr;
  const Recorded& r = g_calls[i];
  if (len != nullptr) *len = static_cast<int>(r.bytes.size());
  if (replen_in != nullptr) *replen_in = r.replen_in;
  if (cont_in != nullptr) *cont_in = r.cont_in;
  return r.bytes.data();
}

}  // extern "C"
