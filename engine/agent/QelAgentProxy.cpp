#include "agent/QelAgentProxy.h"

QelAgentProxy* g_pVorlaAgent = nullptr;

// Each: length, id, scope, rows, fixed count, (column, qualifier) pairs,
// block count, block columns.
const unsigned int QelAgentProxy::cv_messageTableDescriptorData[] = {
    24 + 8 * 3 + 4 * 1, QelDataVector::tidMessages, QelDataVector::tidMessages, 0,
    3, 0xA011u, 0, 0xA021u, 0, 0xA031u, 0,
    1, 0xA041u};
const unsigned int QelAgentProxy::cv_ordersTableDescriptorData[] = {
    24 + 8 * 4 + 4 * 3, QelDataVector::tidOrders, QelDataVector::tidOrders, 0,
    4, 0x6021u, 0, 0x1011u, 0, 0x6011u, 0, 0x7010u, 0,
    3, 0x2011u, 0x2020u, 0x2031u};
const unsigned int QelAgentProxy::cv_eventsTableDescriptorData[] = {
    24 + 8 * 2 + 4 * 4, QelDataVector::tidEvents, QelDataVector::tidEvents, 0,
    2, 0x16010u, 0, 0x16020u, 0,
    4, 0x16040u, 0x16051u, 0x16060u, 0x16071u};
const unsigned int QelAgentProxy::cv_eventSubscriptionsTableDescriptorData[] = {
    24 + 4 * 1, QelDataVector::tidEventSubscriptions, QelDataVector::tidEventSubscriptions, 0,
    0,
    1, 0x16081u};
