// The agent handle ("Lumq-Handle"): everything one sender (or receiver) of
// events owns: its configuration copy, server locations, code-set converters,
// event cache and its controller, transport controller and current
// transport, event manager and correlation settings.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "lumq_agent.h"
#include "lumq_config.h"

namespace lumq {

struct AgentHandle;
struct Converter;
struct CacheRecord;
struct CacheController;
struct TransportController;
struct TransportRecord;

// Takes a handle, a text and its length; bytes accepted, or below 0.
using ProcessFn = int (*)(AgentHandle*, const char*, int32_t);

struct EventManager {
  int mode = 0;  // 1 cached, 0 direct
  AgentHandle* handle = nullptr;
  ProcessFn process = nullptr;
  ProcessFn get = nullptr;
};

// Health bits collected while a handle is built.
enum HealthBits : uint32_t {
  HC_PLHC_ALLOC = 0x1,
  HC_C_CONTROLLER = 0x4,
  HC_COMMON_AGENT = 0x8,
  HC_T_LIST = 0x20,
  HC_T_CONTROLLER = 0x40,
  HC_JVM = 0x80,
  HC_STATE_CORRELATOR = 0x100,
  HC_PROCESSES = 0x200,
  HC_T_PRIMARY = 0x400,
};

struct AgentHandle {
  AgentHandle();
  ~AgentHandle();
  AgentHandle(const AgentHandle&) = delete;
  AgentHandle& operator=(const AgentHandle&) = delete;

  Config config;
  std::vector<std::string> server_locations;  // up to 8
  int retry_interval = 120;
  int ping_timeout = 0;
  int ping_calls = 0;
  Converter* local_cs = nullptr;
  Converter* server_cs = nullptr;
  bool test_mode = false;
  // TestMode: puts are written to test_out, receives read test_in (not owned).
  FILE* test_out = nullptr;
  FILE* test_in = nullptr;
  bool no_utf8 = false;
  std::unique_ptr<CacheRecord> cache;
  CacheController* cache_controller = nullptr;
  TransportRecord* current_transport = nullptr;
  int current_type = 0;
  std::unique_ptr<EventManager> event_manager;
  TransportController* tc = nullptr;
  std::vector<std::string> transport_names;
  bool use_correlation = false;
  std::string correlation_url;
  void* correlator = nullptr;
  bool being_destroyed = false;
  int role = 1;  // 1 sender, 2 receiver
};

// The state correlator's entry points (installed by the correlator's code).
struct CorrelatorOps {
  int (*start_jvm)(AgentHandle*);           // 0 when the virtual machine runs
  void* (*create)(AgentHandle*);            // the correlator record, null on failure
  int (*correlate)(AgentHandle*, const char*, int32_t);  // below 0 on failure
  void (*destroy)(AgentHandle*, void*);
};
void set_correlator_ops(const CorrelatorOps* ops);

// lumq_create_handle: mode 0 sender, 1 receiver; null on failure.
AgentHandle* lumq_create_handle(const char* config_path, const char* location, uint16_t port, int pass_on,
                                int delivery_type, int mode);
int lumq_destroy_handle(AgentHandle* h);
// The put path with the caller's length.
int universal_lumq_put_event_l(AgentHandle* h, const char* text, int32_t len);

// Test support: the sleep of ed_sleep_win and of transport retries.
void set_sleep_hook(void (*hook)(uint32_t milliseconds));
void lumq_sleep_ms(uint32_t milliseconds);
bool library_initialised();
void reset_library_state();

}  // namespace lumq

extern "C" {
// Process-wide error number set by handle creation.
LUMQ_EXPORT extern int32_t lumq_errno;
}
