/*
 * Turns each row into an event text and sends it over one event integration connection. publish
 * opens the connection on first use and keeps the handle for later rows; a failed send closes and
 * reopens it, and fail logs and throws when no connection opens.
 */
#include "PubLUMQ.h"

#include <cstdio>
#include <string>

#include "PubData.h"
#include "PubError.h"
#include "publisher_trace.h"

PubLUMQ::PubLUMQ(const char* configName, const char* moduleName)
    : iv_moduleName(moduleName), iv_configName(configName), iv_lumqHandle(nullptr), iv_event{} {
  publisher_trace("PubLUMQ()");
  publisher_resolveHost(iv_ipAddress, iv_host);
}

PubLUMQ::~PubLUMQ() {
  publisher_trace("~PubLUMQ()");
  pub_nrx_close(&iv_lumqHandle);
}

void PubLUMQ::fail(const char* details) {
  // Null names become empty texts, since adding a null pointer to a std::string is undefined.
  std::string detail = std::string("'" PUB_CONF_FILE "' 'Publisher=") + (iv_moduleName ? iv_moduleName : "") +
                       "', 'ConfigPath=" + (iv_configName ? iv_configName : "") + "'";
  PUB_SYSMSG(24, detail.c_str());
  throw PubError(24, details);
}

void PubLUMQ::addBaseAttributes(void* event, char* out) {
  publisher_baseAttributes(out, static_cast<qel_evt_table_row_t*>(event), iv_ipAddress, iv_host);
}

const char* PubLUMQ::createEvent(void* event) {
  publisher_eventText(iv_event, 4095, static_cast<qel_evt_table_row_t*>(event), iv_ipAddress, iv_host);
  return iv_event;
}

void PubLUMQ::publish(void* event) {
  publisher_trace("PubLUMQ::publish()");
  createEvent(event);
  // iv_event now holds the whole text, so the row is freed here and the throws below cannot leak
  // it.
  PubData::deleteDVSTableRow(static_cast<qel_evt_table_row_t*>(event));
  if (iv_lumqHandle == nullptr && pub_nrx_open(&iv_lumqHandle, iv_configName) != 0)
    fail("Configuration file syntax error.\n");
  int rc = pub_nrx_publish(&iv_lumqHandle, iv_event);
  if (rc != 0) {
    char t[96];
    snprintf(t, sizeof t, "PubLUMQ::publish() LUMQ NRX return code: %i", rc);
    publisher_trace(t);
    pub_nrx_close(&iv_lumqHandle);
    if (pub_nrx_open(&iv_lumqHandle, iv_configName) != 0) fail("LUMQ NRX return code != 0");
    publisher_trace("PubLUMQ::publish() LUMQ NRX restarted.");
  }
}
