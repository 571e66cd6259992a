#include "helper_frame.h"

#include <cstring>

#include "plat_packet.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

void helper_binary_stdio(void) {
#ifdef _WIN32
  _setmode(0, _O_BINARY);
  _setmode(1, _O_BINARY);
#endif
}

void helper_serve(helper_handler handler) {
  // One buffer for every request; cleared so that a short body never shows
  // the bytes of an earlier one.
  static char body[SIOCG_BODY_MAX];
  for (;;) {
    siocg_reqhdr hdr{};
    std::memset(body, 0, sizeof body);
    int n = plat_read_packet(0, &hdr, int(sizeof hdr), body, int(sizeof body));
    if (n <= 0) break;
    handler(&hdr, body, n - int(sizeof hdr));
  }
}

int helper_reply(int32_t cmd, int32_t retcode, int32_t errnum, const void* body, int bodysize) {
  siocg_outhdr out{};
  out.cmd = cmd;
  out.retcode = retcode;
  out.errnum = errnum;
  return plat_write_packet(1, &out, int(sizeof out), body, bodysize);
}
