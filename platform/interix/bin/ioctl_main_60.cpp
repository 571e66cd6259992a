// winnetconf: the network helper's command line and request dispatch.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <unistd.h>

#include "devov_ctrl.h"
#include "helper_frame.h"
#include "ioctl_win_60.h"
#include "plat_packet.h"

namespace {

const int kUnknownBody = 80;

void usage(const char* prog) {
  std::fprintf(stderr, "%s [-h] [-x] [-p pid] [interface]\n", prog);
  std::fputs("  -h  shows this help message\n", stderr);
  std::fputs("  -x  server mode for ioctl()\n", stderr);
}

}  // namespace

int handle_ioctl_request(siocg_reqhdr* hdr, char* body, int bodylen) {
  int32_t cmd = hdr->cmd;
  plat_trace("BEGIN handle_ioctl_request cmd=0x%x begin\n", unsigned(cmd));
  int32_t retcode;
  const void* reply = nullptr;
  int replylen = 0;
  unsigned char* list = nullptr;
  switch (cmd) {
    case GETIFADDRS_CODE: {
      // Two packets: the counts, then the slots (empty when the listing
      // failed) once the first went out.
      int32_t family = 0, sizes[2] = {0, 0};
      std::memcpy(&family, body, 4);
      unsigned char* slots = nullptr;
      retcode = obtain_getifaddrs(family, &sizes[0], &sizes[1], &slots);
      int32_t errnum = errno;
      int rc = helper_reply(cmd, retcode, errnum, sizes, int(sizeof sizes));
      if (rc > 0) rc = helper_reply(cmd, retcode, errnum, slots, slots ? sizes[1] : 0);
      std::free(slots);
      plat_trace("handle_ioctl_request cmd=0x%x end, rc=%d, retcode=%d, errnum=%d\n", unsigned(cmd), rc, retcode,
                 errnum);
      return rc;
    }
    case SIOCGIFCONF_CODE: {
      // ifc_len is the reader's buffer size, capped; a failed listing answers
      // that many zero bytes.
      int32_t ifcLen = 0;
      if (bodylen >= 4) std::memcpy(&ifcLen, body, 4);
      if (bodylen < 8 || ifcLen < 0) {
        retcode = -1;
        errno = WNC_EINVAL;
        break;
      }
      if (ifcLen > IFCONF_MAX) ifcLen = IFCONF_MAX;
      list = static_cast<unsigned char*>(std::calloc(size_t(ifcLen) + 1, 1));
      if (list == nullptr) {
        retcode = -1;
        errno = WNC_EINVAL;
        break;
      }
      int used = 0;
      retcode = ioctl_SIOCGIFCONF(list, ifcLen, &used);
      int err = errno;
      if (retcode != 0) std::memset(list, 0, size_t(ifcLen));
      reply = list;
      replylen = retcode == 0 ? used : ifcLen;
      errno = err;
      break;
    }
    case SIOCGIFFLAGS_CODE:
    case SIOCGIFNETMASK_CODE:
    case SIOCGIFADDR_CODE:
    case SIOCGIFBRDADDR_CODE:
    case SIOCGIFDSTADDR_CODE:
      retcode = ioctl_SIOCGIF(cmd, reinterpret_cast<unsigned char*>(body));
      reply = body;
      replylen = IFREQ_SIZE;
      break;
    case SIOCGIFMTU_CODE:
    case SIOCGIFHWADDR_CODE:
      retcode = ioctl_SIOCGIF_EX(cmd, reinterpret_cast<unsigned char*>(body));
      reply = body;
      replylen = IFREQ_SIZE;
      break;
    case SIOCGIFLABEL_CODE:
      retcode = ioctl_SIOCGIFLABEL(reinterpret_cast<unsigned char*>(body));
      reply = body;
      replylen = IFREQ_LABEL_SIZE;
      break;
    case SIOCAIFADDR_CODE:
      retcode = winnetconf_addIPAddress(reinterpret_cast<unsigned char*>(body));
      reply = body;
      replylen = IN_ALIASREQ_SIZE;
      break;
    case SIOCDIFADDR_CODE:
      retcode = winnetconf_deleteIPAddress(reinterpret_cast<unsigned char*>(body));
      reply = body;
      replylen = IFREQ_SIZE;
      break;
    case SIOHADMSCTRL_CODE: {
      hadmsreq req;
      std::memcpy(&req, body, sizeof req);
      retcode = ioctl_SIOHADMSCTRL(&req);
      std::memcpy(body, &req, sizeof req);
      reply = body;
      replylen = HADMSREQ_SIZE;
      break;
    }
#ifndef WINNETCONF_LEGACY
    case SIOCAIFADDR6_CODE:
      retcode = winnetconf_addIP6Address(reinterpret_cast<unsigned char*>(body));
      reply = body;
      replylen = IN6_ALIASREQ_SIZE;
      break;
    case SIOCDIFADDR6_CODE:
      retcode = winnetconf_delIP6Address(reinterpret_cast<unsigned char*>(body));
      reply = body;
      replylen = IN6_IFREQ_SIZE;
      break;
#endif
    default:
      // The first 80 bytes of the request buffer go back.
      retcode = -1;
      errno = ENOENT;
      reply = body;
      replylen = kUnknownBody;
      break;
  }
  int32_t errnum = errno;
  int rc = helper_reply(cmd, retcode, errnum, reply, replylen);
  std::free(list);
  plat_trace("handle_ioctl_request cmd=0x%x end, rc=%d, retcode=%d, errnum=%d\n", unsigned(cmd), rc, retcode,
             errnum);
  return rc;
}

int winnetconf_main(int argc, char** argv) {
  int server_mode = 0;
  long pid = 0;
  int c;
  opterr = 0;
  while ((c = getopt(argc, argv, "p:hx")) != -1) {
    switch (c) {
      case 'x':
        server_mode = 1;
        break;
      case 'p':
        pid = std::strtol(optarg, nullptr, 10);
        break;
      default:
        usage(argv[0]);
        return 1;
    }
  }
  (void)pid;
  plat_trace("External winnetconf(start), server_mode=%d\n", server_mode);
  if (server_mode) {
    helper_binary_stdio();
    helper_serve(handle_ioctl_request);
  }
  plat_trace("External winnetconf(end) done.\n");
  return 0;
}
