// QelAgentProxy: the engine's stand-in for one agent. This holds the
// descriptors of the tables an agent proxy writes without being asked: the
// messages, orders, events and event subscriptions it hands on at the end of
// a work item. Each descriptor is in the data-vector layout, without
// qualifiers and filters; its table id is also its scope code.
#ifndef ENGINE_QELAGENTPROXY_H
#define ENGINE_QELAGENTPROXY_H

#include "dvect/qeldvect.h"

class QelAgentProxy {
 public:
  // Descriptor words; reach them as table descriptors through descriptor().
  static const unsigned int cv_messageTableDescriptorData[];
  static const unsigned int cv_ordersTableDescriptorData[];
  static const unsigned int cv_eventsTableDescriptorData[];
  static const unsigned int cv_eventSubscriptionsTableDescriptorData[];

  // The descriptor laid out in the words at data.
  static const QelDataVector::TableDescriptor* descriptor(const unsigned int* data) {
    return reinterpret_cast<const QelDataVector::TableDescriptor*>(data);
  }
};

// The proxy that receives the automation manager's events, or null.
extern QelAgentProxy* g_pVorlaAgent;

#endif
