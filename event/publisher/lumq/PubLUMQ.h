// PubLUMQ: the in-process publisher of the event-console program. Each row
// becomes an event text sent through the console's event integration
// functions pub_nrx_open, pub_nrx_publish and pub_nrx_close, which the
// program provides (this library's placeholders send nothing and fail).
#pragma once

#include "PubHost.h"
#include "PubPublisher.h"

extern "C" {
// 0 opened and *handle set; any other value a failure.
int pub_nrx_open(void** handle, const char* configFile);
// 0 sent; any other value a failure.
int pub_nrx_publish(void** handle, const char* event);
void pub_nrx_close(void** handle);
}

class PubLUMQ : public PubPublisher {
 public:
  PubLUMQ(const char* configName, const char* moduleName);
  ~PubLUMQ() override;
  void init() override {}
  void destroy() override {}
  // Sends the row's event text; throws PubError 24 when no connection opens.
  void publish(void* event) override;
  const char* createEvent(void* event);
  void addBaseAttributes(void* event, char* out);

 private:
  [[noreturn]] void fail(const char* details);

  const char* iv_moduleName;  // borrowed
  const char* iv_configName;  // borrowed
  void* iv_lumqHandle;
  char iv_event[4096];
  char iv_ipAddress[PUB_HOST_SIZE];
  char iv_host[PUB_HOST_SIZE];
};
