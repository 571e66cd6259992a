// Test helpers: a child process in a network namespace of its own with the
// loopback up, a topology daemon naming the local node, and a peer socket
// that reads and writes raw packets of the protocol.
#pragma once

#include <arpa/inet.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "forked_child.h"
#include "TopoDaemon.h"
#include "qzrm_hdr.h"
#include "qzrm_prm.h"

namespace prmtest {

inline bool loopbackUp() {
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  struct ifreq ifr{};
  strcpy(ifr.ifr_name, "lo");
  bool ok = ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
  ifr.ifr_flags |= IFF_UP;
  ok = ok && ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
  close(s);
  return ok;
}

// Runs the body in a child with its own network and System V IPC
// namespaces (the topology daemon's segments are keyed by ftok, which may
// collide between tests run side by side); the body's result is the exit
// code (-1 when the child died).
inline int inOwnNetwork(const std::function<int()>& body) {
  return qel::testsupport::exitCodeInChild(
      [&] { return unshare(CLONE_NEWNET | CLONE_NEWIPC) != 0 || !loopbackUp() ? 100 : body(); });
}

inline uint32_t nodeAddr(int node) { return 0x7F000002u + static_cast<uint32_t>(node); }

// A UDP socket bound to the node's own 127.0.0.N.
inline int boundSocket(int node, uint16_t port) {
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(nodeAddr(node));
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(s);
    return -1;
  }
  return s;
}

// A daemon naming `local` among four nodes, routes to the given nodes.
inline bool startDaemon(topsvcs::TopoDaemon& d, const std::string& path, int local,
                        const std::vector<int>& routed, const std::vector<int>& nonIp = {}) {
  topsvcs::Script s;
  s.localNode = static_cast<int16_t>(local);
  s.maxNodes = 4;
  s.adaptersPerNode = 1;
  for (uint32_t n = 0; n < 4; ++n) s.adapters.push_back(topsvcs::makeAdapter(n, nodeAddr(static_cast<int>(n)), 0, "e"));
  setenv("HB_SERVER_SOCKET", path.c_str(), 1);
  if (!d.start(path, s)) return false;
  for (int n : routed) d.setRoute(n, {topsvcs::v4Mapped(nodeAddr(n))});
  for (int n : nonIp) d.setRoute(n, {}, true);
  return true;
}

struct Packet {
  PrmHdr_t hdr{};
  std::string data;
};

// The far end of the protocol, driven by hand.
class Peer {
 public:
  Peer(int node, uint16_t port) : node_(node), port_(port), sock_(boundSocket(node, port)) {}
  ~Peer() {
    if (sock_ >= 0) close(sock_);
  }
  bool ok() const { return sock_ >= 0; }
  // One packet within ms, decoded; false when none came.
  bool recv(Packet* p, int ms) {
    struct pollfd f{sock_, POLLIN, 0};
    if (poll(&f, 1, ms) <= 0) return false;
    char buf[65536];
    ssize_t n = ::recv(sock_, buf, sizeof buf, 0);
    if (n < 16) return false;
    memcpy(&p->hdr, buf, 16);
    struct iovec v{&p->hdr, 16};
    struct msghdr mh{};
    mh.msg_iov = &v;
    mh.msg_iovlen = 1;
    DecodeEndianFromMsgTransfer(&mh, nullptr);
    p->data.assign(buf + 16, static_cast<size_t>(n - 16));
    return true;
  }
  // Sends a header (Length filled in) and data to the local node.
  void send(uint16_t type, int destNode, uint16_t seq1, uint16_t seq2, const std::string& data = "",
            uint16_t presumed = 0) {
    PrmHdr_t h{};
    h.MsgType = SET_ENDIAN_TO_MSGTYPE(type, PRM_ENDIAN_LITTLE);
    h.Length = static_cast<int16_t>(16 + data.size());
    h.SrcNode = static_cast<int16_t>(node_);
    h.DestNode = static_cast<int16_t>(destNode);
    h.PresumedNxt = presumed;
    h.SeqNbr1 = seq1;
    h.SeqNbr2 = seq2;
    struct iovec v[2] = {{&h, 16}, {const_cast<char*>(data.data()), data.size()}};
    struct msghdr mh{};
    mh.msg_iov = v;
    mh.msg_iovlen = data.empty() ? 1 : 2;
    EncodeEndianToMsgTransfer(&mh);
    sendRaw(v, data.empty() ? 1 : 2);
  }
  void sendRaw(struct iovec* v, int n) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port_);
    to.sin_addr.s_addr = htonl(nodeAddr(local_));
    struct msghdr mh{};
    mh.msg_name = &to;
    mh.msg_namelen = sizeof to;
    mh.msg_iov = v;
    mh.msg_iovlen = static_cast<size_t>(n);
    sendmsg(sock_, &mh, 0);
  }
  void setLocal(int local) { local_ = local; }
  void closeSocket() {
    if (sock_ >= 0) close(sock_);
    sock_ = -1;
  }

 private:
  int node_;
  uint16_t port_;
  int sock_;
  int local_ = 1;
};

// Makes every running retry timer due, then runs the retry pass.
inline int fastForward() {
  for (PrmNodeCB_t* cb = PrmWorkQ.head; cb != nullptr; cb = cb->next) cb->PrmSendWindow.NextTime = timeval{0, 1};
  return PrmRetry();
}

}  // namespace prmtest
