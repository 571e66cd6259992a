// PubPublisher: the in-process publisher of a publisher program, made by the
// plug-in code in "EXTERNAL" mode. publish receives an event row and owns it
// from then on. Failures are thrown as PubError.
#ifndef EVENT_PUBLISHER_PUBPUBLISHER_H
#define EVENT_PUBLISHER_PUBPUBLISHER_H

class PubPublisher {
 public:
  virtual ~PubPublisher() = default;
  virtual void init() {}
  virtual void destroy() {}
  virtual void publish(void* event);
};

#endif
