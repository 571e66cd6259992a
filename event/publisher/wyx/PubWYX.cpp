/*
 * Turns queue rows into event text inside the process, using the host address and name resolved
 * once in the constructor.
 */
#include "PubWYX.h"

#include "PubData.h"
#include "publisher_trace.h"

PubWYX::PubWYX(const char* configName, const char* moduleName)
    : iv_moduleName(moduleName), iv_configName(configName), iv_pubMQ(nullptr), iv_event{} {
  publisher_trace("PubWYX()");
  publisher_resolveHost(iv_ipAddress, iv_host);
}

PubWYX::~PubWYX() { publisher_trace("~PubWYX()"); }

void PubWYX::publish(void* event) {
  publisher_trace("PubWYX::publish()");
  // Only releases the row.
  PubData::deleteDVSTableRow(static_cast<qel_evt_table_row_t*>(event));
}

void PubWYX::addBaseAttributes(void* event) {
  publisher_baseAttributes(iv_event, static_cast<qel_evt_table_row_t*>(event), iv_ipAddress, iv_host);
}

const char* PubWYX::createEvent(void* event) {
  publisher_eventText(iv_event, 4094, static_cast<qel_evt_table_row_t*>(event), iv_ipAddress, iv_host);
  // Released once its text is in iv_event; the caller must not use the row afterwards.
  PubData::deleteDVSTableRow(static_cast<qel_evt_table_row_t*>(event));
  return iv_event;
}
