// What the two helper programs share: the server loop over standard input and
// output and the reply of one request.
#pragma once

#include "siocg.h"

// A request handler: answers one request (header and its body of bodylen
// bytes in a SIOCG_BODY_MAX buffer) and returns its last write's result.
typedef int (*helper_handler)(struct siocg_reqhdr* hdr, char* body, int bodylen);

// Reads requests from fd 0 and hands each to the handler until the input
// ends.
void helper_serve(helper_handler handler);

// Writes the reply header (cmd, retcode, errnum) and body to fd 1; the
// packet writer's result.
int helper_reply(int32_t cmd, int32_t retcode, int32_t errnum, const void* body, int bodysize);

// Standard input and output carry bytes, not text.
void helper_binary_stdio(void);

int windiskhelper_main(int argc, char** argv);
int winnetconf_main(int argc, char** argv);

int handle_windiskhelper_request(struct siocg_reqhdr* hdr, char* body, int bodylen);
int handle_ioctl_request(struct siocg_reqhdr* hdr, char* body, int bodylen);
