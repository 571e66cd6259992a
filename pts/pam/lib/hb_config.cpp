// Configuration queries, answered from the table received at start-up.
#include <string.h>

#include "hb_client.h"
#include "hb_hash.h"

namespace {

const Hb_Configuration_Internal& cfg = global_config_tbl;

bool in_hash(uint32_t n) { return cfg.adap_hash != nullptr && Hash_search(n, cfg.adap_hash); }

bool node_ok(int node, int16_t* out) {
  int16_t n = static_cast<int16_t>(node);
  if (n < 0 || n >= cfg.Hb_max_nodes) {
    set_hb_errno(4);
    return false;
  }
  *out = n;
  return true;
}

bool network_ok(int network, int16_t* out) {
  int16_t n = static_cast<int16_t>(network);
  if (n < 0 || n >= cfg.Hb_adapters_per_node) {
    set_hb_errno(4);
    return false;
  }
  *out = n;
  return true;
}

bool named(int network) { return cfg.Hb_global_network_list[network].Hb_network_name[0] != '\0'; }

bool adapter_in_range(Hb_Adapter_Number a) {
  if (a >= static_cast<uint32_t>(cfg.Hb_max_nodes * cfg.Hb_adapters_per_node)) {
    set_hb_errno(4);
    return false;
  }
  if (!in_hash(a)) {
    set_hb_errno(7);
    return false;
  }
  return true;
}

// One iteration step: scan positions [start, end) for the first that
// qualifies; found: item and cursor set, otherwise the end of the iteration.
template <class T, class Qualifies, class Item>
Hb_Rc step(int start, int end, Qualifies q, Item item, T* out, T none, Hb_Cursor* c) {
  if (out == nullptr || c == nullptr) {
    set_hb_errno(4);
    return Hb_Failure;
  }
  for (int pos = start < 0 ? 0 : start; pos < end; ++pos) {
    if (q(pos)) {
      *out = item(pos);
      *c = pos + 1;
      return Hb_Success;
    }
  }
  *out = none;
  set_hb_errno(1);
  return Hb_Failure;
}

}  // namespace

extern "C" {

Hb_Rc process_node_number_list(Hb_Node_Number* n, Hb_Cursor* c, int first) {
  if (hb_init() != Hb_Success) return Hb_Failure;
  return step<Hb_Node_Number>(
      first ? 0 : (c ? *c : 0), cfg.Hb_max_nodes, [](int p) { return global_node_tbl[p] != 0; },
      [](int p) { return static_cast<Hb_Node_Number>(p); }, n, Hb_Node_Number(-1), c);
}

Hb_Rc process_adapter_number_list(Hb_Adapter_Number* a, Hb_Cursor* c, int first) {
  if (hb_init() != Hb_Success) return Hb_Failure;
  return step<Hb_Adapter_Number>(
      first ? 0 : (c ? *c : 0), cfg.Hb_num_adapters, [](int) { return true; },
      [](int p) { return cfg.Hb_global_adapter_list[p].Hb_adapter_num; }, a, 0xFFFFFFFFu, c);
}

Hb_Rc process_adapter_in_node_list(int node, Hb_Adapter_Number* a, Hb_Cursor* c, int first) {
  if (hb_init() != Hb_Success) return Hb_Failure;
  int16_t n;
  if (!node_ok(node, &n)) return Hb_Failure;
  if (!global_node_tbl[n]) {
    set_hb_errno(9);
    return Hb_Failure;
  }
  const uint32_t base = static_cast<uint32_t>(n * cfg.Hb_adapters_per_node);
  return step<Hb_Adapter_Number>(
      first ? 0 : (c ? *c : 0), cfg.Hb_adapters_per_node, [&](int p) { return in_hash(base + p); },
      [&](int p) { return base + p; }, a, 0xFFFFFFFFu, c);
}

Hb_Rc process_network_number_list(Hb_Network_Number* n, Hb_Cursor* c, int first) {
  if (hb_init() != Hb_Success) return Hb_Failure;
  return step<Hb_Network_Number>(
      first ? 0 : (c ? *c : 0), cfg.Hb_adapters_per_node, [](int p) { return named(p); },
      [](int p) { return static_cast<Hb_Network_Number>(p); }, n, Hb_Network_Number(-1), c);
}

Hb_Rc process_adapter_in_network_list(int network, Hb_Adapter_Number* a, Hb_Cursor* c, int first) {
  if (hb_init() != Hb_Success) return Hb_Failure;
  int16_t net;
  if (!network_ok(network, &net)) return Hb_Failure;
  if (!named(net)) {
    set_hb_errno(8);
    return Hb_Failure;
  }
  return step<Hb_Adapter_Number>(
      first ? 0 : (c ? *c : 0), cfg.Hb_num_adapters,
      [&](int p) { return cfg.Hb_global_adapter_list[p].Hb_network == net; },
      [](int p) { return cfg.Hb_global_adapter_list[p].Hb_adapter_num; }, a, 0xFFFFFFFFu, c);
}

}  // extern "C"

#define HB_PAIR(first_fn, next_fn, T, proc)                              \
  Hb_Rc first_fn(T* x, Hb_Cursor* c) { return proc(x, c, 1); }          \
  Hb_Rc next_fn(T* x, Hb_Cursor* c) { return proc(x, c, 0); }
#define HB_PAIR_ARG(first_fn, next_fn, proc)                                                     \
  Hb_Rc first_fn(int k, Hb_Adapter_Number* x, Hb_Cursor* c) { return proc(k, x, c, 1); }        \
  Hb_Rc next_fn(int k, Hb_Adapter_Number* x, Hb_Cursor* c) { return proc(k, x, c, 0); }

HB_PAIR(hb_get_first_configured_node_number, hb_get_next_configured_node_number, Hb_Node_Number,
        process_node_number_list)
HB_PAIR(hb_get_first_configured_adapter_number, hb_get_next_configured_adapter_number,
        Hb_Adapter_Number, process_adapter_number_list)
HB_PAIR(hb_get_first_configured_network_number, hb_get_next_configured_network_number,
        Hb_Network_Number, process_network_number_list)
HB_PAIR_ARG(hb_get_first_configured_adapter_in_node, hb_get_next_configured_adapter_in_node,
            process_adapter_in_node_list)
HB_PAIR_ARG(hb_get_first_configured_adapter_in_network, hb_get_next_configured_adapter_in_network,
            process_adapter_in_network_list)
#undef HB_PAIR
#undef HB_PAIR_ARG

#define HB_NEED(ptr)                          \
  if (hb_init() != Hb_Success) return Hb_Failure; \
  if ((ptr) == nullptr) {                     \
    set_hb_errno(4);                          \
    return Hb_Failure;                        \
  }

Hb_Rc hb_get_number_of_configured_nodes(int* n) {
  HB_NEED(n);
  *n = global_num_nodes;
  return Hb_Success;
}

Hb_Rc hb_get_number_of_configured_adapters(int* n) {
  HB_NEED(n);
  *n = cfg.Hb_num_adapters;
  return Hb_Success;
}

Hb_Rc hb_get_number_of_configured_networks(int* n) {
  HB_NEED(n);
  *n = cfg.Hb_num_networks;
  return Hb_Success;
}

Hb_Rc hb_get_my_node_number(Hb_Node_Number* n) {
  HB_NEED(n);
  *n = cfg.local_node_number;
  return Hb_Success;
}

Hb_Rc hb_get_adapter_number_by_node_number(int node, int offset, Hb_Adapter_Number* out) {
  HB_NEED(out);
  int16_t n;
  if (!node_ok(node, &n)) return Hb_Failure;
  if (offset < 0 || offset >= cfg.Hb_adapters_per_node) {
    set_hb_errno(4);
    return Hb_Failure;
  }
  uint32_t a = static_cast<uint32_t>(n * cfg.Hb_adapters_per_node + offset);
  if (!in_hash(a)) {
    set_hb_errno(7);
    return Hb_Failure;
  }
  *out = a;
  return Hb_Success;
}

Hb_Rc hb_get_node_number_by_adapter_number(Hb_Adapter_Number a, Hb_Node_Number* out) {
  HB_NEED(out);
  if (!adapter_in_range(a)) return Hb_Failure;
  *out = static_cast<Hb_Node_Number>(a / static_cast<uint32_t>(cfg.Hb_adapters_per_node));
  return Hb_Success;
}

Hb_Rc hb_get_number_of_configured_adapters_in_node(int node, int* out) {
  HB_NEED(out);
  int16_t n;
  if (!node_ok(node, &n)) return Hb_Failure;
  if (!global_node_tbl[n]) {
    set_hb_errno(9);
    return Hb_Failure;
  }
  int count = 0;
  for (int o = 0; o < cfg.Hb_adapters_per_node; ++o)
    if (in_hash(static_cast<uint32_t>(n * cfg.Hb_adapters_per_node + o))) ++count;
  *out = count;
  return Hb_Success;
}

Hb_Rc hb_get_adapter_number_by_address(Hb_IP_address6 addr, Hb_Adapter_Number* out) {
  HB_NEED(out);
  for (int i = 0; i < cfg.Hb_num_adapters; ++i) {
    if (memcmp(&cfg.Hb_global_adapter_list[i].Hb_ip_address, &addr, sizeof addr) == 0) {
      *out = cfg.Hb_global_adapter_list[i].Hb_adapter_num;
      return Hb_Success;
    }
  }
  *out = 0xFFFFFFFFu;
  set_hb_errno(7);
  return Hb_Failure;
}

Hb_Rc hb_get_adapter_address_by_number(Hb_Adapter_Number a, Hb_IP_address6* out) {
  HB_NEED(out);
  if (!adapter_in_range(a)) return Hb_Failure;
  *out = hb_get_adap_entry(a)->Hb_ip_address;
  return Hb_Success;
}

Hb_Rc hb_get_adapter_type_by_number(Hb_Adapter_Number a, char* out) {
  HB_NEED(out);
  if (!adapter_in_range(a)) return Hb_Failure;
  strcpy(out, hb_get_adap_entry(a)->Hb_adapter_type);
  return Hb_Success;
}

Hb_Rc hb_get_network_number_by_name(const char* name, Hb_Network_Number* out) {
  HB_NEED(out);
  if (name == nullptr) {
    set_hb_errno(4);
    return Hb_Failure;
  }
  for (int n = 0; n < cfg.Hb_adapters_per_node; ++n) {
    if (named(n) && strcmp(cfg.Hb_global_network_list[n].Hb_network_name, name) == 0) {
      *out = static_cast<Hb_Network_Number>(n);
      return Hb_Success;
    }
  }
  *out = -1;
  set_hb_errno(8);
  return Hb_Failure;
}

Hb_Rc hb_get_network_name_by_number(int network, char* out) {
  HB_NEED(out);
  int16_t n;
  if (!network_ok(network, &n)) return Hb_Failure;
  if (!named(n)) {
    set_hb_errno(8);
    return Hb_Failure;
  }
  strcpy(out, cfg.Hb_global_network_list[n].Hb_network_name);
  return Hb_Success;
}

Hb_Rc hb_get_network_type_by_number(int network, char* out) {
  HB_NEED(out);
  int16_t n;
  if (!network_ok(network, &n)) return Hb_Failure;
  strcpy(out, cfg.Hb_global_network_list[n].Hb_network_type);
  return Hb_Success;
}
