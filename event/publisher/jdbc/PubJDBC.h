// PubJDBC: the in-process publisher of the reporting-database program. This
// library's version only releases the rows; the program derives from it to
// store them.
#pragma once

#include "PubHost.h"
#include "PubPublisher.h"

class PubJDBC : public PubPublisher {
 public:
  PubJDBC(const char* configName, const char* moduleName);
  ~PubJDBC() override;
  void init() override {}
  void destroy() override {}
  void publish(void* event) override;
  void setMQ(void* queue) { iv_pubMQ = queue; }
  void* getMQ() const { return iv_pubMQ; }
  const char* getIpAddress() const { return iv_ipAddress; }
  const char* getHost() const { return iv_host; }

  static char cv_tempStr[512];  // the library path shown in the traces (empty)

 protected:
  const char* iv_moduleName;  // borrowed
  const char* iv_configName;  // borrowed
  void* iv_pubMQ;
  char iv_event[4096];
  char iv_ipAddress[PUB_HOST_SIZE];
  char iv_host[PUB_HOST_SIZE];
};
