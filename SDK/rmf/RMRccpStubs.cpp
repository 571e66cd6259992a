// The framework's functions in the class and resource method tables. Until
// a control point serves a request itself, its stub hands the call to the
// library's default for the slot; the class actions 0x7ffffffd and
// 0x7ffffffe go to pRMDefaultClassAction.
#include "RMClasses.h"
#include "RMRccp.h"
#include "RMStubs.h"
#include "RMTrace.h"

namespace RMF_NS {

namespace {

// Only declared here: a table type without a specialization below compiles but fails to link.
template <typename T>
const T& libraryDefaults();

template <>
const rm_RCCP_methods_t& libraryDefaults<rm_RCCP_methods_t>() {
  // Filled on the first call and shared afterwards. Initialization of a function-local static is
  // thread-safe, so stubs running at the same time see one finished table. The table starts
  // zeroed, so a slot the library does not fill stays null.
  static const rm_RCCP_methods_t t = [] {
    rm_RCCP_methods_t m{};
    rm_get_default_RCCP_methods(RM_OBJECT_BASIC, &m);
    return m;
  }();
  return t;
}

template <>
const rm_RCP_methods_t& libraryDefaults<rm_RCP_methods_t>() {
  static const rm_RCP_methods_t t = [] {
    rm_RCP_methods_t m{};
    rm_get_default_RCP_methods(RM_OBJECT_BASIC, &m);
    return m;
  }();
  return t;
}

template <typename T, typename Fn>
struct Forward;

// Splits the slot's function type into the leading object handle and the remaining parameters. A
// slot that returns something else or does not start with a handle finds no definition and stops
// the build.
template <typename T, typename... A>
struct Forward<T, void (*)(rm_object_handle_t, A...)> {
  // The slot is a compile-time member pointer, so each slot gets its own plain function that needs
  // no stored state. For BindRCP, the instance made with &rm_RCCP_methods_t::BindRCP calls the
  // library table's BindRCP with the same arguments.
  template <auto Slot>
  static void stub(rm_object_handle_t h, A... a) {
    (libraryDefaults<T>().*Slot)(h, a...);
  }
};

void stubInvokeClassAction(rm_object_handle_t h, rm_action_response_t* pResponse, int32_t actionId,
                           qz_structured_data_t* pInput) {
  if (actionId == 0x7ffffffd || actionId == 0x7ffffffe) {
    // The cast relies on the handle having been made from an RMRccp pointer. The raw response is
    // wrapped because the framework's action takes an RMxActionResponse, while the library default
    // below takes the raw one.
    pRMDefaultClassAction(static_cast<RMRccp*>(h), new RMxActionResponse(pResponse), actionId, pInput);
    return;
  }
  libraryDefaults<rm_RCCP_methods_t>().InvokeClassAction(h, pResponse, actionId, pInput);
}

}  // namespace

// decltype reads the signature from the slot itself, so a stub follows the table's declaration
// when a parameter changes.
#define RMF_STUB(T, t, name) (t)->name = &Forward<T, decltype((t)->name)>::template stub<&T::name>

void setRCCPStubAddresses(rm_RCCP_methods_t* t) {
  RMF_STUB(rm_RCCP_methods_t, t, BindRCP);
  RMF_STUB(rm_RCCP_methods_t, t, UnbindRCP);
  RMF_STUB(rm_RCCP_methods_t, t, EnumerateResources);
  RMF_STUB(rm_RCCP_methods_t, t, EnumerateSelectResources);
  RMF_STUB(rm_RCCP_methods_t, t, StartMonitoringMatchSet);
  RMF_STUB(rm_RCCP_methods_t, t, StopMonitoringMatchSet);
  RMF_STUB(rm_RCCP_methods_t, t, ValidateResourceHandles);
  RMF_STUB(rm_RCCP_methods_t, t, DefineResource);
  RMF_STUB(rm_RCCP_methods_t, t, UndefineResources);
  RMF_STUB(rm_RCCP_methods_t, t, RefreshConfig);
  RMF_STUB(rm_RCCP_methods_t, t, GetClassAttributeValues);
  RMF_STUB(rm_RCCP_methods_t, t, SetClassAttributeValues);
  // Not a Forward instance, since two action ids have to branch off before the library default is
  // reached.
  t->InvokeClassAction = stubInvokeClassAction;
  RMF_STUB(rm_RCCP_methods_t, t, EnablePersClassAttrsNotification);
  RMF_STUB(rm_RCCP_methods_t, t, DisablePersClassAttrsNotification);
  RMF_STUB(rm_RCCP_methods_t, t, StartMonitoringClassAttrs);
  RMF_STUB(rm_RCCP_methods_t, t, StopMonitoringClassAttrs);
  RMF_STUB(rm_RCCP_methods_t, t, ConnectionChanged);
  RMF_STUB(rm_RCCP_methods_t, t, GetClassACL);
  RMF_STUB(rm_RCCP_methods_t, t, SetClassACL);
  RMF_STUB(rm_RCCP_methods_t, t, GetNewResourceACL);
  RMF_STUB(rm_RCCP_methods_t, t, SetNewResourceACL);
#if RMF_VERSION >= 3
  // These slots are set only when building for version 3 or later, and use stubs of their own
  // instead of Forward.
  t->BatchDefineResources = stubBatchDefineResources;
  t->BatchUndefineResources = stubBatchUndefineResources;
  t->BatchSetResourceAttributeValues = stubBatchSetResourceAttributeValues;
#endif
}

void setRCPStubAddresses(rm_RCP_methods_t* t) {
  RMF_STUB(rm_RCP_methods_t, t, GetAttributeValues);
  RMF_STUB(rm_RCP_methods_t, t, SetAttributeValues);
  RMF_STUB(rm_RCP_methods_t, t, InvokeAction);
  RMF_STUB(rm_RCP_methods_t, t, EnablePersResourceAttrsNotification);
  RMF_STUB(rm_RCP_methods_t, t, DisablePersResourceAttrsNotification);
  RMF_STUB(rm_RCP_methods_t, t, StartMonitoringResourceAttrs);
  RMF_STUB(rm_RCP_methods_t, t, StopMonitoringResourceAttrs);
  RMF_STUB(rm_RCP_methods_t, t, Online);
  RMF_STUB(rm_RCP_methods_t, t, Offline);
  RMF_STUB(rm_RCP_methods_t, t, Reset);
  RMF_STUB(rm_RCP_methods_t, t, GetResourceACL);
  RMF_STUB(rm_RCP_methods_t, t, SetResourceACL);
}

#undef RMF_STUB

}  // namespace RMF_NS
