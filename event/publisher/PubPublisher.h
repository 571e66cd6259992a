// PubPublisher: the in-process publisher of a publisher program, made by the
// plug-in code in "EXTERNAL" mode. publish receives an event row and owns it
// from then on. Failures are thrown as PubError.
#pragma once

class PubPublisher {
 public:
  virtual ~PubPublisher() = default;
  virtual void init() {}
  virtual void destroy() {}
  virtual void publish(void* event);
};
