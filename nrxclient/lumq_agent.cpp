// The agent API: handle creation and destruction, the put path, and the
// exported entry points.
#include "lumq_agent.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <thread>

#include "lumq_cache.h"
#include "lumq_codeset.h"
#include "lumq_diag.h"
#include "lumq_event.h"
#include "lumq_filter.h"
#include "lumq_handle.h"
#include "lumq_tc.h"
#include "lumq_utf8.h"
#include "lumq_util.h"

// One value for the whole process, shared by all handles, so read it right after a failed
// creation. It is 48 when the common part fails, 821 to 827 when a required stage is missing, and
// 0 once the common part has succeeded and nothing later fails.
int32_t lumq_errno = 0;

namespace lumq {
namespace {

const char kComp[] = "ed_agent_comm";
// Set by the first creation with a valid mode and kept even when that creation fails; ed_sleep_win
// returns at once until then.
bool g_initialised = false;
// Not owned. While it is null, a sender configured for correlation cannot be created.
const CorrelatorOps* g_correlator = nullptr;
void (*g_sleep_hook)(uint32_t) = nullptr;

// The default applies only to an absent key: a value that is not a number goes through atoi and
// gives 0.
int to_int(const char* v, int dflt) { return v != nullptr ? std::atoi(v) : dflt; }

// The common part; false when the configuration or the transport list fails.
bool init_common(AgentHandle* h, const char* config_path, int mode) {
  LUMQ_LOG(kComp, diag::kTr1, "initializing common handle");
  h->config = process_config();
  if (read_config(h->config, config_path, true) != 0) return false;
  diag::start();
  lumq_buffer_init(h->config);
  h->test_mode = config_flag(&h->config, "TestMode", "YES");
  if (h->test_mode) {
    h->test_out = stdout;
    h->test_in = stdin;
  }
  // A false return leaves the handle half built, with members such as the event manager still
  // unset. The caller passes it to lumq_destroy_handle, which tests for them.
  if (!evaluate_transport_list(h->config, h->test_mode, h->transport_names)) return false;
  h->event_manager = std::make_unique<EventManager>();
  h->event_manager->handle = h;
  // This choice fixes the path of each event that is not correlated: with buffering it goes to the
  // cache controller through cc_put, otherwise straight to the transport through tc_put_f.
  // universal_lumq_put_event_l calls whichever was stored.
  if (h->config.buffer.buffer_events) {
    h->cache_controller = cc_create(h);
    h->event_manager->mode = 1;
    h->event_manager->process = cc_put;
  } else {
    h->event_manager->mode = 0;
    h->event_manager->process = tc_put_f;
  }
  h->cache = std::make_unique<CacheRecord>();
  h->cache->persistence = h->config.buffer.persistent;
  h->cache->pCC = h->cache_controller;
  lumq_utf8_init(*h);
  h->server_locations = split_locations(h->config.keys.get("ServerLocation"));
  h->no_utf8 = config_flag(&h->config, "NO_UTF8_CONVERSION", "YES");
  h->retry_interval = to_int(h->config.keys.get("RetryInterval"), 120);
  h->ping_timeout = to_int(h->config.keys.get("PingTimeout"), 0);
  const char* calls = h->config.keys.get("NumberOfPingCalls");
  // An explicit NumberOfPingCalls wins, even 0. Without one, a nonzero PingTimeout gives 3 calls
  // and a PingTimeout of 0 gives none.
  h->ping_calls = calls != nullptr ? std::atoi(calls) : (h->ping_timeout != 0 ? 3 : 0);
  if (config_flag(&h->config, "UseStateCorrelation", "YES")) {
    h->use_correlation = true;
    if (const char* url = h->config.keys.get("StateCorrelationConfigURL")) h->correlation_url = url;
  }
  h->role = mode == 1 ? kRoleReceiver : kRoleSender;
  return true;
}

// A missing part that is enabled shows as "ENABLED *NOT* OK", which stands out from "NOT ENABLED
// NOT OK" for one that is not in use.
void trace_status(const char* name, uint32_t bit, uint32_t enabled, uint32_t ok) {
  LUMQ_LOG(kComp, diag::kTr1, "status %s %sENABLED %sOK", name, (enabled & bit) ? "" : "NOT ",
           (ok & bit) ? "" : ((enabled & bit) ? "*NOT* " : "NOT "));
}

}  // namespace

AgentHandle::AgentHandle() = default;
AgentHandle::~AgentHandle() = default;

// Only the pointer is kept, so the table must outlive every handle that uses it;
// lumq_destroy_handle also calls through it.
void set_correlator_ops(const CorrelatorOps* ops) { g_correlator = ops; }
void set_sleep_hook(void (*hook)(uint32_t)) { g_sleep_hook = hook; }

void lumq_sleep_ms(uint32_t ms) {
  if (g_sleep_hook != nullptr)
    g_sleep_hook(ms);
  else
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

bool library_initialised() { return g_initialised; }

// The correlator table is left in place and has to be cleared through set_correlator_ops.
void reset_library_state() {
  g_initialised = false;
  lumq_errno = 0;
  g_sleep_hook = nullptr;
}

// Builds a handle in stages: common part, cache controller, correlator, transport controller,
// primary transport, then event flow. Each stage records its outcome in the bits of ok, and the
// required table at the end decides whether the handle is kept. A caller that gets a handle must
// release it with lumq_destroy_handle.
AgentHandle* lumq_create_handle(const char* config_path, const char* location, uint16_t port, int pass_on,
                                int delivery_type, int mode) {
  // An invalid mode returns before anything is allocated and leaves lumq_errno as it was.
  if (mode != 0 && mode != 1) {
    LUMQ_LOG(kComp, diag::kErr, "Error Invalid delivery_mode");
    return nullptr;
  }
  LUMQ_LOG(kComp, diag::kTr1, "initialize threads");
  g_initialised = true;
  LUMQ_LOG(kComp, diag::kTr1, "allocating common handle");
  auto* h = new AgentHandle();
  if (!init_common(h, config_path, mode)) {
    lumq_errno = 48;
    LUMQ_LOG(kComp, diag::kErr, "initialze handle failed lumq_errno[%d]", lumq_errno);
    lumq_destroy_handle(h);
    return nullptr;
  }
  lumq_errno = 0;
  // These bits only shape the status trace; the decision at the end looks at ok alone.
  uint32_t enabled = 0x600 | HC_T_LIST | HC_T_CONTROLLER;
  if (h->cache_controller != nullptr) enabled |= HC_C_CONTROLLER;
  if (h->use_correlation) enabled |= HC_JVM | HC_STATE_CORRELATOR;
  // The cache controller counts as fine from the start, so a handle without buffering passes the
  // check; only a failed cc_open clears the bit.
  uint32_t ok = HC_PLHC_ALLOC | HC_C_CONTROLLER | HC_COMMON_AGENT;
  if (h->cache_controller != nullptr) {
    LUMQ_LOG(kComp, diag::kTr1, "calling cache controller open");
    if (cc_open(h->cache_controller) != 0) ok &= ~HC_C_CONTROLLER;
  }
  ok |= HC_JVM | HC_STATE_CORRELATOR;
  bool failed = (ok & HC_C_CONTROLLER) == 0;
  if (!failed) {
    if (h->role == kRoleSender && h->use_correlation) {
      LUMQ_LOG(kComp, diag::kTr1, "initialize JVM");
      // A JVM that cannot start is fatal, because HC_JVM is in the required table. Turning
      // use_correlation off also keeps lumq_destroy_handle from calling the correlator's destroy.
      if (g_correlator == nullptr || g_correlator->start_jvm(h) != 0) {
        h->use_correlation = false;
        ok &= ~HC_JVM;
        LUMQ_LOG(kComp, diag::kErr, "unable to start JVM");
        failed = true;
      } else {
        LUMQ_LOG(kComp, diag::kTr1, "initialize state correlator");
        h->correlator = g_correlator->create(h);
        // This failure is tolerated: HC_STATE_CORRELATOR is not required, and with use_correlation
        // off events take the uncorrelated path.
        if (h->correlator == nullptr) {
          h->use_correlation = false;
          LUMQ_LOG(kComp, diag::kErr, "unable to initialize state correlation");
          ok &= ~HC_STATE_CORRELATOR;
        }
      }
    }
    if (!failed) {
      LUMQ_LOG(kComp, diag::kTr1, "creating transport controller");
      h->tc = tc_create(h);
      LUMQ_LOG(kComp, diag::kTr1, "initializing transport controller");
      LUMQ_LOG(kComp, diag::kTr1, "initializing transport list");
      TC_init_transport_list(h->tc);
      ok |= HC_T_LIST | HC_T_CONTROLLER;
    }
  }
  if (!failed) {
    LUMQ_LOG(kComp, diag::kTr1, "establishing primary transport");
    // The handle is created even when no primary transport comes up, since HC_T_PRIMARY is not in
    // the required table.
    int rc = tc_establish_primary(h, location, port, pass_on, delivery_type, h->role);
    if (rc > 0) {
      ok |= HC_T_PRIMARY;
      LUMQ_LOG(kComp, diag::kTr1, "primary transport established [rc=%d]", rc);
    } else {
      LUMQ_LOG(kComp, diag::kWng, "unable to create primary transport [rc=%d]", rc);
    }
  }
  ok |= HC_PROCESSES;
  // Event flow depends on the role. A sender's cache controller passes events on to tc_put_f,
  // while a receiver's transport feeds incoming events into cc_put. Without a cache controller
  // nothing is connected here, and no receiver is started.
  if (h->cache_controller != nullptr && (ok & HC_C_CONTROLLER)) {
    if (h->role == kRoleSender) {
      LUMQ_LOG(kComp, diag::kTr1, "cache controller set process function to tc_put_f");
      if (cc_setProcessFunction(h->cache_controller, tc_put_f) != 0) ok &= ~HC_PROCESSES;
    } else {
      LUMQ_LOG(kComp, diag::kTr1, "starting transport receiver");
      if (h->tc != nullptr && h->current_transport != nullptr && h->current_transport->info.role == kRoleReceiver) {
        // The callback is set before the receiver starts, so that no event can arrive without a
        // place to go.
        tc_set_receive_callback(h->tc, cc_put);
        TC_start_receiver(h->tc);
      }
    }
  }
  static const struct {
    uint32_t bit;
    int32_t err;
    const char* name;
  } required[] = {{HC_PLHC_ALLOC, 821, "HC_PLHC_ALLOC"},     {HC_PROCESSES, 822, "HC_PROCESSES"},
                  {HC_C_CONTROLLER, 823, "HC_C_CONTROLLER"}, {HC_COMMON_AGENT, 824, "HC_COMMON_AGENT"},
                  {HC_T_LIST, 825, "HC_T_LIST"},             {HC_T_CONTROLLER, 826, "HC_T_CONTROLLER"},
                  {HC_JVM, 827, "HC_JVM"}};
  bool all = true;
  // Every missing stage overwrites lumq_errno, so the last one in the table is reported. A failed
  // cc_open also skips the transport stage: 823, 825 and 826 are set in turn, and 826 remains.
  for (const auto& r : required) {
    trace_status(r.name, r.bit, enabled, ok);
    if ((ok & r.bit) == 0) {
      lumq_errno = r.err;
      all = false;
    }
  }
  if (all) {
    LUMQ_LOG(kComp, diag::kTr1, "lumq_create_handle Handle created!");
    return h;
  }
  LUMQ_LOG(kComp, diag::kErr, "Handle *NOT* created!");
  lumq_destroy_handle(h);
  LUMQ_LOG(kComp, diag::kErr, "Handle destroyed!");
  return nullptr;
}

// Accepts a handle at any stage of construction, so lumq_create_handle uses it for its own
// failures; each part is tested before it is released. The handle is deleted here and must not be
// used afterwards.
int lumq_destroy_handle(AgentHandle* h) {
  if (h == nullptr) {
    LUMQ_LOG(kComp, diag::kWng, "null lumq handle");
    return 0;
  }
  h->being_destroyed = true;
  // After a failed cc_open, use_correlation is still set while no correlator was made, so the
  // table's destroy has to accept a null correlator.
  if ((h->use_correlation || h->correlator != nullptr) && g_correlator != nullptr) {
    LUMQ_LOG(kComp, diag::kTr1, "Destroying correlator");
    g_correlator->destroy(h, h->correlator);
    h->correlator = nullptr;
    LUMQ_LOG(kComp, diag::kTr1, "destroyed correlator");
  }
  // The cache controller goes before the transport controller, because a sender's cache controller
  // hands its events to tc_put_f.
  if (h->cache_controller != nullptr) {
    LUMQ_LOG(kComp, diag::kTr1, "Destroying cache controller");
    cc_destroy(h->cache_controller);
    h->cache_controller = nullptr;
    LUMQ_LOG(kComp, diag::kTr1, "destroyed cache controller");
  }
  if (h->tc != nullptr) {
    LUMQ_LOG(kComp, diag::kTr1, "Destroying transport controller");
    tc_destroy(h->tc);
    h->tc = nullptr;
    LUMQ_LOG(kComp, diag::kTr1, "destroyed transport controller");
  }
  h->current_transport = nullptr;
  h->transport_names.clear();
  h->event_manager.reset();
  LUMQ_LOG(kComp, diag::kTr1, "Destroying code sets");
  lumq_utf8_free(*h);
  LUMQ_LOG(kComp, diag::kTr1, "destroyed code sets");
  if (h->cache) {
    LUMQ_LOG(kComp, diag::kTr1, "Destroying event cache");
    cache_close(*h->cache);
    h->cache.reset();
    LUMQ_LOG(kComp, diag::kTr1, "destroyed event cache");
  }
  delete h;
  LUMQ_LOG(kComp, diag::kTr1, "destroyed  Lumq-Handle.");
  return 0;
}

// Checks, filters, converts and normalizes one event, then gives it to the correlator or to the
// stored process function. A result of 0 can mean the event was dropped on purpose, for its size
// or by a filter; negative results are errors.
int universal_lumq_put_event_l(AgentHandle* h, const char* text, int32_t len) {
  LUMQ_LOG(kComp, diag::kTr1, "universal_lumq_put_event_l");
  if (h == nullptr) {
    LUMQ_LOG(kComp, diag::kErr, "lumq_put_event null lumq handle");
    return -1;
  }
  // The text is checked before anything reads it.
  if (text == nullptr || len < 0) return -1;
  uint32_t max = h->config.buffer.event_max_size;
  // A maximum of 0 means no limit. The size is that of the caller's text, before conversion can
  // lengthen it: with a maximum of 4096, 4096 bytes pass and 4097 are dropped. len is known not to
  // be negative here, so the cast keeps its value.
  if (max != 0 && max < static_cast<uint32_t>(len)) {
    LUMQ_LOG(kComp, diag::kErr, "Event length %ld is greater than the max size allowed %ld. The event was discarded.",
             static_cast<long>(len), static_cast<long>(max));
    LUMQ_LOG(kComp, diag::kErr, "Event: %s", text);
    return 0;
  }
  if (!h->event_manager) {
    LUMQ_LOG(kComp, diag::kErr, "lumq_put_event null event manager");
    return -2;
  }
  LUMQ_LOG(kComp, diag::kTr1, "anlyzng msg...");
  // The filter sees the caller's text before UTF-8 conversion and normalizing.
  if (lumq_filter(h, text, static_cast<size_t>(len), FilterList::kSubmit) == 1) return 0;
  // Declared outside the block below because data may point into it until normalizing is done.
  std::string converted;
  const char* data = text;
  size_t n = static_cast<size_t>(len);
  if (!h->no_utf8) {
    LUMQ_LOG(kComp, diag::kTr1, "to UTF8 ...");
    converted = lumq_to_utf8_l(h, text, n);
    data = converted.data();
    n = converted.size();
  }
  LUMQ_LOG(kComp, diag::kTr1, "lumq_normalize_msg length %ld", static_cast<long>(n));
  std::string normalized = lumq_normalize_msg(data, n);
  if (normalized.empty()) {
    LUMQ_LOG(kComp, diag::kWng, "zero length message is discarded");
    return -1;
  }
  int32_t out_len = static_cast<int32_t>(normalized.size());
  if (h->use_correlation && g_correlator != nullptr) {
    LUMQ_LOG(kComp, diag::kTr1, "correlate event");
    // A correlated event is not passed to process here; the caller gets the normalized length as
    // its success result.
    if (g_correlator->correlate(h, normalized.c_str(), out_len) < 0) {
      LUMQ_LOG(kComp, diag::kWng, "Correlation could not process the event: return error to appl");
      return -1;
    }
    return out_len;
  }
  LUMQ_LOG(kComp, diag::kTr1, "process event. len [%d]", out_len);
  int rc = h->event_manager->process(h, normalized.c_str(), out_len);
  // Negative codes are folded into -1, which leaves -2 to mean only a missing event manager.
  return rc < 0 ? -1 : rc;
}

}  // namespace lumq

using lumq::AgentHandle;

namespace {

// Runs an exported entry: no exception leaves the C interface. Running out
// of memory ends the process as everywhere in the library; any other failure
// gives the entry's failure result.
template <class R, class F>
R exported(R failed, F&& body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    lumq::out_of_memory();
  } catch (...) {
    return failed;
  }
}

}  // namespace

extern "C" {

int lumq_agent_init_win(const char* config_path) {
  return exported(1, [&] { return lumq::lumq_agent_init(config_path); });
}

const char* lumq_agent_getenv_win(const char* key) {
  if (key == nullptr) return nullptr;
  // The cast fixes the template's result type; a bare nullptr would make it std::nullptr_t, which
  // cannot hold the returned text pointer.
  return exported(static_cast<const char*>(nullptr), [&] { return lumq::config_get(nullptr, key); });
}

LUMQ_HANDLE lumq_create_handle_win(const char* location, uint16_t port, int pass_on, int delivery_type) {
  return exported(static_cast<LUMQ_HANDLE>(nullptr), [&]() -> LUMQ_HANDLE {
    // The null path leaves the choice of configuration file to read_config, and mode 0 makes this
    // handle a sender.
    return lumq::lumq_create_handle(nullptr, location, port, pass_on, delivery_type, 0);
  });
}

int lumq_destroy_handle_win(LUMQ_HANDLE handle) {
  return exported(-1, [&] { return lumq::lumq_destroy_handle(static_cast<AgentHandle*>(handle)); });
}

int lumq_put_event_win(LUMQ_HANDLE handle, const char* text) {
  return exported(-1, [&] {
    // strlen must not see a null pointer; the length -1 stands in for it, and the call then
    // returns -1.
    int32_t len = text != nullptr ? static_cast<int32_t>(std::strlen(text)) : -1;
    return lumq::universal_lumq_put_event_l(static_cast<AgentHandle*>(handle), text, len);
  });
}

int ed_sleep_win(int seconds, int milliseconds) {
  return exported(0, [&] {
    if (!lumq::library_initialised()) return 0;
    // Computed in an unsigned 32-bit number of microseconds, as callers expect.
    uint32_t micros = static_cast<uint32_t>(seconds) * 1000000u + static_cast<uint32_t>(milliseconds) * 1000u;
    // The sum wraps at 2^32 microseconds: 2 seconds and 500 milliseconds give 2500 ms, but 4295
    // seconds leave 32,704 microseconds and sleep for 32 ms.
    lumq::lumq_sleep_ms(micros / 1000u);
    return 0;
  });
}

}  // extern "C"
