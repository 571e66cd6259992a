// Host identity and the event text shared by the console and adapter publishers.
#include "PubHost.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <unistd.h>

#include <cstring>
#include <ctime>

#include "PubData.h"

void publisher_resolveHost(char ip[PUB_HOST_SIZE], char host[PUB_HOST_SIZE]) {
  ip[0] = host[0] = 0;
  PubData::strcatUnicode(ip, "127.0.0.1", 1);
  PubData::strcatUnicode(host, "localhost", 1);
  char name[PUB_HOST_SIZE + 1] = {};
  if (gethostname(name, PUB_HOST_SIZE) != 0 || name[0] == 0) return;
  struct addrinfo hints;
  memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_INET;
  hints.ai_flags = AI_CANONNAME;
  struct addrinfo* res = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &res) != 0 || res == nullptr) return;
  char dotted[INET_ADDRSTRLEN];
  const auto* in = reinterpret_cast<const struct sockaddr_in*>(res->ai_addr);
  if (res->ai_addr != nullptr && inet_ntop(AF_INET, &in->sin_addr, dotted, sizeof dotted) != nullptr &&
      res->ai_canonname != nullptr && strlen(res->ai_canonname) < PUB_HOST_SIZE) {
    ip[0] = host[0] = 0;
    PubData::strcatUnicode(ip, dotted, 1);
    PubData::strcatUnicode(host, res->ai_canonname, 1);
  }
  freeaddrinfo(res);
}

void publisher_baseAttributes(char* out, qel_evt_table_row_t* row, const char* ip, const char* host) {
  PubData::addAttributes(PubData::EVENT_BASE_ATTR_TABLE, 7, row, out, 1);
  PubData::strcatUnicode(out, ";origin=", 0);
  PubData::strcatUnicode(out, ip, 0);
  PubData::strcatUnicode(out, ";source=TovaAutomation", 0);
  PubData::strcatUnicode(out, ";adapter_host=", 0);
  PubData::strcatUnicode(out, host, 0);
  PubData::strcatUnicode(out, ";hostname=", 0);
  PubData::strcatUnicode(out, host, 0);
  time_t now = time(nullptr);
  struct tm tmv;
  char date[64] = {};
  if (localtime_r(&now, &tmv) != nullptr) asctime_r(&tmv, date);
  size_t n = strlen(date);
  if (n == 25) date[24] = 0;  // the line end
  PubData::strcatUnicode(out, ";date='", 0);
  PubData::strcatUnicode(out, date, 1);
  PubData::strcatUnicode(out, "'", 0);
}

void publisher_eventText(char* out, size_t clearLength, qel_evt_table_row_t* row, const char* ip, const char* host) {
  memset(out, 0, clearLength);
  publisher_baseAttributes(out, row, ip, host);
  switch (qel_evt_getTableRowIntVal(row, PUB_COL_CATEGORY)) {
    case PUB_CAT_RESOURCE_STATUS:
      PubData::addAttributes(PubData::EVENT_RESOURCE_STATUS_ATTR_TABLE, 13, row, out, 1);
      break;
    case PUB_CAT_RELATIONSHIP_CONFIG:
      PubData::addAttributes(PubData::EVENT_RELATIONSHIP_CONFIG_ATTR_TABLE, 3, row, out, 1);
      break;
    case PUB_CAT_DOMAIN_STATUS:
      PubData::addAttributes(PubData::EVENT_DOMAIN_STATUS_ATTR_TABLE, 4, row, out, 1);
      break;
    case PUB_CAT_REQUEST_CONFIG:
      PubData::addAttributes(PubData::EVENT_REQUEST_CONFIG_ATTR_TABLE, 8, row, out, 1);
      break;
    default:
      break;
  }
  PubData::strcatUnicode(out, ";", 1);
}
