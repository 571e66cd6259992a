// Cluster-mode start and the base step shared with the management-domain
// mode: tables, service port, sockets and pacing.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "qzrm_debug.h"
#include "qzrm_errno.h"
#include "qzrm_prm.h"
#include "qzrm_sec.h"
#include "qzrm_sock.h"
#include "qzrm_topo.h"

extern "C" {
// Zero or less turns pacing off, since PrmXmit tests for a positive value.
int32_t PrmDelayUsecPerKB = 0;
int32_t PrmPaceBytes = 0;
int32_t PrmPacedKB = 0;
}

namespace {

// Sockets stored in PrmCb by an earlier base step, closed by the next one.
bool haveSockets = false;

// A whole decimal number, or -1.
long decimal(const char* text) {
  if (text == nullptr || *text == '\0') return -1;
  char* end = nullptr;
  // strtol reports overflow through errno alone and does not clear it on success, so an old value
  // must be removed first.
  errno = 0;
  long v = strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || v < 0) return -1;
  return v;
}

}  // namespace

extern "C" {

// serviceName takes three forms: text with '=' and a port, meaning the caller brings its own
// socket in *readSock; a plain number from 1025 to 32767; or a name to look up. Failure gives -1,
// or -9 for certain socket failures, with the cause in PrmErrno.
int PrmBaseInit(const char* serviceName, int* readSock, int* icmpSock, int initFlags) {
  // The tables are reset below; sockets of an earlier start are closed
  // once the new ones are chosen.
  int oldRead = haveSockets ? PrmCb.ReadSock : -1;
  int oldSr = haveSockets ? PrmCb.IPv4SRWriteSock : -1;
  int oldIcmp = haveSockets ? PrmCb.ICMPSock : -1;
  haveSockets = true;
  if (PrmInitData() != 0) {
    PrmErrno = PRM_EINITALLOC;
    return -1;
  }
  // Minus one means no socket. Fields that a failed start leaves this way are skipped when the
  // next base step closes old sockets.
  PrmCb.ReadSock = PrmCb.ICMPSock = PrmCb.IPv4SRWriteSock = -1;
  // Just the IPv6 choice is taken over here; PrmSvkInit handles the flags that belong to cluster
  // mode.
  PrmCb.InitFlags |= initFlags & PRM_INIT_USE_AF_INET6_SOCK;
  if (serviceName == nullptr) {
    PrmErrno = EINVAL;
    return -1;
  }
  const char* eq = strchr(serviceName, '=');
  bool ownSocket = eq != nullptr;
  long port;
  if (ownSocket) {
    port = decimal(eq + 1);
    if (port < 0 || port > 65535) {
      PrmErrno = PRM_ENOSERVICE;
      return -1;
    }
    PrmCb.Port = htons(static_cast<uint16_t>(port));
  } else if ((port = decimal(serviceName)) >= 1025 && port <= 32767) {
    PrmCb.Port = htons(static_cast<uint16_t>(port));
  } else {
    // Numbers outside the range above, such as "80", also arrive here and are looked up as service
    // names.
    in_port_t p = 0;
    if (ServiceToPort(serviceName, "udp", &p) != 0) {
      PrmErrno = PRM_ENOSERVICE;
      return -1;
    }
    PrmCb.Port = p;
  }
  // The old read socket stays open if the caller hands the same one in again. Otherwise it is
  // closed before a new one is opened, so the same port can be bound again.
  if (oldRead >= 0 && (readSock == nullptr || !ownSocket || *readSock != oldRead)) CloseSocket(oldRead);
  if (oldSr >= 0) CloseSocket(oldSr);
  if (readSock == nullptr) {
    PrmErrno = EINVAL;
    return -1;
  }
  if (ownSocket) {
    // No source-route socket: source-routed sends fall back to ReadSock.
    PrmCb.ReadSock = *readSock;
    PrmCb.ListenPort = PrmCb.Port;
  } else {
    PrmCb.ListenPort = PrmCb.Port;
    // Changes the port listened on, while packets still go to PrmCb.Port at the peers. Base 0 lets
    // strtoul accept hexadecimal and octal too: "0x3039" is 12345.
    if (const char* lp = getenv("QZDORV_LISTEN_PORT")) {
      char* end = nullptr;
      errno = 0;
      unsigned long v = strtoul(lp, &end, 0);
      if (errno != 0 || end == lp || *end != '\0' || v > 65535) {
        PrmErrno = EINVAL;
        return -1;
      }
      PrmCb.ListenPort = htons(static_cast<uint16_t>(v));
    }
    int family = (PrmCb.InitFlags & PRM_INIT_USE_AF_INET6_SOCK) ? AF_INET6 : AF_INET;
    int s = OpenUdpSocket(static_cast<in_port_t>(PrmCb.ListenPort), family, 0);
    if (s < 0) {
      PrmErrno = PRM_EUDPSOCK;
      fprintf(stderr, "PrmBaseInit(): RM_OPEN_UDP OpenUdpSocket() failure. rc=%d. \n", s);
      // The value -9 is passed up unchanged so that PrmSvkInit's caller can tell it from other
      // failures.
      return s == -9 ? -9 : -1;
    }
    PrmCb.ReadSock = *readSock = s;
    // IPv4 even when the read socket is IPv6, because the source routes PrmXmit builds are IPv4
    // options.
    s = OpenUdpSocket(0, AF_INET, 1);
    if (s < 0) {
      PrmErrno = PRM_EUDPSOCK;
      fprintf(stderr, "PrmBaseInit(): RM_OPEN_UDP OpenUdpSocket() for IPv4 socket failure. rc=%d. \n",
              s);
      return -9;
    }
    PrmCb.IPv4SRWriteSock = s;
  }
  if (oldIcmp >= 0) CloseSocket(oldIcmp);
  // The ICMP socket is optional: with a null pointer PrmCb.ICMPSock stays -1.
  if (icmpSock != nullptr) {
    int s = OpenICMPSocket(0);
    if (s < 0) {
      PrmErrno = PRM_EICMPSOCK;
      return -1;
    }
    PrmCb.ICMPSock = *icmpSock = s;
  }
  PrmPaceBytes = PrmPacedKB = 0;
  PrmDelayUsecPerKB = 0;
  // A text without a leading number reads as 0 and leaves pacing off.
  if (const char* d = getenv("PRM_DELAY_USEC_PER_KB_SEND")) PrmDelayUsecPerKB = atoi(d);
  // Set after the sockets are ready, since PrmSvkInit takes this bit as leave to skip the base
  // step.
  PrmClusterMode |= PRM_SOCKETS_OPEN;
  return 0;
}

int PrmSvkInit(const char* serviceName, PrmCbFn_t callback, int* readSock, int* icmpSock,
               int initFlags) {
  // A second start of cluster mode is refused before anything is touched.
  if (PrmClusterMode & PRM_CLUSTER_MODE) {
    PrmErrno = EINVAL;
    return -1;
  }
  if ((PrmClusterMode & PRM_DRC_MODE) && (PrmCb.InitFlags & PRM_INIT_USE_AF_INET6_SOCK)) {
    PrmErrno = PRM_EIPV6DRC;
    return -1;
  }
  // When the management-domain mode or an earlier attempt has opened the sockets, they are shared;
  // serviceName is then unused, and readSock and icmpSock are not written.
  if ((PrmClusterMode & (PRM_DRC_MODE | PRM_SOCKETS_OPEN)) == 0) {
    int rc = PrmBaseInit(serviceName, readSock, icmpSock, initFlags);
    if (rc != 0) return rc == -9 ? -9 : -1;
  }
  if (PrmLoadHbClient(pPrmHb) != 0) {
    PrmErrno = PRM_ENOCLUSTERTYPE;
    return -1;
  }
  Hb_Node_Number me = -1;
  if (pPrmHb->GetMyNodeNumber(&me) != Hb_Success) {
    PrmErrno = PRM_ENOTINCONFIG;
    return -1;
  }
  PrmCb.ThisNode = me;
  prmsec_start();
  (void)prmsec_fetch_key_from_nemb();
  if (callback == nullptr) {
    PrmErrno = EINVAL;
    return -1;
  }
  // Slot 0 serves cluster nodes; completions of management-domain peers use slot 1.
  PrmCb.CbFn[0] = callback;
  if (initFlags & PRM_INIT_ENABLE_SECERR_CB) PrmCb.SvkInitFlags |= PRM_INIT_ENABLE_SECERR_CB;
  if (initFlags & PRM_INIT_ENABLE_EAGAIN) PrmCb.InitFlags |= PRM_INIT_ENABLE_EAGAIN;
  // Comes last because PrmSendMsg accepts cluster nodes as soon as this bit is set.
  PrmClusterMode |= PRM_CLUSTER_MODE;
  return 0;
}

int PrmInit(const char* serviceName, PrmCbFn_t callback, int* readSock, int* icmpSock) {
  return PrmSvkInit(serviceName, callback, readSock, icmpSock, PRM_INIT_DEFAULT);
}

void PrmSetDelayFactor(int usec) { PrmDelayUsecPerKB = usec; }

int PrmSecStatus(long* version) {
  // A daemon that cannot be asked leaves the state held (the refresh only
  // replaces it once a new status was read).
  (void)prmsec_fetch_key_from_nemb();
  return prmsec_security_status(version);
}

}  // extern "C"
