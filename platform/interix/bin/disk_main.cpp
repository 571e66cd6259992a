// windiskhelper: the disk helper's command line and request dispatch.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <getopt.h>
#include <unistd.h>

#include "helper_frame.h"
#include "plat_packet.h"

namespace {

const int kUnknownRequest = 26;

void usage() {
  std::fputs(" usage: Do not start this program manually.", stderr);
  std::fputs("        This program starts automatically if needed.", stderr);
}

}  // namespace

int handle_windiskhelper_request(siocg_reqhdr* hdr, char* body, int bodylen) {
  errno = 0;
  int32_t cmd = hdr->cmd;
  plat_trace("handle_windiskhelper_request BEGIN cmd=0x%x begin\n", unsigned(cmd));
  int32_t retcode;
  const void* reply = nullptr;
  int replylen = 0;
  switch (cmd) {
    default:
      retcode = kUnknownRequest;
      errno = 0;
      break;
  }
  int32_t errnum = errno;
  int rc = helper_reply(cmd, retcode, errnum, reply, replylen);
  plat_trace("handle_windiskhelper_request END cmd=0x%x end, rc=%d, retcode=%d, errnum=%d\n", unsigned(cmd),
             rc, retcode, errnum);
  return rc;
}

int windiskhelper_main(int argc, char** argv) {
  int server_mode = 0;
  long pid = 0;
  int c;
  opterr = 0;
  while ((c = getopt(argc, argv, "p:hxl")) != -1) {
    switch (c) {
      case 'x':
        server_mode = 1;
        break;
      case 'p':
        pid = std::strtol(optarg, nullptr, 10);
        break;
      case 'l':
        // The disk device list; no disk inventory is built in yet.
        break;
      default:
        usage();
        return 1;
    }
  }
  (void)pid;
  plat_trace("External windiskhelper(start), server_mode=%d\n", server_mode);
  if (server_mode) {
    helper_binary_stdio();
    helper_serve(handle_windiskhelper_request);
  }
  plat_trace("External windiskhelper(end) done.\n");
  return 0;
}
