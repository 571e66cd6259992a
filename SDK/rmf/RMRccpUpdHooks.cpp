// The class control point's side of the update handlers: its hooks and
// the class-level reports that committed updates make.
#include "RMFTrace.h"
#include "RMRccp.h"

namespace RMF_NS {

// The base class does nothing at any applied, committed or aborted step, whether a resource is
// added or removed or the class attributes change.
void RMRccp::newResourceApplied(qz_resource_handle_t*, rm_attribute_value_t*, unsigned int, qz_structured_data_t*) {}
void RMRccp::newResourceCommitted(qz_resource_handle_t*, rm_attribute_value_t*, unsigned int,
                                  qz_structured_data_t*) {}
void RMRccp::newResourceAborted(qz_resource_handle_t*, rm_attribute_value_t*, unsigned int, qz_structured_data_t*) {}
void RMRccp::delResourceApplied(qz_resource_handle_t*, qz_structured_data_t*) {}
void RMRccp::delResourceCommitted(qz_resource_handle_t*, qz_structured_data_t*) {}
void RMRccp::delResourceAborted(qz_resource_handle_t*, qz_structured_data_t*) {}
void RMRccp::chgClassApplied(rm_attribute_value_t*, unsigned int, qz_structured_data_t*) {}
void RMRccp::chgClassCommitted(rm_attribute_value_t*, unsigned int, qz_structured_data_t*) {}
void RMRccp::chgClassAborted(rm_attribute_value_t*, unsigned int, qz_structured_data_t*) {}

namespace {

// Shared frame of the three reports below: it traces the token and count under entryId, makes the
// call, then traces the result under entryId + 1. Ids are therefore used in pairs, such as 0xf0
// and 0xf1, and a new report must keep the next id free as well.
template <typename Call>
int classReport(rm_lib_token_t token, unsigned entryId, unsigned int count, Call call) {
  kelvo_rmf::RMTraceWith([&](kelvo_base::CTraceComponent* c) {
    c->recordData(kelvo_rmf::RMF_TRACE_INFO, 1, entryId, 2u, &token, unsigned(sizeof token), &count, 4u);
  });
  // Without a library token the call is skipped and the report returns -1; the exit record is
  // still written.
  int rc = token != nullptr ? call() : -1;
  kelvo_rmf::RMTraceWith([&](kelvo_base::CTraceComponent* c) {
    c->recordData(kelvo_rmf::RMF_TRACE_INFO, 1, entryId + 1, &rc, 4u);
  });
  return rc;
}

}  // namespace

int RMRccp::notifyPersistentClassAttrsModified(rm_attribute_value_t* pValues, unsigned int count) {
  // The token is read once, so the value tested for null is also the one traced and passed on. The
  // lambda may capture by reference because classReport runs it before returning.
  rm_lib_token_t token = getLibraryToken();
  return classReport(token, 0xf0, count, [&] {
    return pItsData->itsRccpMethods.NotifyPersistentClassAttrsModified(this, token, pValues, count);
  });
}

int RMRccp::notifyDynamicClassAttrsModified(rm_attribute_value_t* pValues, unsigned int count) {
  rm_lib_token_t token = getLibraryToken();
  return classReport(token, 0xf2, count, [&] {
    return pItsData->itsRccpMethods.NotifyDynamicClassAttrsModified(this, token, pValues, count);
  });
}

// Same path as the attribute reports, but passes an array of handle pointers, with count as its
// length.
int RMRccp::notifyResourcesUndefined(qz_resource_handle_t** ppHandles, unsigned int count) {
  rm_lib_token_t token = getLibraryToken();
  return classReport(token, 0xf4, count, [&] {
    return pItsData->itsRccpMethods.NotifyResourcesUndefined(this, token, ppHandles, count);
  });
}

}  // namespace RMF_NS
