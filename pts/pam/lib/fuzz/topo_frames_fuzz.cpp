// Fuzz target of the topology client's readers of daemon bytes, against the
// in-process daemon stand-in. The first byte picks the reader; the rest is
// one frame from the daemon (an event, the configuration reply at start-up,
// a route reply, an adapter-state or adapter-control reply) or the bytes of
// the configuration header, route table and security segments. Each input
// goes on into what its reader feeds: the configuration table and every
// query over it, subscription groups built from it, the decoded group and
// its membership queries, routes and keys.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "TopoDaemon.h"
#include "hb_adapter.h"
#include "hb_client.h"
#include "hb_group.h"
#include "hb_route.h"

namespace {

// Eight nodes of four adapters; this is node 2 with adapters 8 and 10.
topsvcs::Script script() {
  using topsvcs::makeAdapter;
  using topsvcs::makeNetwork;
  topsvcs::Script s;
  s.localNode = 2;
  s.maxNodes = 8;
  s.adaptersPerNode = 4;
  s.adapters = {makeAdapter(0, 0x0A000001, 0, "ether"), makeAdapter(1, 0x0A010001, 2, "ether"),
                makeAdapter(8, 0x0A000003, 0, "ether"), makeAdapter(10, 0x0A010003, 2, "ether"),
                makeAdapter(12, 0x0A000004, 0, "ether")};
  s.networks = {makeNetwork("net0", "ether"), makeNetwork("", "x"), makeNetwork("net2", "ip")};
  return s;
}

// Frames larger than this could fill the socket while this thread, which
// both writes the event and reads it, is not reading.
constexpr size_t kMaxEvent = 32768;
// Adapters visited one by one per input; the lookups by address are linear.
constexpr int kVisits = 64;

struct Bed {
  std::string dir;
  topsvcs::TopoDaemon daemon;
  std::vector<char> baseline;  // the script's configuration packet
  std::vector<char> segments;  // header, route table and security, as started
  size_t routeBytes = 0;

  Bed() {
    char tmpl[] = "/tmp/topofuzzXXXXXX";
    if (mkdtemp(tmpl) == nullptr) abort();
    dir = tmpl;
    const std::string sock = dir + "/server_socket";
    setenv("HB_SERVER_SOCKET", sock.c_str(), 1);
    unsetenv("HA_DOMAIN_NAME");
    unsetenv("HA_SYSPAR_NAME");
    if (!daemon.start(sock, script())) abort();
    daemon.setRoute(3, {topsvcs::v4Mapped(0x0A000009), topsvcs::v4Mapped(0x0A000004)});
    daemon.setRoute(0, {topsvcs::v4Mapped(0x0A000001)}, true);
    baseline = topsvcs::configurationPacket(script());
    if (hb_init() != Hb_Success) abort();
    routeBytes = daemon.configHeader()->number_of_nodes * sizeof(route_sequence);
    save();
  }
  ~Bed() {
    hb_terminate();
    daemon.stop();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }

  void save() {
    segments.resize(sizeof(memory_configuration_data) + routeBytes + sizeof(security_information));
    char* p = segments.data();
    memcpy(p, daemon.configHeader(), sizeof(memory_configuration_data));
    memcpy(p + sizeof(memory_configuration_data), daemon.routes(), routeBytes);
    memcpy(p + sizeof(memory_configuration_data) + routeBytes, daemon.security(),
           sizeof(security_information));
  }
  // Lays bytes over the three segments from the start, the rest as started.
  void overlay(const uint8_t* data, size_t size) {
    std::vector<char> b = segments;
    memcpy(b.data(), data, std::min(size, b.size()));
    memcpy(daemon.configHeader(), b.data(), sizeof(memory_configuration_data));
    memcpy(daemon.routes(), b.data() + sizeof(memory_configuration_data), routeBytes);
    memcpy(daemon.security(), b.data() + sizeof(memory_configuration_data) + routeBytes,
           sizeof(security_information));
  }
  void restore() { overlay(reinterpret_cast<const uint8_t*>(segments.data()), segments.size()); }

  // The script's configuration in force again, connected.
  void reset() {
    if (hb_init() != Hb_Success) abort();
    if (hb_get_adapter_network(baseline.data(), static_cast<int>(baseline.size())) != Hb_Success)
      abort();
    hb_init_global_node_tbl();
  }
};

Bed& bed() {
  static Bed b;
  return b;
}

void visit_adapter(Hb_Adapter_Number a) {
  Hb_Node_Number node;
  hb_get_node_number_by_adapter_number(a, &node);
  Hb_IP_address6 addr;
  if (hb_get_adapter_address_by_number(a, &addr) == Hb_Success) {
    Hb_Adapter_Number back;
    hb_get_adapter_number_by_address(addr, &back);
  }
  char type[sizeof(Hb_Adapter_Type)];
  hb_get_adapter_type_by_number(a, type);
  (void)hb_get_adap_entry(a)->Hb_network;
}

// Every query over the configuration table in force.
void walk_configuration() {
  int n = 0;
  hb_get_number_of_configured_nodes(&n);
  hb_get_number_of_configured_adapters(&n);
  hb_get_number_of_configured_networks(&n);
  Hb_Node_Number me;
  hb_get_my_node_number(&me);
  Hb_Cursor c = 0, c2 = 0;
  Hb_Node_Number node;
  Hb_Adapter_Number a;
  int visits = 0;
  for (Hb_Rc rc = hb_get_first_configured_node_number(&node, &c); rc == Hb_Success;
       rc = hb_get_next_configured_node_number(&node, &c)) {
    hb_get_number_of_configured_adapters_in_node(node, &n);
    Hb_Adapter_Number first;
    hb_get_adapter_number_by_node_number(node, 0, &first);
    for (Hb_Rc r2 = hb_get_first_configured_adapter_in_node(node, &a, &c2); r2 == Hb_Success;
         r2 = hb_get_next_configured_adapter_in_node(node, &a, &c2))
      if (visits++ < kVisits) visit_adapter(a);
  }
  for (Hb_Rc rc = hb_get_first_configured_adapter_number(&a, &c); rc == Hb_Success;
       rc = hb_get_next_configured_adapter_number(&a, &c))
    if (visits++ < 2 * kVisits) visit_adapter(a);
  Hb_Network_Number net;
  for (Hb_Rc rc = hb_get_first_configured_network_number(&net, &c); rc == Hb_Success;
       rc = hb_get_next_configured_network_number(&net, &c)) {
    char name[sizeof(Hb_Network_Name)], type[sizeof(Hb_Network_Type)];
    if (hb_get_network_name_by_number(net, name) == Hb_Success) {
      Hb_Network_Number back;
      hb_get_network_number_by_name(name, &back);
    }
    hb_get_network_type_by_number(net, type);
    for (Hb_Rc r2 = hb_get_first_configured_adapter_in_network(net, &a, &c2); r2 == Hb_Success;
         r2 = hb_get_next_configured_adapter_in_network(net, &a, &c2)) {
    }
  }
}

// Subscription groups built from the configuration, and their iterations.
void walk_subscriptions() {
  Hb_Subscription_Group g{};
  Hb_Adapter_Number a;
  Hb_Node_Number node;
  hb_empty_subscription_group(&g);
  hb_add_all_adapters_to_subscription_group(&g);
  for (Hb_Rc rc = hb_get_first_subscription_adapter(&g, &a); rc == Hb_Success;
       rc = hb_get_next_subscription_adapter(&g, &a)) {
  }
  hb_empty_subscription_group(&g);
  hb_add_all_nodes_to_subscription_group(&g);
  for (Hb_Rc rc = hb_get_first_subscription_node(&g, &node); rc == Hb_Success;
       rc = hb_get_next_subscription_node(&g, &node))
    hb_remove_node_from_subscription_group(&g, node);
  hb_empty_subscription_group(&g);
  for (int net = 0; net < HB_MAX_NETWORKS; ++net) hb_add_network_to_subscription_group(&g, net);
  for (Hb_Rc rc = hb_get_first_subscription_adapter(&g, &a); rc == Hb_Success;
       rc = hb_get_next_subscription_adapter(&g, &a)) {
  }
  hb_empty_subscription_group(&g);
  Hb_Cursor c = 0;
  for (Hb_Rc rc = hb_get_first_configured_adapter_number(&a, &c); rc == Hb_Success;
       rc = hb_get_next_configured_adapter_number(&a, &c))
    hb_add_adapter_to_subscription_group(&g, a);
}

// Every membership query over the group an event left.
void walk_group(Hb_Group* g) {
  Hb_Adapter_Identifier id, other;
  int k = 0;
  for (Hb_Rc rc = hb_get_first_adapter(g, &id); rc == Hb_Success && k < kVisits;
       rc = hb_get_next_adapter(g, &id), ++k) {
    hb_get_adapter_id(g, id.Hb_adapter_number, &other);
    hb_is_adapter_in_group(g, id.Hb_adapter_number);
    hb_has_adapter_died_because_removed(&id);
    hb_adapter_incarnation(&id);
  }
  hb_get_group_id(g, &id);
  hb_get_group_leader_id(g, &id);
  Hb_Group_Status status;
  hb_get_group_status(g, &status);
  Hb_Node_Number node;
  for (Hb_Rc rc = hb_get_first_node(g, &node); rc == Hb_Success; rc = hb_get_next_node(g, &node)) {
  }
  for (int n = 0; n < HB_MAX_NODES; ++n) hb_is_node_in_group(g, n);
  Hb_QVDR_Id qvdr;
  hb_get_QVDR_id(g, &qvdr);
  Hb_Diff_Instance_Info info;
  hb_get_different_instance_sender(g, &info);
  Hb_client_hb_info_t hb;
  hb_get_client_hb_info(&hb);
}

void walk_routes_and_keys() {
  Hb_Source_Route r;
  uint16_t len;
  for (int n = 0; n < HB_MAX_NODES; ++n) {
    hb_read_route(n, &r, &len);
    hb_read_ip_route(n, &r, &len);
  }
  Hb_Sequence_Number seq;
  hb_get_security_sequence(&seq);
  Hb_Security_Status cur{}, prev{};
  Hb_Key_Cache cache{};
  hb_get_security_infomation(&cur, &prev, &cache);
  hb_free_security_info_keys(&cur, &prev, &cache);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  Bed& b = bed();
  b.reset();
  const std::vector<char> frame(data + 1, data + size);
  static Hb_Group group;
  const timeval wait{5, 0};
  switch (data[0] % 6) {
    case 0: {  // an event
      if (frame.size() > kMaxEvent) return 0;
      b.daemon.sendToClients(frame);
      Hb_Events events = 0;
      char name[64];
      Hb_Seq_Num seq = 0;
      hb_get_event_message(&wait, &events, name, &group, &seq);
      walk_group(&group);
      walk_configuration();
      walk_subscriptions();
      break;
    }
    case 1:  // the configuration reply of a start-up
      hb_terminate();
      b.daemon.queueReply(HB_GET_CONFIG_INFO, frame);
      if (hb_init() == Hb_Success) {
        walk_configuration();
        walk_subscriptions();
      }
      break;
    case 2: {  // a route reply
      Hb_Source_Route r;
      uint16_t len;
      b.daemon.queueReply(HB_GET_ROUTE, frame);
      hb_get_route(3, &r, &len);
      break;
    }
    case 3: {  // an adapter-state reply
      Hb_Adapter_state_t state;
      b.daemon.queueReply(HB_GET_ADAPTER_STATE, frame);
      hb_get_adapter_state(8, &state);
      break;
    }
    case 4:  // an adapter-control reply
      b.daemon.queueReply(HB_CONFIGURE_ADAPTER, frame);
      hb_configure_adapter(10, 0x0A0000FF);
      break;
    case 5:  // the shared segments
      b.overlay(data + 1, size - 1);
      walk_routes_and_keys();
      b.restore();
      break;
  }
  return 0;
}
