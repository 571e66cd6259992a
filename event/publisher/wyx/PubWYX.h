// PubWYX: the in-process publisher of the end-to-end adapter program, which
// pulls rows from the queue itself and asks for each as its event text.
#pragma once

#include "PubHost.h"
#include "PubPublisher.h"

class PubWYX : public PubPublisher {
 public:
  PubWYX(const char* configName, const char* moduleName);
  ~PubWYX() override;
  void init() override {}
  void destroy() override {}
  void publish(void* event) override;
  // The row's event text (valid until the next call); releases the row.
  const char* createEvent(void* event);
  void addBaseAttributes(void* event);
  void setMQ(void* queue) { iv_pubMQ = queue; }
  void* getMQ() const { return iv_pubMQ; }

 private:
  const char* iv_moduleName;  // borrowed
  const char* iv_configName;  // borrowed
  void* iv_pubMQ;
  char iv_event[4096];
  char iv_ipAddress[PUB_HOST_SIZE];
  char iv_host[PUB_HOST_SIZE];
};
