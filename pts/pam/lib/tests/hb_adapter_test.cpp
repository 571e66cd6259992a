#include <arpa/inet.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "hb_daemon_fixture.h"

namespace {

using AdapterTest = DaemonTest;

std::vector<char> shortBody(int16_t net) {
  return std::vector<char>(reinterpret_cast<char*>(&net), reinterpret_cast<char*>(&net) + 2);
}
std::vector<char> longBody(int16_t net, uint32_t value) {
  std::vector<char> b(8, 0);
  memcpy(b.data(), &net, 2);
  memcpy(b.data() + 4, &value, 4);
  return b;
}
std::vector<char> word(uint32_t v) {
  return std::vector<char>(reinterpret_cast<char*>(&v), reinterpret_cast<char*>(&v) + 4);
}

// The local node 2 holds adapters 8 (network 0) and 10 (network 2).
TEST_F(AdapterTest, RequestFrames) {
  const uint32_t addr = htonl(0x0A000003);  // adapter 8's address
  Hb_Adapter_state_t state = Hb_Adapter_Unknown;
  struct { const char* what; std::function<Hb_Rc()> call; int32_t kind, len; std::vector<char> body; } cases[] = {
      {"enable", [] { return hb_enable_adapter(8); }, 207, 2, shortBody(0)},
      {"disable", [] { return hb_disable_adapter(10); }, 208, 2, shortBody(2)},
      {"state after disable", [&] { return hb_get_adapter_state(10, &state); }, 223, 2, shortBody(2)},
      {"ifconfig down", [] { return hb_ifconfig_down(8); }, 212, 2, shortBody(0)},
      {"ifconfig up", [] { return hb_ifconfig_up(8); }, 213, 2, shortBody(0)},
      {"configure", [] { return hb_configure_adapter(8, htonl(0x0A0000FE)); }, 214, 8,
       longBody(0, htonl(0x0A0000FE))},
      {"unconfigure", [] { return hb_unconfigure_adapter(10); }, 215, 2, shortBody(2)},
      {"grace", [] { return hb_adapter_grace(10, 30); }, 216, 8, longBody(2, 30)},
      {"swap", [&] { return hb_swap_adapters(10, addr); }, 218, 8, longBody(2, addr)},
      {"adapter may be down", [] { return hb_adapter_may_be_down(12); }, 205, 12, std::vector<char>(12, 0)},
      {"adapter is down", [] { return hb_adapter_is_down(0); }, 206, 0, {}},
      {"simulate death", [] { return hb_simulate_death(45); }, 217, 4, word(45)},
      {"discard", [] { return hb_discard_stale_messages(Hb_True); }, 219, 0, {}},
      {"do not discard", [] { return hb_discard_stale_messages(Hb_False); }, 220, 0, {}},
      {"discard with 5", [] { return hb_discard_stale_messages(static_cast<Hb_Boolean>(5)); }, 220, 0, {}},
      {"client heartbeat", [] { return hb_client_heartbeat(77); }, 222, 4, word(77)},
      {"manual control", [] { return hb_nim_manual_start_control(HB_NIM_MANCTRL_ENABLE, "en0"); },
       225, 3, {'e', 'n', '0'}},
      {"manual control off, no name",
       [] { return hb_nim_manual_start_control(HB_NIM_MANCTRL_DISABLED, ""); }, 226, 0, {}},
  };
  for (auto& c : cases) EXPECT_EQ(c.call(), Hb_Success) << c.what << " " << hb_get_errno();
  auto reqs = sent(std::size(cases));
  ASSERT_EQ(reqs.size(), std::size(cases));
  for (size_t i = 0; i < reqs.size(); ++i) {
    EXPECT_EQ(reqs[i].kind, cases[i].kind) << cases[i].what;
    EXPECT_EQ(reqs[i].len, cases[i].len) << cases[i].what;
    EXPECT_EQ(reqs[i].frameLength, 76 + cases[i].len) << cases[i].what;
    EXPECT_EQ(reqs[i].body, cases[i].body) << cases[i].what;
  }
  EXPECT_EQ(state, Hb_Adapter_Not_Monitored);
  ASSERT_EQ(hb_get_adapter_state(8, &state), Hb_Success);
  EXPECT_EQ(state, Hb_Adapter_Up);
}

TEST_F(AdapterTest, ChecksSendNothing) {
  Hb_Adapter_state_t state;
  struct { const char* what; std::function<Hb_Rc()> call; int err; } cases[] = {
      {"adapter of another node", [] { return hb_enable_adapter(0); }, 4},
      {"adapter not configured", [] { return hb_disable_adapter(9); }, 7},
      {"adapter beyond the nodes", [] { return hb_ifconfig_down(32); }, 4},
      {"address no adapter holds", [] { return hb_swap_adapters(10, htonl(0x0A0000FE)); }, 7},
      {"address held on another node", [] { return hb_swap_adapters(10, htonl(0x0A000001)); }, 4},
      {"swap to another node", [] { return hb_swap_adapters(0, htonl(0x0A000003)); }, 4},
      {"state without a result", [] { return hb_get_adapter_state(8, nullptr); }, 4},
      {"report beyond the nodes", [] { return hb_adapter_may_be_down(32); }, 4},
      {"report of no adapter", [] { return hb_adapter_is_down(2); }, 7},
      {"node without adapters", [] { return hb_node_may_be_down(1); }, 9},
      {"control 3", [] { return hb_nim_manual_start_control(static_cast<Hb_nim_manctrl>(3), "en0"); }, 4},
  };
  (void)state;
  for (auto& c : cases) {
    set_hb_errno(0);
    EXPECT_EQ(c.call(), Hb_Failure) << c.what;
    EXPECT_EQ(hb_get_errno(), c.err) << c.what;
  }
  std::string longName(HB_REQUEST_BODY_MAX + 1, 'e');
  EXPECT_EQ(hb_nim_manual_start_control(HB_NIM_MANCTRL_ENABLE, longName.c_str()), Hb_Failure);
  EXPECT_EQ(hb_get_errno(), 4);
  ASSERT_EQ(hb_client_heartbeat(1), Hb_Success);
  auto reqs = sent(1);
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].kind, HB_CLIENT_HEARTBEAT);
}

TEST_F(AdapterTest, ReplyStatusesMapToErrors) {
  Hb_Adapter_state_t state;
  const auto configure = [] { return hb_configure_adapter(8, htonl(0x0A0000FE)); };
  const auto unconfigure = [] { return hb_unconfigure_adapter(8); };
  const auto swap = [] { return hb_swap_adapters(8, htonl(0x0A010003)); };
  const auto grace = [] { return hb_adapter_grace(8, 5); };
  const auto getState = [&] { return hb_get_adapter_state(8, &state); };
  struct { const char* what; std::function<Hb_Rc()> call; int32_t kind, status; int err; } cases[] = {
      {"configure, no network", configure, 214, 1, 8},
      {"configure, try again", configure, 214, 2, 10},
      {"configure, enabled", configure, 214, 3, 3},
      {"configure, not configured", configure, 214, 4, 7},
      {"configure, bad service address", configure, 214, 5, 50},
      {"configure, same address", configure, 214, 6, 51},
      {"unconfigure, same address", unconfigure, 215, 6, 10},
      {"unconfigure, enabled", unconfigure, 215, 3, 3},
      {"swap, not configured", swap, 218, 4, 7},
      {"swap, invalid address", swap, 218, 5, 10},
      {"grace, no network", grace, 216, 1, 8},
      {"grace, not supported", grace, 216, 7, 52},
      {"grace failed", grace, 216, 8, 55},
      {"grace timed out", grace, 216, 9, 56},
      {"grace, enabled", grace, 216, 3, 10},
      {"state, no network", getState, 223, 1, 8},
      {"state, not configured", getState, 223, 4, 7},
      {"state, try again", getState, 223, 2, 10},
  };
  for (auto& c : cases) {
    daemon_.setControlStatus(c.kind, c.status);
    set_hb_errno(0);
    EXPECT_EQ(c.call(), Hb_Failure) << c.what;
    EXPECT_EQ(hb_get_errno(), c.err) << c.what;
  }
  daemon_.setControlStatus(HB_GET_ADAPTER_STATE, 0);
  // A reply of another kind, and a state reply without its state.
  daemon_.queueReply(HB_GET_ADAPTER_STATE, topsvcs::statusReply(HB_CONFIG_ADAPTER, 0));
  EXPECT_EQ(getState(), Hb_Failure);
  EXPECT_EQ(hb_get_errno(), 10);
  daemon_.queueReply(HB_GET_ADAPTER_STATE, topsvcs::statusReply(HB_ADAPTER_STATE, 0, {1, 2, 3}));
  EXPECT_EQ(getState(), Hb_Failure);
  EXPECT_EQ(hb_get_errno(), 10);
  daemon_.setAdapterState(0, Hb_Adapter_netmon_error);
  ASSERT_EQ(getState(), Hb_Success);
  EXPECT_EQ(state, Hb_Adapter_netmon_error);
  daemon_.dropClients();
  EXPECT_EQ(configure(), Hb_Failure);
  EXPECT_EQ(hb_get_errno(), 16);
}

}  // namespace
