// The transport controller: the handle's list of transports in TransportList
// order, activated when first selected, each event sent with the first
// transport's retries and failed over to the next; and the receiver thread
// of receiver handles.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lumq_handle.h"
#include "lumq_transport.h"

namespace lumq {

struct TransportItem {
  std::string name;
  int seq = 0;
  bool act = false;
  int rank = 0;
  std::unique_ptr<TransportRecord> record;
};

struct TransportController {
  AgentHandle* handle = nullptr;
  int current = 0;    // 1-based position selected last
  int last_good = 0;  // position of the last successful send
  int wraps = 0;
  std::atomic<int> run_state{0};
  std::atomic<bool> stop{false};
  ProcessFn receive_callback = nullptr;
  std::unique_ptr<std::thread> receiver;
  std::vector<TransportItem> items;
  bool list_built = false;
};

enum class Select { kPrimary, kFirst, kLastGood, kNext, kLast, kInvalid };

TransportController* tc_create(AgentHandle* h);
int TC_init_transport_list(TransportController* tc);
// Selects a transport; the position, or 0 / -1 on failure.
int establish_newxport_num(AgentHandle* h, Select how, const char* location, uint16_t port, int pass_on,
                           int delivery_type, int role);
int tc_establish_primary(AgentHandle* h, const char* location, uint16_t port, int pass_on, int delivery_type,
                         int role);
// Sends one event or packet; bytes sent or -1.
int tc_put_f(AgentHandle* h, const char* text, int32_t len);
void tc_set_receive_callback(TransportController* tc, ProcessFn cb);
int TC_start_receiver(TransportController* tc);
void tc_stop_receiver(TransportController* tc);
int tc_destroy(TransportController* tc);

}  // namespace lumq
