// Library binding, controller life cycle, client table and request stubs.
#include "GSController.h"

#include <dlfcn.h>
#include <errno.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <vector>

#include "GSClientData.h"
#include "GSCodeNames.h"
#include "GSControllerData.h"
#include "GSDebug.h"
#include "GSDebugState.h"
#include "GSProvider.h"
#include "GSUtil.h"
#include "qz_cu_ext.h"

namespace kelvo_gscl {

// Loads the group services library when a routine is first needed, keeps its entry points in a
// table and issues controller and client requests through that table. A routine's position in the
// list below is its slot, so the literal indexes used by the wrappers and stubs depend on this
// order. A controller registers itself as the process-wide one on construction and keeps the
// connection's descriptor, options and client table under its read/write lock. The request stubs
// make the library call and record its outcome inside the client's transaction, and join and
// subscribe hold the controller's write lock around that as well.
const char* const kGSAPIRoutineNames[kGSAPIRoutineCount] = {
    "ha_gs_setup", "ha_gs_get_node_number", "ha_gs_get_limits", "ha_gs_get_adapter_info",
    "ha_gs_get_adapter_info_by_addr", "ha_gs_get_adapter_info_by_id", "ha_gs_get_ipaddr_by_id",
    "ha_gs_dispatch", "ha_gs_join", "ha_gs_change_state_value", "ha_gs_send_message", "ha_gs_leave",
    "ha_gs_expel", "ha_gs_change_attributes", "ha_gs_goodbye", "ha_gs_vote", "ha_gs_quit",
    "ha_gs_subscribe", "ha_gs_unsubscribe", "ha_gs_get_qvdr_id", "ha_gs_change_responsiveness",
    "ha_gs_dissolve_domain", "ha_gs_get_kelvo_active_version", "ha_gs_get_kelvo_installed_version"};

// These are defaults. The V2 constructor replaces both from its version argument, and initialize()
// passes the second to ha_gs_setup, so the controller must be constructed before it is
// initialized.
unsigned gscl_compiled_version = 3;
unsigned gsapi_compiled_version = 0x16;
unsigned kelvo_vrmf_version = 0;

namespace {

constexpr const char* kGSAPILibrary = "libha_gs_r.so";

GSAPIRtnCollection GSAPIRtnArea;
// Null until a complete table exists. Readers load it with acquire, which pairs with the release
// store and makes the table's contents visible along with the pointer.
std::atomic<const GSAPIRtnCollection*> GSAPIRtns{nullptr};
void* GSAPIObject = nullptr;
pthread_once_t GSAPIOnceInit = PTHREAD_ONCE_INIT;
std::atomic<unsigned> g_load_count{0};

void Load_GSAPI_Routines() {
  if (GSAPIRtns.load(std::memory_order_acquire) != nullptr) return;
  if (GSAPIObject == nullptr) {
    // Counts attempts to open the library, including one that fails.
    g_load_count.fetch_add(1);
    // RTLD_NOW resolves the library's undefined functions at once, so an unusable library fails
    // here and not in the middle of a later request.
    GSAPIObject = dlopen(kGSAPILibrary, RTLD_NOW);
    if (GSAPIObject == nullptr) {
      // Saved before dlerror() and fprintf(), either of which may change errno.
      int e = errno;
      const char* why = dlerror();
      fprintf(stderr, "dlopen %s errno=%d\n", kGSAPILibrary, e);
      fprintf(stderr, "dlopen libha_gs_r.so error %s\n", why != nullptr ? why : "");
      do_assert_rc(-1, __FILE__, __LINE__);
    }
  }
  char err[512];
  if (gscl_bind_routines(GSAPIObject, &GSAPIRtnArea, err, sizeof err) != 0) {
    fprintf(stderr, "%s\n", err);
    do_assert_rc(-1, __FILE__, __LINE__);
  }
  // Published last: a thread that sees the pointer may call through any slot straight away.
  GSAPIRtns.store(&GSAPIRtnArea, std::memory_order_release);
}

const GSAPIRtnCollection* rtns() {
  const GSAPIRtnCollection* t = GSAPIRtns.load(std::memory_order_acquire);
  if (t != nullptr) return t;
  // Concurrent first callers block here until the one running the loader returns. Later calls do
  // not get this far, since the load above already finds the table.
  pthread_once(&GSAPIOnceInit, Load_GSAPI_Routines);
  while ((t = GSAPIRtns.load(std::memory_order_acquire)) == nullptr) {
    sched_yield();
    usleep(100);
  }
  return t;
}

}  // namespace

int gscl_bind_routines(void* handle, GSAPIRtnCollection* out, char* err, size_t errlen) {
  // Slots are collected locally, so a symbol missing halfway through does not leave the caller's
  // table half filled.
  GSAPIRtnCollection tmp{};
  for (int i = 0; i < kGSAPIRoutineCount; ++i) {
    // Clears any earlier loader error, so that a text read after a null result belongs to this
    // symbol.
    dlerror();
    void* p = dlsym(handle, kGSAPIRoutineNames[i]);
    if (p == nullptr) {
      // A symbol can exist with a null address, in which case dlerror() has nothing to report. It
      // is still refused, because the slot could not be called.
      const char* why = dlerror();
      snprintf(err, errlen, "dlsym %s: %s", kGSAPIRoutineNames[i],
               why != nullptr ? why : "symbol is null");
      return -1;
    }
    tmp.rtn[i] = p;
  }
  *out = tmp;
  return 0;
}

const GSAPIRtnCollection* gscl_bound_routines() { return rtns(); }
unsigned gscl_test_load_count() { return g_load_count.load(); }

void gscl_test_install_routines(const GSAPIRtnCollection* table) {
  rtns();  // bind the real library first so the once-path stays consumed
  // Static because the published pointer stays in use after this call returns, when the caller's
  // own table may be gone. A null argument switches back to the real library's table.
  static GSAPIRtnCollection installed;
  if (table == nullptr) {
    GSAPIRtns.store(&GSAPIRtnArea, std::memory_order_release);
    return;
  }
  installed = *table;
  GSAPIRtns.store(&installed, std::memory_order_release);
}

unsigned get_kelvo_vrmf_version() {
  const cu_vrmf_t* vrmf = cu_get_version_1(0);
  if (vrmf == nullptr) {
    fprintf(stderr, "vrmf != NULL\n");
    do_assert_rc(-1, __FILE__, __LINE__);
  }
  // Each field is cut to eight bits before it is shifted, so a value above 255 cannot spill into
  // the field above. The result compares as a plain number, with version weighing most.
  return (static_cast<unsigned>(vrmf->version & 0xff) << 24) |
         (static_cast<unsigned>(vrmf->release & 0xff) << 16) |
         (static_cast<unsigned>(vrmf->modlevel & 0xff) << 8) | static_cast<unsigned>(vrmf->fixlevel & 0xff);
}

}  // namespace kelvo_gscl

// Typed call of routine i of the bound table.
#define GSAPI(i, fn) reinterpret_cast<decltype(&::fn)>(kelvo_gscl::gscl_bound_routines()->rtn[i])

namespace kelvo_gscl_V1 {

using namespace kelvo_gscl;

// The controller constructed last is the one registered.
std::atomic<GSController*> gscl_the_controller{nullptr};

// --- life cycle --------------------------------------------------------

GSController::GSController() : _ctrlData(new GSxControllerData) {
  GSdebugf(GSCL_DBG_GENERAL, "GSController %lx is created.\n", reinterpret_cast<unsigned long>(this));
  gscl_the_controller.store(this);
  // Must be known before initialize(), which chooses an argument of ha_gs_setup by it.
  kelvo_vrmf_version = get_kelvo_vrmf_version();
}

GSController::~GSController() {
  GSdebugf(GSCL_DBG_GENERAL, "GSController %lx is being destroyed.\n", reinterpret_cast<unsigned long>(this));
  // The first test keeps a controller that never used the library from loading it just to quit.
  // The descriptor test skips the call when quit() has already run. Inside a destructor quit() is
  // this class's own version, so an override in a derived class is not reached.
  if (GSAPIRtns.load() != nullptr && getGSDescriptor() >= 0) quit();
  // Waits for threads that are still using the data under the lock before it is deleted.
  WriteLock();
  delete _ctrlData;
  _ctrlData = nullptr;
  WriteUnlock();
  GSController* self = this;
  // Clears the registration only if it still names this object, so a controller constructed later
  // stays registered. The local copy is needed because a failed exchange writes the current value
  // into its first argument.
  gscl_the_controller.compare_exchange_strong(self, nullptr);
}

GSController* GSController::theController() { return gscl_the_controller.load(); }

// This and the static calls below need no controller object; the first of them to run binds the
// library.
ha_gs_rc_t GSController::getLimits(ha_gs_limits* l) { return GSAPI(2, ha_gs_get_limits)(l); }
ha_gs_rc_t GSController::get_node_number(int* n) { return GSAPI(1, ha_gs_get_node_number)(n); }
ha_gs_rc_t GSController::get_adapter_info(ha_gs_adapter_info* i) { return GSAPI(3, ha_gs_get_adapter_info)(i); }
ha_gs_rc_t GSController::get_adapter_info_by_addr(const ha_gs_ip_addr* a, ha_gs_adapter_info* i) {
  return GSAPI(4, ha_gs_get_adapter_info_by_addr)(a, i);
}
ha_gs_rc_t GSController::get_adapter_info_by_id(int t, const ha_gs_provider_t* p, ha_gs_adapter_info* i) {
  return GSAPI(5, ha_gs_get_adapter_info_by_id)(t, p, i);
}
ha_gs_rc_t GSController::get_ipaddr_by_id(int t, const ha_gs_provider_t* p, ha_gs_ip_addr* a) {
  return GSAPI(6, ha_gs_get_ipaddr_by_id)(t, p, a);
}
ha_gs_rc_t GSController::get_qvdr_id(char* id) { return GSAPI(19, ha_gs_get_qvdr_id)(id); }
ha_gs_rc_t GSController::get_kelvo_active_version(ha_gs_kelvo_version_t* v) {
  return GSAPI(22, ha_gs_get_kelvo_active_version)(v);
}
ha_gs_rc_t GSController::get_kelvo_installed_version(ha_gs_kelvo_version_t* v) {
  return GSAPI(23, ha_gs_get_kelvo_installed_version)(v);
}

ha_gs_rc_t GSController::initialize() {
  GSdebugf(GSCL_DBG_GENERAL, "GSCntrl %lx is being initialized\n", reinterpret_cast<unsigned long>(this));
  if (_ctrlData == nullptr) {
    fprintf(stderr, "this != NULL && cData != NULL\n");
    do_assert_rc(-1, __FILE__, __LINE__);
  }
  int count = kelvo_vrmf_version > 0x2030009 ? 8 : 7;
  ha_gs_descriptor_t fd = -1;
  // The options are taken together under one lock, so a setter running at the same time cannot mix
  // old and new values. The lock is released before the library is called.
  ReadLock();
  ha_gs_socket_ctrl_t sock = _ctrlData->sockOption;
  ha_gs_responsiveness_t resp = _ctrlData->responsiveness;
  GSString path(_ctrlData->deactive_path);
  ReadUnlock();
  const char* p = path;
  ha_gs_rc_t rc = GSAPI(0, ha_gs_setup)(gsapi_compiled_version, count, &fd, sock, &resp, p != nullptr ? p : "",
                                        stub_responsivenessCb, stub_delayedErrorCb, stub_queryCb,
                                        stub_domain_controlCb);
  GSdebugf(GSCL_DBG_GENERAL, "GSCntrl %lx initialize rc=%s\n", reinterpret_cast<unsigned long>(this),
           gscl_rc_name(rc));
  // A failed setup leaves the stored descriptor as it was.
  if (rc == HA_GS_OK) {
    WriteLock();
    _ctrlData->_gsd_fd = fd;
    WriteUnlock();
  }
  return rc;
}

ha_gs_rc_t GSController::quit() {
  GSdebugf(GSCL_DBG_GENERAL, "GSCntl %lx is being quitted.\n", reinterpret_cast<unsigned long>(this));
  ha_gs_rc_t rc = GSAPI(16, ha_gs_quit)();
  WriteLock();
  // Reset whatever the library answered, so the destructor does not quit a second time.
  _ctrlData->_gsd_fd = -1;
  WriteUnlock();
  return rc;
}

// Default answer for classes that do not override it.
ha_gs_callback_rc_t GSController::responsivenessCb(const ha_gs_responsiveness_notification_t*) {
  return HA_GS_CALLBACK_OK;
}
void GSController::queryCb(const ha_gs_query_notification_t*) {}
ha_gs_rc_t GSController::dispatch(ha_gs_dispatch_flag_t flag) { return GSAPI(7, ha_gs_dispatch)(flag); }

// Takes no lock, so it can be called by a thread that already holds the controller's. The data
// must still exist.
ha_gs_descriptor_t GSController::getGSDescriptor() const {
  return __atomic_load_n(&_ctrlData->_gsd_fd, __ATOMIC_ACQUIRE);
}

// Only stores the option. initialize() is what hands it to the library, so a later change has no
// effect until that is called again.
void GSController::setSocketOption(ha_gs_socket_ctrl_t o) {
  WriteLock();
  _ctrlData->sockOption = o;
  WriteUnlock();
}
ha_gs_socket_ctrl_t GSController::getSocketOption() {
  ReadLock();
  ha_gs_socket_ctrl_t o = _ctrlData->sockOption;
  ReadUnlock();
  return o;
}
void GSController::setResponsiveness(const ha_gs_responsiveness_t* r) {
  // Null keeps the stored settings.
  if (r == nullptr) return;
  WriteLock();
  _ctrlData->responsiveness = *r;
  WriteUnlock();
}
void GSController::getResponsiveness(ha_gs_responsiveness_t* r) {
  if (r == nullptr) return;
  ReadLock();
  *r = _ctrlData->responsiveness;
  ReadUnlock();
}
void GSController::setDeactivatePath(const char* p) {
  WriteLock();
  _ctrlData->deactive_path = p;
  WriteUnlock();
}
// Returned by value and built under the lock, because setDeactivatePath() may replace the field as
// soon as the lock is released.
GSString GSController::getDeactivatePath() {
  ReadLock();
  GSString p(_ctrlData->deactive_path);
  ReadUnlock();
  return p;
}

// --- client table ------------------------------------------------------

int GSController::addClient(GSClient* c) {
  WriteLock();
  // The item keeps the client's data pointer as it is now, so _clData must be set before the
  // client is added. Duplicates are not checked: a client added twice has two items and needs two
  // removals.
  _ctrlData->clients.push_back(GSClientItem{c, c->_clData});
  WriteUnlock();
  return 1;
}

// Returns 1 when an item was removed, 0 when the client was not in the table and -1 for null.
int GSController::removeClient(GSClient* c) {
  if (c == nullptr) return -1;
  WriteLock();
  int found = 0;
  // The first item of the list holding it is the newest.
  auto& v = _ctrlData->clients;
  // The index is unsigned, so it is tested before it is decremented. Three items are visited as 2,
  // 1, 0, and an empty table skips the loop.
  for (size_t i = v.size(); i-- > 0;) {
    if (v[i].pClient == c) {
      v.erase(v.begin() + static_cast<std::ptrdiff_t>(i));
      found = 1;
      // One item goes per call. Stopping here also avoids going on with an index that the erase
      // has shifted.
      break;
    }
  }
  WriteUnlock();
  return found;
}

GSClient* GSController::findClient(ha_gs_token_t t) {
  return gscl_route(GSLockAccess::impl(*this), _ctrlData, t);
}

GSProvider* GSController::findProvider(ha_gs_token_t t) { return GSControllerStubs::provider(this, t); }

GSSubscriber* GSController::findSubscriber(ha_gs_token_t t) { return GSControllerStubs::subscriber(this, t); }

// --- request stubs -----------------------------------------------------

namespace {
// The returned text belongs to hold, which the caller must keep alive while using it. The stubs
// call this anew for each trace.
const char* idOf(const GSClient* c, GSString& hold) {
  hold = getTraceIdStr(c);
  return hold;
}
}  // namespace

ha_gs_rc_t GSController::stub_join_group(GSProvider* p, const ha_gs_proposal_info_t* pi) {
  GSString id;
  GSCL_TRACE(GSCL_DBG_GENERAL, "stub_join_group(%s) is issued\n", idOf(p, id));
  // Fetched before any lock is taken, so a first-use load of the library does not run while other
  // threads wait on the controller.
  const GSAPIRtnCollection* t = gscl_bound_routines();
  GSController* c = theController();
  // Drops what an earlier membership left behind. If the join fails, the token stays at -1.
  p->eraseMembers();
  p->setToken(-1);
  // The controller's lock comes first and the transaction second, and they are released in
  // reverse. Code that needs both must keep this order or two threads can block each other. With
  // no controller registered only the transaction protects the call.
  if (c != nullptr) c->WriteLock();
  p->beginTransaction();
  ha_gs_token_t tok = -1;
  ha_gs_rc_t rc = reinterpret_cast<decltype(&::ha_gs_join)>(t->rtn[8])(&tok, pi);
  // Success means the request was accepted, hence JOINING and not JOINED. Token, state, values and
  // the started protocol are all recorded before either lock is released, so a notification does
  // not meet a half-updated client.
  if (rc == HA_GS_OK) {
    p->setToken(tok);
    p->setClientState(GS_IAM_JOINING);
    p->setCurrentStateValue(nullptr);
    p->setProposedStateValue(nullptr);
    p->startProtocolRequested(HA_GS_JOIN);
  } else {
    p->setClientState(GS_IAM_IDLE);
  }
  p->endTransaction();
  if (c != nullptr) c->WriteUnlock();
  GSCL_TRACE(GSCL_DBG_GENERAL, "stub_join_group(%s) token=%d sync_rc=%s\n", idOf(p, id), tok, gscl_rc_name(rc));
  return rc;
}

// Follows the same steps and lock order as stub_join_group, with slot 17 and the subscribing
// state; a change to the locking of one belongs in the other too.
ha_gs_rc_t GSController::stub_subscribe_group(GSSubscriber* s, const ha_gs_proposal_info_t* pi) {
  GSString id;
  GSCL_TRACE(GSCL_DBG_GENERAL, "stub_subscribe_group(%s) is issued\n", idOf(s, id));
  const GSAPIRtnCollection* t = gscl_bound_routines();
  GSController* c = theController();
  s->eraseMembers();
  s->setToken(-1);
  if (c != nullptr) c->WriteLock();
  s->beginTransaction();
  ha_gs_token_t tok = -1;
  ha_gs_rc_t rc = reinterpret_cast<decltype(&::ha_gs_subscribe)>(t->rtn[17])(&tok, pi);
  if (rc == HA_GS_OK) {
    s->setToken(tok);
    s->setClientState(GS_IAM_SUBSCRIBING);
    s->setCurrentStateValue(nullptr);
    s->setProposedStateValue(nullptr);
    s->startProtocolRequested(HA_GS_SUBSCRIPTION);
  } else {
    s->setClientState(GS_IAM_IDLE);
  }
  s->endTransaction();
  if (c != nullptr) c->WriteUnlock();
  GSCL_TRACE(GSCL_DBG_GENERAL, "stub_subscribe_group(%s) token=%d sync_rc=%s\n", idOf(s, id), tok,
           gscl_rc_name(rc));
  return rc;
}

// Common body of the five proposals below. The client already has its token, so the controller's
// write lock is not needed. idx and protocol must name the same request: stub_leave passes 11, the
// slot of ha_gs_leave, with HA_GS_LEAVE. The client's state is not changed here, not even for
// leave.
ha_gs_rc_t GSControllerStubs::proposal(const char* name, GSProvider* p, const ha_gs_proposal_info_t* pi, int idx,
                                       ha_gs_request_t protocol) {
  GSString id;
  GSCL_TRACE(GSCL_DBG_GENERAL, "%s(%s) is issued\n", name, idOf(p, id));
  const GSAPIRtnCollection* t = gscl_bound_routines();
  // The cast fixes the signature, so only slots whose routine takes a token and a proposal may be
  // passed in.
  auto fn = reinterpret_cast<ha_gs_rc_t (*)(ha_gs_token_t, const ha_gs_proposal_info_t*)>(t->rtn[idx]);
  p->beginTransaction();
  ha_gs_rc_t rc = fn(p->getToken(), pi);
  // A refused request is not recorded, because no notification will close it. Recording must
  // precede endTransaction(), or the answer could arrive first.
  if (rc == HA_GS_OK) p->startProtocolRequested(protocol);
  p->endTransaction();
  GSCL_TRACE(GSCL_DBG_GENERAL, "%s(%s) token=%d sync_rc=%s\n", name, idOf(p, id), p->getToken(),
           gscl_rc_name(rc));
  return rc;
}

ha_gs_rc_t GSController::stub_change_state_value(GSProvider* p, const ha_gs_proposal_info_t* pi) {
  return GSControllerStubs::proposal("stub_change_state_value", p, pi, 9, HA_GS_STATE_VALUE_CHANGE);
}
ha_gs_rc_t GSController::stub_send_message(GSProvider* p, const ha_gs_proposal_info_t* pi) {
  return GSControllerStubs::proposal("stub_send_message", p, pi, 10, HA_GS_PROVIDER_MESSAGE);
}
ha_gs_rc_t GSController::stub_leave(GSProvider* p, const ha_gs_proposal_info_t* pi) {
  return GSControllerStubs::proposal("stub_leave", p, pi, 11, HA_GS_LEAVE);
}
ha_gs_rc_t GSController::stub_expel(GSProvider* p, const ha_gs_proposal_info_t* pi) {
  return GSControllerStubs::proposal("stub_expel", p, pi, 12, HA_GS_EXPEL);
}
ha_gs_rc_t GSController::stub_change_attributes(GSProvider* p, const ha_gs_proposal_info_t* pi) {
  return GSControllerStubs::proposal("stub_change_attributes", p, pi, 13, HA_GS_GROUP_ATTRIBUTE_CHANGE);
}

ha_gs_rc_t GSController::stub_vote(GSProvider* p, ha_gs_vote_value_t vote, const ha_gs_state_value_t* value,
                                   const ha_gs_provider_message_t* msg, ha_gs_vote_value_t default_vote) {
  GSString id;
  GSCL_TRACE(GSCL_DBG_GENERAL, "stub_vote(%s) is issued\n", idOf(p, id));
  const GSAPIRtnCollection* t = gscl_bound_routines();
  p->beginTransaction();
  ha_gs_rc_t rc =
      reinterpret_cast<decltype(&::ha_gs_vote)>(t->rtn[15])(p->getToken(), vote, value, msg, default_vote);
  // A vote belongs to a protocol already running, so it marks the vote as submitted and starts no
  // new protocol.
  if (rc == HA_GS_OK) p->setVoteIsSubmitted();
  p->endTransaction();
  GSCL_TRACE(GSCL_DBG_GENERAL, "stub_vote(%s) token=%d sync_rc=%s\n", idOf(p, id), p->getToken(), gscl_rc_name(rc));
  return rc;
}

ha_gs_rc_t GSController::stub_goodbye_group(GSProvider* p) {
  GSString id;
  GSClientState st = p->getClientState();
  // Only a joined or joining provider has a membership to give up. Any other state is answered
  // here without calling the library.
  if (st != GS_IAM_JOINED && st != GS_IAM_JOINING) {
    GSCL_TRACE(GSCL_DBG_GENERAL, "GSController::stub_goodbye_group(%s) not started, clientState=%s\n",
             idOf(p, id), gscl_GSClientStateName(st));
    return HA_GS_BAD_MEMBER_TOKEN;
  }
  GSCL_TRACE(GSCL_DBG_GENERAL, "stub_goodbye_group(%s) is issued\n", idOf(p, id));
  const GSAPIRtnCollection* t = gscl_bound_routines();
  p->beginTransaction();
  // Kept in a local because the token is reset before the final trace prints it.
  ha_gs_token_t tok = p->getToken();
  ha_gs_rc_t rc = reinterpret_cast<decltype(&::ha_gs_goodbye)>(t->rtn[14])(tok);
  // HA_GS_BAD_MEMBER_TOKEN means the library no longer knows the membership, so the client is
  // reset as on success. The caller still receives that code.
  if (rc == HA_GS_OK || rc == HA_GS_BAD_MEMBER_TOKEN) {
    p->setToken(-1);
    p->setClientState(GS_IAM_IDLE);
    p->eraseMembers();
    p->endTransaction();
    GSCL_TRACE(GSCL_DBG_GENERAL, "stub_goodbye_group(%s) token=%d sync_rc=%s, and removed\n", idOf(p, id), tok,
             gscl_rc_name(rc));
    return rc;
  }
  p->endTransaction();
  GSCL_TRACE(GSCL_DBG_GENERAL, "stub_goodbye_group(%s) token=%d sync_rc=%s\n", idOf(p, id), tok, gscl_rc_name(rc));
  return rc;
}

ha_gs_rc_t GSController::stub_unsubscribe_group(GSSubscriber* s) {
  GSString id;
  GSClientState st = s->getClientState();
  if (st != GS_IAM_SUBSCRIBED && st != GS_IAM_SUBSCRIBING) {
    GSCL_TRACE(GSCL_DBG_GENERAL, "stub_unsubscribe_group(%s) cannot be issued because it is not subscribed.\n",
             idOf(s, id));
    return HA_GS_BAD_MEMBER_TOKEN;
  }
  GSCL_TRACE(GSCL_DBG_GENERAL, "stub_unsubscribe_group(%s) is issued\n", idOf(s, id));
  const GSAPIRtnCollection* t = gscl_bound_routines();
  s->beginTransaction();
  ha_gs_token_t tok = s->getToken();
  ha_gs_rc_t rc = reinterpret_cast<decltype(&::ha_gs_unsubscribe)>(t->rtn[18])(tok);
  // Unlike goodbye, only success resets the client. The member list is left alone here and is
  // erased by the next stub_subscribe_group.
  if (rc == HA_GS_OK) {
    s->setClientState(GS_IAM_IDLE);
    s->setToken(-1);
  }
  s->endTransaction();
  GSCL_TRACE(GSCL_DBG_GENERAL, "stub_unsubscribe_group(%s) token=%d sync_rc=%s\n", idOf(s, id), tok,
           gscl_rc_name(rc));
  return rc;
}

GSDispatcher::~GSDispatcher() = default;
ha_gs_rc_t GSDispatcher::dispatch(ha_gs_dispatch_flag_t flag) { return GSAPI(7, ha_gs_dispatch)(flag); }

}  // namespace kelvo_gscl_V1

namespace kelvo_gscl_V2 {
GSController::GSController(unsigned int ver) {
  GSdebugf(GSCL_DBG_GENERAL, "GSController::GSController GSCL_VER=%x\n", ver);
  // The upper half is one version and the lower 16 bits the other: 0x00030016 gives 3 and 0x16.
  // The base constructor has already run, so the object is registered by now.
  kelvo_gscl::gscl_compiled_version = ver >> 16;
  kelvo_gscl::gsapi_compiled_version = ver & 0xffff;
}
GSController::~GSController() = default;
}  // namespace kelvo_gscl_V2

namespace kelvo_gscl_V3 {
GSController::GSController(unsigned int ver) : kelvo_gscl_V2::GSController(ver) {}
GSController::~GSController() = default;

GSController* GSController::theController() {
  // Gives null when no controller is registered or when the registered one is of an older class.
  // This static hides the V1 function, and calls through V1 still get the base pointer.
  return dynamic_cast<GSController*>(kelvo_gscl_V1::GSController::theController());
}

ha_gs_rc_t GSController::changeResponsiveness(const ha_gs_responsiveness_t* r) {
  ha_gs_rc_t rc = GSAPI(20, ha_gs_change_responsiveness)(r);
  // The stored copy changes only after the library has accepted the settings, so
  // getResponsiveness() and a later initialize() do not pick up refused ones.
  if (rc == HA_GS_OK) setResponsiveness(r);
  GSdebugf(GSCL_DBG_GENERAL, "GSCntl::changeResponsiveness issued. RC=%s.\n", kelvo_gscl::gscl_rc_name(rc));
  return rc;
}

ha_gs_rc_t GSController::dissolveDomain(const ha_gs_domain_spec_t* d) {
  // -1 is only what the trace shows for a null argument; the pointer is passed on unchanged.
  GSdebugf(GSCL_DBG_GENERAL, "stub_dissolve_domain node=%d\n", d != nullptr ? static_cast<int>(d->node_number) : -1);
  return GSAPI(21, ha_gs_dissolve_domain)(d);
}

void GSController::domainControlCb(const ha_gs_domain_control_notification_t*) {}
}  // namespace kelvo_gscl_V3
