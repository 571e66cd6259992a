// A management server keeping 256 managed peers alive by grouped heartbeats,
// against a plain sendmmsg/recvmmsg echo of the same datagrams.
//
// The server is this process, a real instance of the library; the peers are
// simulated by a second process with one socket answering for all of them
// from each peer's own address (127.1.x.y). A heartbeat round is one timer
// call: one group of heartbeats out and its answers in. The echo phase sends
// the same number of datagrams of the same size to the same addresses at the
// same interval. Both phases run in a network namespace of their own (root)
// and report the server process's CPU time per round.
//
//   drc_heartbeat_bench [--seconds=N] [--group=N]
#include <arpa/inet.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "prm_testnet.h"
#include "qzrm_drc.h"
#include "qzrm_errno.h"
#include "qzrm_prm.h"

namespace {

// Peers have node ids 1 to 256, while the arrays and peerAddr count from 0, so index i stands for
// id i + 1. The arrays in runEcho are sized by this number too.
constexpr int kPeers = 256;
constexpr uint16_t kDrcPort = 7400;
constexpr uint16_t kEchoPort = 7401;
constexpr PrmDRCNodeID_t kServerId = 1000;
constexpr uint32_t kServerAddr = 0x7F000002u;  // 127.0.0.2
// A header and a version 2 trailer with nothing between them. Heartbeat answers and echo datagrams
// both have this size, which keeps the two phases comparable.
constexpr size_t kPacket = static_cast<size_t>(PRM_HDR_SIZE) + static_cast<size_t>(PRM_DRC_TRAILER_V2);

uint32_t peerAddr(int i) { return 0x7F010001u + static_cast<uint32_t>(i); }  // 127.1.0.1 on
// main adds nodes and looks them up by this token and tokenOf hands it out, so the three agree as
// long as they all go through here.
int32_t peerToken(PrmDRCNodeID_t id) { return PRM_DRC_MANAGED_BIT | static_cast<int32_t>(id); }

// Counted by the simulated peers, read by the server.
struct Shared {
  // In and Out are seen from the peers: In is what the server sent, Out is what went back to it.
  // In also counts datagrams that got no answer.
  uint64_t drcIn, drcOut, drcBytesIn, drcBytesOut;
  uint64_t echoIn, echoOut, echoBytesIn, echoBytesOut;
};
// Set in main before the fork, so that both processes use the same memory and the peers' additions
// reach the server.
Shared* shared = nullptr;
// Relaxed order keeps each counter whole but promises nothing between counters. The phases
// therefore pause before they read the totals.
uint64_t load(const uint64_t& v) { return __atomic_load_n(&v, __ATOMIC_RELAXED); }
void add(uint64_t& v, uint64_t n) { __atomic_fetch_add(&v, n, __ATOMIC_RELAXED); }

double monotonic() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Covers the calling process alone. The simulated peers run in a child, so their work does not
// enter the server's figure.
double processCpu() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Address and port are in host byte order. The socket does not block, which lets callers drain it
// until nothing is left. Returns -1 when the socket cannot be made or bound, and closes it in the
// second case.
int udpSocket(uint32_t addr, uint16_t port, bool pktinfo) {
  int s = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
  if (s < 0) return -1;
  int one = 1;
  // The server's own address and the peers' wildcard share one port, and Linux permits that for
  // UDP only when both sockets set this option.
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (pktinfo) setsockopt(s, IPPROTO_IP, IP_PKTINFO, &one, sizeof one);
  // Asks for 1 MiB, since a whole group of datagrams can arrive at once; the kernel may grant
  // less.
  int buf = 1 << 20;
  setsockopt(s, SOL_SOCKET, SO_RCVBUF, &buf, sizeof buf);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(addr);
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(s);
    return -1;
  }
  return s;
}

// ---- the simulated peers ----

// Builds a peer's heartbeat answer to the server's heartbeat; false when the
// packet is not a heartbeat for a known peer.
bool answerHeartbeat(const unsigned char* in, size_t n, unsigned char* out) {
  // The header and trailer are copied out below, so a datagram too short for both is turned away
  // first.
  if (n < kPacket) return false;
  PrmHdr_t hdr;
  memcpy(&hdr, in, sizeof hdr);
  iovec v{&hdr, sizeof hdr};
  msghdr m{};
  m.msg_iov = &v;
  m.msg_iovlen = 1;
  // The message descriptor points at the header copy, so decoding changes hdr and leaves the input
  // bytes alone. The lower bound on Length is tested before the cast to size_t, so a negative
  // length cannot pass as a huge one. Together the two bounds keep the trailer read inside the
  // datagram.
  if (DecodeEndianFromMsgTransfer(&m, nullptr) != 0 || !(hdr.MsgType & PRM_DRC_EXTENDED) ||
      (hdr.MsgType & PRM_TYPE_MASK) != PRM_HB || hdr.Length < static_cast<int16_t>(kPacket) ||
      static_cast<size_t>(hdr.Length) > n)
    return false;
  PrmDRCTrailerV2_t t;
  // The trailer is found from the end of the stated length, not from the end of the datagram. With
  // Length equal to kPacket it starts right behind the header.
  memcpy(&t, in + hdr.Length - PRM_DRC_TRAILER_V2, sizeof t);
  // Same byte order on both sides: the trailer needs no swapping.
  if (t.V1.Version != 2 || !(t.V1.Flags & PRM_DRCT_HB) || t.DstNodeID < 1 || t.DstNodeID > kPeers) return false;
  PrmHdr_t a{};
  a.MsgType = PRM_HB;
  a.Length = static_cast<int16_t>(kPacket);
  a.SrcNode = a.DestNode = PRM_DRC_NODE;
  // The answer carries the heartbeat's own sequence numbers back.
  a.SeqNbr1 = hdr.SeqNbr1;
  a.SeqNbr2 = hdr.SeqNbr2;
  SetPrmDRCExtendedMsg(&a);
  // Reuses the same descriptor, now aimed at the answer's header. Encoding has to follow the last
  // change to the header and precede the copy to out.
  v.iov_base = &a;
  EncodeEndianToMsgTransfer(&m);
  PrmDRCTrailerV2_t r{};
  r.DstNodeID = kServerId;
  r.V1.Version = 2;
  r.V1.SessionState = PrmSessionUp;
  r.V1.Flags = PRM_DRCT_HBACK | PRM_DRCT_SEC;
  r.V1.ClientToken = static_cast<PrmDRCUserToken_t>(t.DstNodeID);
  r.V1.SrcNodeID = t.DstNodeID;
  // The second part is the peer's id, so the session ids of the simulated peers differ from one
  // another and stay the same from answer to answer. The destination session is the one the server
  // just sent.
  r.V1.SrcSessId.Parts[0] = 0x5eed;
  r.V1.SrcSessId.Parts[1] = static_cast<uint32_t>(t.DstNodeID);
  r.V1.DstSessId = t.V1.SrcSessId;
  memcpy(out, &a, sizeof a);
  memcpy(out + sizeof a, &r, sizeof r);
  return true;
}

// One socket per port answers for every peer, each answer from the address
// the datagram was sent to.
[[noreturn]] void simulatePeers() {
  int socks[2] = {udpSocket(INADDR_ANY, kDrcPort, true), udpSocket(INADDR_ANY, kEchoPort, true)};
  if (socks[0] < 0 || socks[1] < 0) _exit(80);
  constexpr int kBatch = 256;
  // Static because the packet buffers alone take 1 MiB (2 x 256 x 2048 bytes), a lot for a stack.
  static unsigned char in[kBatch][2048], out[kBatch][2048];
  static char inCtl[kBatch][64], outCtl[kBatch][64];
  static sockaddr_in from[kBatch];
  static mmsghdr rx[kBatch], tx[kBatch];
  static iovec rxv[kBatch], txv[kBatch];
  for (;;) {
    pollfd p[2] = {{socks[0], POLLIN, 0}, {socks[1], POLLIN, 0}};
    if (poll(p, 2, -1) <= 0) continue;
    for (int k = 0; k < 2; ++k) {
      if (!(p[k].revents & POLLIN)) continue;
      // Rebuilt before each receive, because recvmmsg overwrites the name and control lengths with
      // what it actually stored.
      for (int i = 0; i < kBatch; ++i) {
        rxv[i] = iovec{in[i], sizeof in[i]};
        rx[i].msg_hdr = msghdr{};
        rx[i].msg_hdr.msg_name = &from[i];
        rx[i].msg_hdr.msg_namelen = sizeof from[i];
        rx[i].msg_hdr.msg_iov = &rxv[i];
        rx[i].msg_hdr.msg_iovlen = 1;
        rx[i].msg_hdr.msg_control = inCtl[i];
        rx[i].msg_hdr.msg_controllen = sizeof inCtl[i];
      }
      // Takes at most one batch. Anything left keeps the socket readable, so the next poll returns
      // at once.
      int got = recvmmsg(socks[k], rx, kBatch, MSG_DONTWAIT, nullptr);
      if (got <= 0) continue;
      // Counts answers, not datagrams, and so packs tx without gaps. If datagram 3 of 0 to 4 is
      // refused, datagram 4 is answered from slot 3, still under its own sender's address from[4].
      int n = 0;
      uint64_t bytesIn = 0, bytesOut = 0;
      for (int i = 0; i < got; ++i) {
        bytesIn += rx[i].msg_len;
        in_addr dst{};
        bool haveDst = false;
        for (cmsghdr* c = CMSG_FIRSTHDR(&rx[i].msg_hdr); c != nullptr; c = CMSG_NXTHDR(&rx[i].msg_hdr, c))
          if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
            // The socket is bound to the wildcard, so this control message is what tells which
            // peer was addressed.
            dst = reinterpret_cast<in_pktinfo*>(CMSG_DATA(c))->ipi_addr;
            haveDst = true;
          }
        if (!haveDst) continue;
        size_t len = rx[i].msg_len;
        if (k == 0) {
          if (!answerHeartbeat(in[i], len, out[n])) continue;
          len = kPacket;
        } else {
          memcpy(out[n], in[i], len);
        }
        txv[n] = iovec{out[n], len};
        tx[n].msg_hdr = msghdr{};
        tx[n].msg_hdr.msg_name = &from[i];
        tx[n].msg_hdr.msg_namelen = sizeof from[i];
        tx[n].msg_hdr.msg_iov = &txv[n];
        tx[n].msg_hdr.msg_iovlen = 1;
        // Zeroing leaves the interface index at 0, so routing chooses the interface. It also
        // clears the padding that CMSG_SPACE counts and CMSG_LEN does not.
        memset(outCtl[n], 0, sizeof outCtl[n]);
        tx[n].msg_hdr.msg_control = outCtl[n];
        tx[n].msg_hdr.msg_controllen = CMSG_SPACE(sizeof(in_pktinfo));
        cmsghdr* c = CMSG_FIRSTHDR(&tx[n].msg_hdr);
        c->cmsg_level = IPPROTO_IP;
        c->cmsg_type = IP_PKTINFO;
        c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
        // On sending, this field sets the source address. The server thus sees the answer come
        // from the peer it wrote to.
        reinterpret_cast<in_pktinfo*>(CMSG_DATA(c))->ipi_spec_dst = dst;
        ++n;
      }
      // May send fewer than n, or return -1. The byte loop then covers just what went out, and the
      // count below is clamped at 0.
      int sent = n > 0 ? sendmmsg(socks[k], tx, static_cast<unsigned>(n), 0) : 0;
      for (int i = 0; i < sent; ++i) bytesOut += txv[i].iov_len;
      // The counters are raised after the send, so the server can hold an answer that is not yet
      // counted here.
      add(k == 0 ? shared->drcIn : shared->echoIn, static_cast<uint64_t>(got));
      add(k == 0 ? shared->drcBytesIn : shared->echoBytesIn, bytesIn);
      add(k == 0 ? shared->drcOut : shared->echoOut, static_cast<uint64_t>(sent > 0 ? sent : 0));
      add(k == 0 ? shared->drcBytesOut : shared->echoBytesOut, bytesOut);
    }
  }
}

// ---- the server ----

int ups = 0, downs = 0;
void onResult(PrmResult_t r) {
  // Other result codes are ignored. Among those with -4, anything but a node-up counts as a down.
  // Both are counts of events, not of peers: a peer that drops and returns adds one to each, and
  // main reports failure if downs is not 0.
  if (r.RC != -4) return;
  if (r.Errno == PRM_EDRCNODEUP) ++ups;
  else ++downs;
}
void onIP(PrmIPStatus_t) {}
int refresh(PrmDRCNodeToken_t, _PrmDRCSecKeyRefreshStatus* s) {
  *s = PRM_DRC_SECKEY_NO_CHANGE;
  return 0;
}
// Accepts ids 1 to kPeers; for others it returns 1 and leaves the token untouched.
int tokenOf(PrmDRCNodeID_t* id, PrmDRCNodeToken_t* token) {
  if (*id < 1 || *id > kPeers) return 1;
  *token = peerToken(*id);
  return 0;
}
sec_key_desc noKey{};

// One phase's result. The peer fields are differences of the shared counters, so peerIn and
// bytesIn describe what the server sent, while answers is the server's own count of what it
// received.
struct Phase {
  int rounds = 0;
  uint64_t answers = 0;  // datagrams the server took in
  double wall = 0, cpu = 0;
  uint64_t peerIn = 0, peerOut = 0, bytesIn = 0, bytesOut = 0;
};

double untilMs(double due) {
  double ms = (due - monotonic()) * 1000.0;
  // The caller cuts the value to whole milliseconds, so one is added: 3.4 ms becomes 4.4 and poll
  // waits 4. Without it the loop would wake early and spin with a zero timeout until the time is
  // due.
  return ms < 0 ? 0 : ms + 1;
}

// Heartbeats on schedule and reads the answers; counts the answers when
// answers is not null.
void driveHeartbeats(double seconds, int* rounds, uint64_t* answers, bool (*done)()) {
  const double end = monotonic() + seconds;
  // Used as a time from now, and asked for again after each round.
  timeval iv = PrmDRCNextHBTime();
  double due = monotonic() + static_cast<double>(iv.tv_sec) + static_cast<double>(iv.tv_usec) / 1e6;
  char buf[2048];
  while (monotonic() < end && (done == nullptr || !done())) {
    double wait = untilMs(due < end ? due : end);
    pollfd p{PrmCb.ReadSock, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(wait)) > 0) {
      // At most 1024 receives per wake-up, so a steady stream of datagrams cannot keep the loop
      // from its timer.
      for (int guard = 0; guard < 4 * kPeers; ++guard) {
        int node = 0, len = 0;
        unsigned long flags = 0;
        iovec v{buf, sizeof buf};
        int rc = PrmRecvMsg(&node, &v, 1, &len, &flags);
        // A -7 ends the draining and a -5 counts as an answer; other codes just go on to the next
        // receive.
        if (rc == -7) break;
        if (rc == -5 && answers != nullptr) ++*answers;
      }
    }
    if (monotonic() >= due) {
      if (PrmDRCRedriveHB() == 0 && rounds != nullptr) ++*rounds;
      PrmRetry();
      iv = PrmDRCNextHBTime();
      // Counted from now, not from the previous due time, so a late round moves the later ones
      // back instead of causing a burst. runEcho does the same.
      due = monotonic() + static_cast<double>(iv.tv_sec) + static_cast<double>(iv.tv_usec) / 1e6;
    }
  }
}

bool allUp() { return ups >= kPeers; }

Phase runHeartbeats(double seconds) {
  Phase ph;
  // The counters run on from the bring-up, so each phase subtracts a snapshot taken at its start.
  const Shared before = *shared;
  const double w0 = monotonic(), c0 = processCpu();
  driveHeartbeats(seconds, &ph.rounds, &ph.answers, nullptr);
  ph.cpu = processCpu() - c0;
  ph.wall = monotonic() - w0;
  // CPU and wall time are already taken, so this pause is not measured. It gives the peers time to
  // answer the last round and add it to the counters.
  usleep(20000);
  ph.peerIn = load(shared->drcIn) - before.drcIn;
  ph.peerOut = load(shared->drcOut) - before.drcOut;
  ph.bytesIn = load(shared->drcBytesIn) - before.drcBytesIn;
  ph.bytesOut = load(shared->drcBytesOut) - before.drcBytesOut;
  return ph;
}

// The same datagrams by hand: each round sends one group's worth with one
// sendmmsg and takes the echoes in with recvmmsg.
Phase runEcho(double seconds, int groupSize, timeval interval) {
  Phase ph;
  int s = udpSocket(kServerAddr, kEchoPort, false);
  // Without a socket the phase stays all zero, and main then prints a ratio of 0.00x.
  if (s < 0) return ph;
  static unsigned char out[kPeers][kPacket], in[kPeers][2048];
  static sockaddr_in to[kPeers];
  static mmsghdr tx[kPeers], rx[kPeers];
  static iovec txv[kPeers], rxv[kPeers];
  for (int i = 0; i < kPeers; ++i) {
    memset(out[i], 0x5a, kPacket);
    to[i] = sockaddr_in{};
    to[i].sin_family = AF_INET;
    to[i].sin_port = htons(kEchoPort);
    to[i].sin_addr.s_addr = htonl(peerAddr(i));
  }
  const double step = static_cast<double>(interval.tv_sec) + static_cast<double>(interval.tv_usec) / 1e6;
  const Shared before = *shared;
  const double w0 = monotonic(), c0 = processCpu();
  const double end = w0 + seconds;
  double due = w0 + step;
  int next = 0;
  while (monotonic() < end) {
    double wait = untilMs(due < end ? due : end);
    pollfd p{s, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(wait)) > 0) {
      // Receives until nothing is waiting; the headers are reset on each pass because recvmmsg
      // writes to them.
      for (;;) {
        for (int i = 0; i < kPeers; ++i) {
          rxv[i] = iovec{in[i], sizeof in[i]};
          rx[i].msg_hdr = msghdr{};
          rx[i].msg_hdr.msg_iov = &rxv[i];
          rx[i].msg_hdr.msg_iovlen = 1;
        }
        int got = recvmmsg(s, rx, kPeers, MSG_DONTWAIT, nullptr);
        if (got <= 0) break;
        ph.answers += static_cast<uint64_t>(got);
      }
    }
    if (monotonic() >= due) {
      int n = 0;
      // next carries over between rounds, so the groups walk through all peers before starting
      // again. A group of 64 needs four rounds; a group of 100 gives rounds of 100, 100 and 56.
      for (; n < groupSize && next < kPeers; ++n, ++next) {
        txv[n] = iovec{out[next], kPacket};
        tx[n].msg_hdr = msghdr{};
        tx[n].msg_hdr.msg_name = &to[next];
        tx[n].msg_hdr.msg_namelen = sizeof to[next];
        tx[n].msg_hdr.msg_iov = &txv[n];
        tx[n].msg_hdr.msg_iovlen = 1;
      }
      if (next >= kPeers) next = 0;
      // A round counts when its whole group was sent.
      if (sendmmsg(s, tx, static_cast<unsigned>(n), 0) == n) ++ph.rounds;
      due = monotonic() + step;
    }
  }
  ph.cpu = processCpu() - c0;
  ph.wall = monotonic() - w0;
  usleep(20000);
  ph.peerIn = load(shared->echoIn) - before.echoIn;
  ph.peerOut = load(shared->echoOut) - before.echoOut;
  ph.bytesIn = load(shared->echoBytesIn) - before.echoBytesIn;
  ph.bytesOut = load(shared->echoBytesOut) - before.echoBytesOut;
  close(s);
  return ph;
}

void print(const char* name, const Phase& ph) {
  // Avoids dividing by zero when no round succeeded.
  const double rounds = ph.rounds > 0 ? ph.rounds : 1;
  // The out columns come from the peers' In counters. CPU seconds become microseconds per round:
  // 0.02 s over 100 rounds prints as 200.0.
  printf("%-28s %4d rounds in %5.2f s  out %6.1f x %3.0f B  in %6.1f x %3.0f B  cpu %8.1f us/round\n",
         name, ph.rounds, ph.wall, static_cast<double>(ph.peerIn) / rounds,
         ph.peerIn ? static_cast<double>(ph.bytesIn) / static_cast<double>(ph.peerIn) : 0.0,
         static_cast<double>(ph.answers) / rounds,
         ph.peerOut ? static_cast<double>(ph.bytesOut) / static_cast<double>(ph.peerOut) : 0.0,
         ph.cpu * 1e6 / rounds);
}

// The key includes its equals sign and the first match wins. Text that is not a number becomes 0
// through atoi, which main's range check rejects for both options.
int argValue(int argc, char** argv, const char* key, int dflt) {
  const size_t k = strlen(key);
  for (int i = 1; i < argc; ++i)
    if (strncmp(argv[i], key, k) == 0) return atoi(argv[i] + k);
  return dflt;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argValue(argc, argv, "--seconds=", 10);
  const int group = argValue(argc, argv, "--group=", 64);
  if (seconds < 1 || group < 2 || group > 256) {
    fprintf(stderr, "usage: %s [--seconds=N] [--group=2..256]\n", argv[0]);
    return 2;
  }
  // A new network namespace starts with its loopback down, so it is brought up after unshare. The
  // child forked later inherits the namespace.
  if (unshare(CLONE_NEWNET) != 0 || !prmtest::loopbackUp()) {
    fprintf(stderr, "needs a network namespace of its own (root)\n");
    return 1;
  }
  void* mem = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (mem == MAP_FAILED) return 1;
  shared = static_cast<Shared*>(mem);
  *shared = Shared{};
  // The server binds first so that its address wins over the peers' wildcard.
  int rs = udpSocket(kServerAddr, kDrcPort, false);
  if (rs < 0) return 1;
  // Forked before PrmDRCInit, so the library's state is set up in the server process alone.
  pid_t peers = fork();
  // Does not return, so the child never reaches the server code below.
  if (peers == 0) simulatePeers();
  // Time for the child to bind its sockets before the first heartbeat goes out.
  usleep(50000);
  PrmDRCNodeID_t me = kServerId;
  // The number in the text equals kDrcPort, where the peers listen; keep the two the same.
  if (PrmDRCInit("drc=7400", onResult, &rs, nullptr, &me, tokenOf, 1, nullptr, refresh, &noKey,
                 static_cast<int>(PRM_INIT_RR_IP_XMIT) | static_cast<int>(PRM_INIT_ENABLE_EAGAIN), onIP) != 0) {
    fprintf(stderr, "PrmDRCInit failed: %d\n", PrmErrno);
    return 1;
  }
  PrmSet(1, 40, 0, 1);
  PrmHBTuning_t tuning{1, 3, 0, 0};
  PrmDRCTuneHeartbeat(&tuning);
  // Set before any node is added. What follows uses the queue's resulting GroupSize, not this
  // argument.
  PrmDRC.HbQ.MaxGrpSz = static_cast<uint16_t>(group);
  for (int i = 0; i < kPeers; ++i) {
    PrmDRCNodeID_t id = static_cast<PrmDRCNodeID_t>(i + 1);
    in6_addr a{};
    // Builds an IPv4-mapped IPv6 address: ten zero bytes, two of 0xff, then the IPv4 address in
    // network order. Node 1 becomes ::ffff:127.1.0.1.
    a.s6_addr[10] = a.s6_addr[11] = 0xff;
    uint32_t be = htonl(peerAddr(i));
    memcpy(a.s6_addr + 12, &be, 4);
    if (PrmDRCAddNode(peerToken(id), &id, &a, 1, PRM_SECPOLICY_DISABLED, nullptr) != 0) {
      fprintf(stderr, "PrmDRCAddNode %d failed: %d\n", i + 1, PrmErrno);
      return 1;
    }
  }
  // Waits up to 10 seconds but stops once allUp holds. The null counters keep the bring-up out of
  // the results.
  driveHeartbeats(10, nullptr, nullptr, allUp);
  int rc = 0;
  if (!allUp()) {
    fprintf(stderr, "only %d of %d peers came up\n", ups, kPeers);
    rc = 1;
  } else {
    const PrmDRCHbQueue_t& q = PrmDRC.HbQ;
    printf("%d peers, group size %d, interval %ld.%06ld s, %d s per phase\n", kPeers, q.GroupSize,
           static_cast<long>(q.Interval.tv_sec), static_cast<long>(q.Interval.tv_usec), seconds);
    Phase hb = runHeartbeats(seconds);
    // Takes the group size and interval the library really used, so both phases send at the same
    // pace. runEcho makes no library calls, so its CPU time is that of the plain loop.
    Phase echo = runEcho(seconds, q.GroupSize, q.Interval);
    print("grouped heartbeats", hb);
    print("sendmmsg/recvmmsg echo", echo);
    // Dividing by rounds lets the phases be compared even if they completed different numbers of
    // them.
    const double perHb = hb.cpu / (hb.rounds > 0 ? hb.rounds : 1);
    const double perEcho = echo.cpu / (echo.rounds > 0 ? echo.rounds : 1);
    printf("ratio %.2fx\n", perEcho > 0 ? perHb / perEcho : 0.0);
    // A phase boundary may fall between an answer and its receipt: one group's slack.
    auto lost = [&](const Phase& ph) { return ph.answers + q.GroupSize < ph.peerIn; };
    // Every answer came from the peer's configured address (none discovered), found up.
    int strays = 0;
    for (int i = 0; i < kPeers; ++i) {
      const PrmDRCNodeCB_t* n = PrmGetDRCNodeCB(peerToken(static_cast<PrmDRCNodeID_t>(i + 1)));
      // Adds 1 for a peer that is missing, has other than one address, or whose address is not up.
      // The null test comes first because the rest reads through n.
      strays += n == nullptr || n->IPCount != 1 || n->IPTable[0].State != PRM_IP_UP;
    }
    // With groups of 64 and 6400 datagrams at the peers, 6336 answers pass and 6335 count as a
    // loss. A down during the bring-up fails the run too.
    if (downs != 0 || strays != 0 || lost(hb) || lost(echo)) {
      fprintf(stderr, "peers went down (%d), answered from elsewhere (%d) or datagrams were lost\n", downs, strays);
      rc = 1;
    }
  }
  // The peers loop without end, so a signal stops them, and waitpid then collects the child.
  kill(peers, SIGTERM);
  waitpid(peers, nullptr, 0);
  return rc;
}
