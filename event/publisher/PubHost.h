// The address and name of this host as the in-process publishers show them:
// "127.0.0.1" and "localhost" unless this host's name resolves, then its
// first IPv4 address in dotted form and its official name, each as UTF-8.
#pragma once

#include <cstddef>

#define PUB_HOST_SIZE 512

void publisher_resolveHost(char ipAddress[PUB_HOST_SIZE], char host[PUB_HOST_SIZE]);

// The event text of a row (attribute=value assignments joined by ";"),
// built into out (4,096 bytes) after clearing its first clearLength bytes.
#include "decoder/qel_event.h"
void publisher_eventText(char* out, size_t clearLength, qel_evt_table_row_t* row, const char* ipAddress,
                         const char* host);
// Parts 1 to 6 of the event text: base attributes, origin, source, host and date.
void publisher_baseAttributes(char* out, qel_evt_table_row_t* row, const char* ipAddress, const char* host);
