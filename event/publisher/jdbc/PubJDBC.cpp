/*
 * Takes over each row handed to publish and frees it without storing anything; the constructor
 * resolves the address and host name once, for the getters.
 */
#include "PubJDBC.h"

#include "PubData.h"
#include "publisher_trace.h"

char PubJDBC::cv_tempStr[512] = "";

PubJDBC::PubJDBC(const char* configName, const char* moduleName)
    : iv_moduleName(moduleName), iv_configName(configName), iv_pubMQ(nullptr), iv_event{} {
  publisher_trace("PubJDBC()");
  publisher_resolveHost(iv_ipAddress, iv_host);
}

PubJDBC::~PubJDBC() { publisher_trace("~PubJDBC()"); }

void PubJDBC::publish(void* event) {
  publisher_trace("PubJDBC::publish()");
  PubData::deleteDVSTableRow(static_cast<qel_evt_table_row_t*>(event));
}
