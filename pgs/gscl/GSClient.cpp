// GSClient, GSMembershipList and GSStateValue.
#include "GSClient.h"

#include <errno.h>
#include <string.h>

#include <atomic>

#include "GSClientData.h"
#include "GSCodeNames.h"
#include "GSController.h"
#include "GSDebug.h"
#include "GSDebugState.h"
#include "GSRWLockImpl.h"
#include "GSUtil.h"

namespace kelvo_gscl_V1 {

using namespace kelvo_gscl;

namespace {
// Shared by all clients and incremented before use, so the first request gets 1 and a cleaned
// block's 0 stands apart from it. Lower numbers mean older requests when a wait block has to be
// taken over.
std::atomic<unsigned> global_sequence{0};
// While this is 0, waitForNotification refuses GS_RESPOND_TO_ANY_CALLBACKS.
constexpr int ANY_CALLBACKS_SUPPORTED = 0;

struct MutexCleanup {
  GSBaseMutex* m;
};
// Runs if a thread is cancelled inside waitForNotification, which holds the wait mutex at that
// point; without it the mutex would stay locked for every other thread.
void wait_mutex_cleanup(void* arg) { static_cast<MutexCleanup*>(arg)->m->unlock(); }
}  // namespace

// Returns a block to the unused state. A protocol_type of -1 means no request is open, which
// waitForNotification reports as GS_WAITFOR_NOT_REQUESTED. The setNone calls must follow the
// memset, which would overwrite them.
void waitfor_control_block_t::clean() {
  sequence = 0;
  protocol_type = -1;
  in_use = false;
  owner = pthread_t{};
  vote_submitted = isInCallback = loc_triggered = satisfied = 0;
  memset(&summary, 0, sizeof summary);
  setNone(summary.gs_notification_type);
  setNone(summary.gs_protocol_type);
}

// --- GSMembershipList --------------------------------------------------

GSMembershipList& GSMembershipList::operator=(const GSMembershipList& o) {
  if (this != &o) copy(o);
  return *this;
}

GSMembershipList& GSMembershipList::operator=(const ha_gs_membership_t* m) {
  copy(m);
  return *this;
}

GSMembershipList::~GSMembershipList() {
  if (mbrship != nullptr) delete[] mbrship->gs_providers;
  delete mbrship;
}

// Makes room for n entries and guarantees that mbrship exists. Capacity grows to the next multiple
// of 8 above n: 5 gives 8, and 8 gives 16 when a new array is needed. With keep false the old
// entries are lost while gs_count stays as it was, so the caller must set both.
void GSMembershipList::_prepare(int n, bool keep) {
  if (mbrship == nullptr) mbrship = new ha_gs_membership_t{0, nullptr};
  if (n_alloc >= n) return;
  int cap = 8 * (n / 8) + 8;
  auto* arr = new ha_gs_provider_t[static_cast<size_t>(cap)];
  if (keep && mbrship->gs_providers != nullptr)
    memcpy(arr, mbrship->gs_providers, sizeof(ha_gs_provider_t) * mbrship->gs_count);
  delete[] mbrship->gs_providers;
  mbrship->gs_providers = arr;
  n_alloc = cap;
}

int GSMembershipList::count() const { return mbrship == nullptr ? 0 : static_cast<int>(mbrship->gs_count); }

// Compares gs_provider_id alone and returns the first matching index, or -1.
int GSMembershipList::find(const ha_gs_provider_t& p) const {
  for (int i = 0; i < count(); ++i)
    if (mbrship->gs_providers[i].gs_provider_id == p.gs_provider_id) return i;
  return -1;
}

// Only the count drops; the array and its capacity stay for reuse.
void GSMembershipList::eraseall() {
  if (mbrship != nullptr) mbrship->gs_count = 0;
}

// Does not look for duplicates; plus() does that before calling here.
int GSMembershipList::append(const ha_gs_provider_t& p) {
  int n = count();
  _prepare(n + 1, true);
  mbrship->gs_providers[n] = p;
  mbrship->gs_count = static_cast<unsigned>(n + 1);
  return 1;
}

int GSMembershipList::remove(int i) {
  int n = count();
  if (n == 0 || i < 0 || i >= n) return 0;
  // Closes the gap and keeps the order: removing index 1 of 5 moves 3 entries down. memmove is
  // needed because the ranges overlap, and for the last entry it moves nothing.
  memmove(&mbrship->gs_providers[i], &mbrship->gs_providers[i + 1],
          sizeof(ha_gs_provider_t) * static_cast<size_t>(n - i - 1));
  mbrship->gs_count = static_cast<unsigned>(n - 1);
  return 1;
}

int GSMembershipList::plus(const ha_gs_provider_t& p) { return exists(p) ? 0 : append(p); }

int GSMembershipList::minus(const ha_gs_provider_t& p) {
  int i = find(p);
  return i < 0 ? 0 : remove(i);
}

// Returns how many were really added. Each entry is tested against the list as it grows, so a
// provider named twice in m is added once.
int GSMembershipList::plus(const ha_gs_membership_t* m) {
  if (m == nullptr) return 0;
  int added = 0;
  for (unsigned i = 0; i < m->gs_count; ++i) {
    if (plus(m->gs_providers[i]))
      ++added;
    else
      GSdebugf(GSCL_DBG_DETAIL, "GSMbrship::plus() is already included\n");
  }
  return added;
}

int GSMembershipList::minus(const ha_gs_membership_t* m) {
  if (m == nullptr) return 0;
  int removed = 0;
  for (unsigned i = 0; i < m->gs_count; ++i) removed += minus(m->gs_providers[i]);
  return removed;
}

void GSMembershipList::copy(const ha_gs_membership_t* m) {
  // Copying a list onto itself would otherwise read from an array that _prepare may replace; this
  // also covers two lists that are both still null.
  if (m == mbrship) return;
  if (m == nullptr || m->gs_count == 0) {
    eraseall();
    return;
  }
  // Nothing needs keeping, as the copy below overwrites the entries and the count.
  _prepare(static_cast<int>(m->gs_count), false);
  memcpy(mbrship->gs_providers, m->gs_providers, sizeof(ha_gs_provider_t) * m->gs_count);
  mbrship->gs_count = m->gs_count;
}

// --- GSStateValue ------------------------------------------------------

GSStateValue& GSStateValue::operator=(const GSStateValue& o) {
  if (this != &o) copy(o.getValue());
  return *this;
}

GSStateValue& GSStateValue::operator=(const ha_gs_state_value_t* v) {
  copy(v);
  return *this;
}

GSStateValue::~GSStateValue() { delete[] state_area; }

// An empty value reads as null, and copy() turns null back into length 0, so emptiness survives
// assignment between two GSStateValue objects.
const ha_gs_state_value_t* GSStateValue::getValue() const {
  return state_value.gs_length == 0 ? nullptr : &state_value;
}
ha_gs_state_value_t* GSStateValue::getValue() { return state_value.gs_length == 0 ? nullptr : &state_value; }

void GSStateValue::copy(const ha_gs_state_value_t* v) {
  // A null value, a negative length, or a length without data is stored as empty.
  int len = (v == nullptr || v->gs_length < 0) ? 0 : v->gs_length;
  if (len > 0 && v->gs_state == nullptr) len = 0;
  if (v == &state_value) return;
  // The buffer only grows: after a 16-byte value, a 4-byte one reuses the same 16 bytes.
  // state_size is therefore the capacity, and gs_length the size in use.
  if (state_size < len) {
    delete[] state_area;
    state_area = new char[static_cast<size_t>(len)];
    state_size = len;
  }
  if (len > 0) memcpy(state_area, v->gs_state, static_cast<size_t>(len));
  state_value.gs_length = len;
  state_value.gs_state = state_area;
}

// --- GSClient ----------------------------------------------------------

GSClient::GSClient(const char* groupName) : _clData(new GSxClientData) {
  for (auto& w : _clData->waiters) w.clean();
  _clData->running_wfc.clean();
  _clData->_groupName.set_string(groupName != nullptr ? groupName : "", kGSGroupNameMax);
  // Registration comes last, once the wait blocks and the name are set up, because from here on
  // the controller knows the client.
  if (GSController* c = GSController::theController()) c->addClient(this);
}

GSClient::~GSClient() {
  if (GSController* c = GSController::theController()) c->removeClient(this);
  // A delivery that found this client before it was removed holds the
  // transaction lock while it still uses the client.
  _clData->_transactionLock.WriteLock();
  // Released at once, since the lock was taken only to wait. It has to be free before _clData,
  // which contains it, is deleted.
  _clData->_transactionLock.WriteUnlock();
  delete _clData;
}

void GSClient::delayedErrorCb(const ha_gs_delayed_error_notification_t*) {}

const char* GSClient::getGroupName() const { return _clData->_groupName; }

void GSClient::setGroupName(const char* name) {
  WriteLock();
  _clData->_groupName.set_string(name != nullptr ? name : "", kGSGroupNameMax);
  WriteUnlock();
}

// Read atomically without the object lock, so waitForNotification can check the state while
// holding just the wait mutex.
GSClientState GSClient::getClientState() const { return __atomic_load_n(&_clData->_state, __ATOMIC_ACQUIRE); }
GSClientState GSClient::getOldClientState() const { return __atomic_load_n(&_clData->_oldstate, __ATOMIC_ACQUIRE); }
int GSClient::getToken() const { return __atomic_load_n(&_clData->_token, __ATOMIC_ACQUIRE); }

// Returns 0 and leaves out untouched while the client is idle, even if members are still stored.
int GSClient::getMembers(GSMembershipList& out) {
  ReadLock();
  int rc = 0;
  if (getClientState() != GS_IAM_IDLE) {
    out.copy(_clData->_members);
    rc = 1;
  }
  ReadUnlock();
  return rc;
}

int GSClient::getMemberCount() {
  ReadLock();
  int n = getClientState() == GS_IAM_IDLE ? 0 : _clData->_members.count();
  ReadUnlock();
  return n;
}

int GSClient::getMemberAt(int i, ha_gs_provider_t* out) {
  ReadLock();
  int n = getClientState() == GS_IAM_IDLE ? 0 : _clData->_members.count();
  int rc = 0;
  // n is 0 for an idle client, so each index is refused then as well.
  if (out != nullptr && i >= 0 && i < n) {
    *out = _clData->_members.at(i);
    rc = 1;
  }
  ReadUnlock();
  return rc;
}

// Unlike getMembers, this fills out even when idle; the return value tells whether the client was
// out of GS_IAM_IDLE.
int GSClient::getCurrentStateValue(GSStateValue& out) {
  ReadLock();
  out = _clData->_currentStateValue;
  int rc = getClientState() != GS_IAM_IDLE;
  ReadUnlock();
  return rc;
}

int GSClient::getProposedStateValue(GSStateValue& out) {
  ReadLock();
  out = _clData->_proposedStateValue;
  int rc = getClientState() != GS_IAM_IDLE;
  ReadUnlock();
  return rc;
}

void GSClient::setClientState(GSClientState s) {
  WriteLock();
  if (gscl_debugging(GSCL_DBG_GENERAL) && type() == GS_PROVIDER)
    GSdebugf(GSCL_DBG_GENERAL, "Client[%s] ClientState: %s to %s.\n", getGroupName(),
             gscl_GSClientStateName(_clData->_state), gscl_GSClientStateName(s));
  // The old state is stored before the new one, both with release order, so a reader that sees the
  // new state also sees the old state that goes with it.
  __atomic_store_n(&_clData->_oldstate, _clData->_state, __ATOMIC_RELEASE);
  __atomic_store_n(&_clData->_state, s, __ATOMIC_RELEASE);
  WriteUnlock();
}

void GSClient::setToken(ha_gs_token_t t) { __atomic_store_n(&_clData->_token, t, __ATOMIC_RELEASE); }

void GSClient::eraseMembers() {
  WriteLock();
  _clData->_members.eraseall();
  WriteUnlock();
}

void GSClient::setMembers(const ha_gs_membership_t* m) {
  WriteLock();
  _clData->_members.copy(m);
  WriteUnlock();
}

void GSClient::setMembers(const GSMembershipList& m) {
  WriteLock();
  _clData->_members.copy(m);
  WriteUnlock();
}

void GSClient::plusMembers(const ha_gs_membership_t* m) {
  WriteLock();
  _clData->_members.plus(m);
  WriteUnlock();
}

void GSClient::minusMembers(const ha_gs_membership_t* m) {
  WriteLock();
  _clData->_members.minus(m);
  WriteUnlock();
}

void GSClient::setCurrentStateValue(const ha_gs_state_value_t* v) {
  WriteLock();
  _clData->_currentStateValue.copy(v);
  WriteUnlock();
}

void GSClient::setProposedStateValue(const ha_gs_state_value_t* v) {
  WriteLock();
  _clData->_proposedStateValue.copy(v);
  WriteUnlock();
}

// Holds the transaction lock until endTransaction. A notification arriving meanwhile stops in
// setNotificationReceived until the request has been recorded, so a fast answer cannot overtake
// its own request. Each call must be paired with endTransaction.
void GSClient::beginTransaction() {
  _clData->_transactionLock.WriteLock();
  GSdebugf(GSCL_DBG_DETAIL, "beginTransaction %lx\n", reinterpret_cast<unsigned long>(this));
}

void GSClient::endTransaction() {
  GSdebugf(GSCL_DBG_DETAIL, "endTransaction %lx\n", reinterpret_cast<unsigned long>(this));
  _clData->_transactionLock.WriteUnlock();
}

// Records a new request and gives the calling thread a wait block for it. The block is looked for
// in this order: the thread's own, a free one, the oldest satisfied one, the oldest of the rest,
// and finally the first. A thread whose block was taken over finds none later and gets
// GS_WAITFOR_ERROR from waitForNotification.
void GSClient::startProtocolRequested(int protocol) {
  GSxClientData* d = _clData;
  // The wait mutex guards the blocks as well as running_wfc and last_seq_for_my_own.
  GSCL_ASSERT_RC(d->_wait_mutex.lock());
  unsigned seq = ++global_sequence;
  d->last_seq_for_my_own = seq;
  d->running_wfc.sequence = seq;
  d->running_wfc.protocol_type = protocol;
  pthread_t self = gscl_thread_self();
  // Arm a wait block for this thread (add_wfc).
  waitfor_control_block_t* blk = nullptr;
  // Reusing its own block keeps a thread to one block, which is how waitForNotification can find
  // it by owner alone.
  for (auto& w : d->waiters)
    if (w.in_use && pthread_equal(w.owner, self)) blk = &w;
  if (blk == nullptr)
    for (auto& w : d->waiters)
      if (!w.in_use && blk == nullptr) blk = &w;
  // True for the block of the thread in tid_for_my_own, which the next two searches spare. With
  // tid_valid clear no block is spared.
  auto mine = [&](const waitfor_control_block_t& w) {
    return d->tid_valid && pthread_equal(w.owner, d->tid_for_my_own);
  };
  // All blocks are in use here. Satisfied ones go first because their result was already handed
  // out: with satisfied sequences 12 and 7, the block with 7 is taken.
  if (blk == nullptr) {
    for (auto& w : d->waiters)
      if (w.satisfied && !mine(w) && (blk == nullptr || w.sequence < blk->sequence)) blk = &w;
  }
  // No satisfied block can be had, so the oldest open request gives way.
  if (blk == nullptr) {
    for (auto& w : d->waiters)
      if (!mine(w) && (blk == nullptr || w.sequence <= blk->sequence)) blk = &w;
  }
  if (blk == nullptr) blk = &d->waiters[0];
  // Wiping the block drops the previous request's summary, triggers and satisfied flag, which
  // would otherwise end the next wait at once.
  blk->clean();
  blk->sequence = seq;
  blk->in_use = true;
  blk->owner = self;
  blk->protocol_type = protocol;
  // Passing -1 says that no request is open; the wake-up makes sleeping threads test their blocks
  // again.
  if (protocol == -1) d->_wait_cond.broadcast();
  GSCL_ASSERT_RC(d->_wait_mutex.unlock());
  GSdebugf(GSCL_DBG_DETAIL, "startProtocolRequested(%s) type=%s\n", getGroupName(),
           gscl_request_type_name(protocol));
}

// Touches running_wfc alone, so the blocks that threads wait on keep their triggers.
void GSClient::setVoteIsSubmitted() {
  GSCL_ASSERT_RC(_clData->_wait_mutex.lock());
  _clData->running_wfc.vote_submitted = 1;
  _clData->running_wfc.loc_triggered = 0;
  GSCL_ASSERT_RC(_clData->_wait_mutex.unlock());
  GSdebugf(GSCL_DBG_DETAIL, "setVoteIsSubmitted(%s)\n", getGroupName());
}

namespace {

// Copies out the few fields a waiter may want, so that waiters do not depend on the notification
// itself. Fields a given type does not supply stay 0, or none for the protocol type.
ha_gs_notification_summary_t summarize(const void* notification) {
  ha_gs_notification_summary_t s{};
  setNone(s.gs_protocol_type);
  if (notification == nullptr) {
    setNone(s.gs_notification_type);
    return s;
  }
  // Relies on every notification structure beginning with its type.
  s.gs_notification_type = *static_cast<const ha_gs_notification_type_t*>(notification);
  switch (s.gs_notification_type) {
    case HA_GS_DELAYED_ERROR_NOTIFICATION: {
      auto* n = static_cast<const ha_gs_delayed_error_notification_t*>(notification);
      s.gs_protocol_type = n->gs_protocol_type;
      s.gs_delayed_return_code = n->gs_delayed_return_code;
      break;
    }
    case HA_GS_N_PHASE_NOTIFICATION: {
      auto* n = static_cast<const ha_gs_n_phase_notification_t*>(notification);
      s.gs_protocol_type = n->gs_protocol_type;
      s.gs_summary_code = n->gs_summary_code;
      // Without a proposal gs_whats_changed stays 0.
      if (n->gs_proposal != nullptr) s.gs_whats_changed = n->gs_proposal->gs_whats_changed;
      break;
    }
    case HA_GS_APPROVED_NOTIFICATION:
    case HA_GS_REJECTED_NOTIFICATION: {
      // Rejected notifications are read through the approved structure, so both must keep these
      // fields at the same place.
      auto* n = static_cast<const ha_gs_approved_notification_t*>(notification);
      s.gs_protocol_type = n->gs_protocol_type;
      s.gs_summary_code = n->gs_summary_code;
      if (n->gs_proposal != nullptr) s.gs_whats_changed = n->gs_proposal->gs_whats_changed;
      break;
    }
    case HA_GS_ANNOUNCEMENT_NOTIFICATION:
      s.gs_summary_code = static_cast<const ha_gs_announcement_notification_t*>(notification)->gs_summary_code;
      break;
    case HA_GS_SUBSCRIPTION_NOTIFICATION:
      s.gs_protocol_type = HA_GS_SUBSCRIPTION;
      s.gs_subscription_type =
          static_cast<const ha_gs_subscription_notification_t*>(notification)->gs_subscription_type;
      break;
    default:
      break;
  }
  return s;
}

}  // namespace

void GSClient::setNotificationReceived(GSWaitForTriggerType trigger, const void* notification,
                                       int for_my_req) {
  GSxClientData* d = _clData;
  // Trace texts are built only when they are written.
  const bool detail = gscl_debugging(GSCL_DBG_DETAIL);
  // No virtual call here: after the callback the derived parts of the client
  // may already be going (the subscriber's stub passes for_my_req 1).
  // Paths that change nothing under the transaction lock only wait until a
  // request that holds it has been recorded (a pass, no hold when free).
  if (!for_my_req) {
    // tid_for_my_own changes only under the transaction lock: seen clear
    // after the pass, clearing it again would change nothing.
    d->_transactionLock.pLockImpl->pass();
    // True when there is something to clear, that is, when tid_valid is still set; only then is
    // the transaction lock really held.
    const bool clear = __atomic_load_n(&d->tid_valid, __ATOMIC_ACQUIRE);
    if (clear) d->_transactionLock.WriteLock();
    if (detail) GSdebugf(GSCL_DBG_DETAIL, "setNotify for_my_req=0 ...set tid_for_my_own to NULL\n");
    if (clear) {
      // startProtocolRequested reads tid_valid under the wait mutex while choosing a block, so it
      // is changed under that mutex too.
      GSCL_ASSERT_RC(d->_wait_mutex.lock());
      __atomic_store_n(&d->tid_valid, false, __ATOMIC_RELEASE);
      GSCL_ASSERT_RC(d->_wait_mutex.unlock());
    }
    if (detail) GSdebugf(GSCL_DBG_DETAIL, "setNotify for_my_req=0 but no-any-callbacks\n");
    if (clear) d->_transactionLock.WriteUnlock();
    return;
  }
  // Only the trigger after the callback reaches the wait blocks; waiting for the one before it is
  // refused in waitForNotification.
  if (trigger != kelvo_gscl::GS_TRIGGER_AFTER_CALLBACK) {
    d->_transactionLock.pLockImpl->pass();
    if (detail) GSdebugf(GSCL_DBG_DETAIL, "setNotify where=%x for_my_req=1 NOT-AFTER...\n", trigger);
    return;
  }
  d->_transactionLock.WriteLock();
  ha_gs_notification_summary_t s = summarize(notification);
  if (detail)
    GSdebugf(GSCL_DBG_DETAIL, "setNotify(%s, where=%x,what=%s,type=%s) IS_MYREQ=%d\n", getGroupName(), trigger,
             gscl_notification_type_name(codeOf(s.gs_notification_type)),
             gscl_request_type_name(codeOf(s.gs_protocol_type)), for_my_req);
  GSCL_ASSERT_RC(d->_wait_mutex.lock());
  if (detail) GSdebugf(GSCL_DBG_DETAIL, "ApplyNotify(seq=%d)\n", d->last_seq_for_my_own);
  // The notification goes to every open block, not just one: two threads with open requests both
  // receive it. Satisfied blocks are skipped, so a result already handed out is not replaced.
  for (auto& w : d->waiters) {
    if (!w.in_use || w.satisfied) continue;
    if (detail) GSdebugf(GSCL_DBG_DETAIL, "PassNotify (seq=%d)\n", w.sequence);
    w.summary = s;
    // Triggers accumulate, while the summary above is replaced by the latest notification.
    w.loc_triggered |= trigger;
    w.isInCallback = 0;
  }
  // All waiting threads share one condition, so each must wake and test its own block.
  d->_wait_cond.broadcast();
  GSCL_ASSERT_RC(d->_wait_mutex.unlock());
  d->_transactionLock.WriteUnlock();
}

// Waits on the block that startProtocolRequested set up for this thread. The out parameters may be
// null; on any result but GS_WAITFOR_RECEIVED they are set to none and zero values.
GSWaitForRC GSClient::waitForNotification(GSWaitForTriggerType where, const timespec* abstime,
                                          ha_gs_notification_type_t* typeOut,
                                          ha_gs_notification_summary_t* summaryOut) {
  // Exactly one of the two respond flags is left set, with any-callbacks winning if both were
  // given.
  int w = where;
  if (w & GS_RESPOND_TO_ANY_CALLBACKS)
    w &= ~GS_RESPOND_TO_ONLY_REQUESTED;
  else
    w |= GS_RESPOND_TO_ONLY_REQUESTED;
  auto emptyOut = [&] {
    if (typeOut != nullptr) setNone(*typeOut);
    if (summaryOut != nullptr) {
      *summaryOut = ha_gs_notification_summary_t{};
      setNone(summaryOut->gs_notification_type);
      setNone(summaryOut->gs_protocol_type);
    }
  };
  if ((w & GS_RESPOND_TO_ANY_CALLBACKS && !ANY_CALLBACKS_SUPPORTED) || (w & GS_TRIGGER_BEFORE_CALLBACK)) {
    GSdebugf(GSCL_DBG_DETAIL, "waitFor where_what=%x not supported\n", w);
    emptyOut();
    return kelvo_gscl::GS_WAITFOR_NOT_SUPPORTED;
  }
  const int triggers = w & GS_TRIGGER_BEFORE_AFTER_CALLBACK;
  GSxClientData* d = _clData;
  // Stays the result when this thread owns no block.
  GSWaitForRC rc = kelvo_gscl::GS_WAITFOR_ERROR;
  waitfor_control_block_t* blk = nullptr;
  GSCL_ASSERT_RC(d->_wait_mutex.lock());
  MutexCleanup mc{&d->_wait_mutex};
  // From here to the matching pop the code leaves the loop with break and never returns, because
  // push and pop must pair up in the same scope.
  pthread_cleanup_push(wait_mutex_cleanup, &mc);
  pthread_t self = gscl_thread_self();
  for (auto& b : d->waiters)
    if (b.in_use && pthread_equal(b.owner, self)) blk = &b;
  if (blk != nullptr) {
    // Decides from the block alone whether the wait is over. For a provider an n-phase
    // notification does not close the request: it sets the trigger, the test gives -1 and the
    // thread sleeps on, until for example an approved notification replaces the summary and the
    // test gives GS_WAITFOR_RECEIVED. A subscriber accepts the first notification.
    auto test = [&]() -> int {  // -1 undecided
      if (blk->protocol_type == -1) return kelvo_gscl::GS_WAITFOR_NOT_REQUESTED;
      if ((blk->loc_triggered & triggers) == 0) return -1;
      if (type() == GS_SUBSCRIBER) return kelvo_gscl::GS_WAITFOR_RECEIVED;
      if (codeOf(blk->summary.gs_notification_type) == HA_GS_N_PHASE_NOTIFICATION) return -1;
      return kelvo_gscl::GS_WAITFOR_RECEIVED;
    };
    for (;;) {
      int t = test();
      if (t >= 0) {
        rc = static_cast<GSWaitForRC>(t);
        break;
      }
      // Checked after the test, so a notification that arrived before the client went idle is
      // still reported as received.
      if (getClientState() == GS_IAM_IDLE) {
        rc = kelvo_gscl::GS_WAITFOR_NOT_A_MEMBER;
        break;
      }
      // The loop tests again after each wake-up, since the broadcast may have been meant for
      // another thread's block.
      int wrc = d->_wait_cond.wait(&d->_wait_mutex, abstime);
      if (wrc != 0) {
        // A notification may have been recorded just as the wait ended; it then takes precedence
        // over the timeout or error.
        t = test();
        if (t >= 0) {
          rc = static_cast<GSWaitForRC>(t);
          break;
        }
        rc = wrc == ETIMEDOUT ? kelvo_gscl::GS_WAITFOR_PENDING
             : wrc == EINVAL  ? kelvo_gscl::GS_WAITFOR_EINVAL
             : wrc == EPERM   ? kelvo_gscl::GS_WAITFOR_EPERM
             : wrc == EDEADLK ? kelvo_gscl::GS_WAITFOR_EDEADLK
             : wrc == EFAULT  ? kelvo_gscl::GS_WAITFOR_EFAULT
                              : kelvo_gscl::GS_WAITFOR_ERROR;
        break;
      }
    }
  }
  if (rc == kelvo_gscl::GS_WAITFOR_RECEIVED) {
    if (typeOut != nullptr) memcpy(typeOut, &blk->summary.gs_notification_type, sizeof *typeOut);
    if (summaryOut != nullptr) memcpy(summaryOut, &blk->summary, sizeof *summaryOut);
    // Later notifications now pass this block by, and startProtocolRequested prefers it when it
    // runs out of free ones.
    blk->satisfied = 1;
    // Clearing the triggers keeps a second wait from returning the same notification again.
    blk->loc_triggered &= ~triggers;
    GSdebugf(GSCL_DBG_DETAIL, "GSClient::waitFor(%s) where=%x, notify=%s sumCode=%s _SATISFIED\n",
             getGroupName(), w, gscl_notification_type_name(codeOf(blk->summary.gs_notification_type)),
             gscl_summary_code_name(blk->summary.gs_summary_code));
  } else {
    emptyOut();
    GSdebugf(GSCL_DBG_DETAIL, "GSClient::waitFor(%s) where=%x, notify=%s is not matched..so wait again\n",
             getGroupName(), w, gscl_GSWaitForRCName(rc));
  }
  // Removes the cleanup handler without running it; the mutex is released by the normal unlock
  // that follows.
  pthread_cleanup_pop(0);
  GSCL_ASSERT_RC(d->_wait_mutex.unlock());
  return rc;
}

}  // namespace kelvo_gscl_V1
