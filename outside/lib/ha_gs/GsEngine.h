// GsEngine: one process's group services over a Transport. Each group is a
// state machine replicated over the transport's total order: proposals and
// votes are multicast and every member computes the same outcome from the
// same sequence. Outcomes of a phase: any reject ends the protocol rejected,
// all approve ends it approved, otherwise a next phase runs with the first
// state value and message proposed in the votes. A vote that is missing
// because its voter left, or when the time limit passes, takes the voter's
// default (else the group's). One protocol runs at a time: a second proposal
// answers HA_GS_COLLIDE; joins and failure leaves queue behind the running
// protocol. An endpoint leaving the transport group starts a failure leave
// of its providers; a joining endpoint takes the group state from the oldest
// member. "HostMembership" follows the transport's host list.
//
// Notifications are queued and run by dispatch() on the calling thread; one
// client's notifications run one at a time and in order, however many
// threads dispatch. The routines mirror the C interface in ha_gs.h.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "GsTransport.h"
#include "ha_gs.h"

namespace qel::hags {

inline constexpr const char* kHostMembership = "HostMembership";

struct SetupArgs {
  ha_gs_socket_ctrl_t sock = HA_GS_SOCKET_NO_SIGNAL;
  ha_gs_responsiveness_t responsiveness{};
  std::string deactivatePath;
  ha_gs_responsiveness_callback_t responsivenessCb = nullptr;
  ha_gs_delayed_error_callback_t delayedErrorCb = nullptr;
  ha_gs_query_callback_t queryCb = nullptr;
  ha_gs_domain_control_callback_t domainCb = nullptr;
};

class GsEngine : public TransportSink {
 public:
  using Clock = std::function<int64_t()>;  // milliseconds
  static int64_t steadyMs();

  GsEngine(std::unique_ptr<Transport> transport, Clock clock = steadyMs);
  ~GsEngine() override;
  GsEngine(const GsEngine&) = delete;
  GsEngine& operator=(const GsEngine&) = delete;

  // Connects; *fd becomes a descriptor that is readable while notifications
  // wait. HA_GS_CONNECT_FAILED when the transport is unreachable.
  ha_gs_rc_t setup(const SetupArgs& args, ha_gs_descriptor_t* fd);
  ha_gs_rc_t quit();
  ha_gs_rc_t nodeNumber(int* node) const;
  ha_gs_rc_t limits(ha_gs_limits* out) const;
  void setLimits(const ha_gs_limits& l);

  ha_gs_rc_t dispatch(ha_gs_dispatch_flag_t flag);
  ha_gs_rc_t join(ha_gs_token_t* token, const ha_gs_proposal_info_t* pi);
  ha_gs_rc_t changeStateValue(ha_gs_token_t token, const ha_gs_proposal_info_t* pi);
  ha_gs_rc_t sendMessage(ha_gs_token_t token, const ha_gs_proposal_info_t* pi);
  ha_gs_rc_t leave(ha_gs_token_t token, const ha_gs_proposal_info_t* pi);
  ha_gs_rc_t expel(ha_gs_token_t token, const ha_gs_proposal_info_t* pi);
  ha_gs_rc_t changeAttributes(ha_gs_token_t token, const ha_gs_proposal_info_t* pi);
  ha_gs_rc_t goodbye(ha_gs_token_t token);
  ha_gs_rc_t vote(ha_gs_token_t token, ha_gs_vote_value_t vote, const ha_gs_state_value_t* value,
                  const ha_gs_provider_message_t* message, ha_gs_vote_value_t defaultVote);
  ha_gs_rc_t subscribe(ha_gs_token_t* token, const ha_gs_proposal_info_t* pi);
  ha_gs_rc_t unsubscribe(ha_gs_token_t token);
  ha_gs_rc_t changeResponsiveness(const ha_gs_responsiveness_t* r);
  // Adapter information from the transport's node addresses: of this node
  // (who null) or of a provider's node, which must be a known host.
  ha_gs_rc_t adapterInfo(const ha_gs_provider_t* who, ha_gs_adapter_info* info);
  ha_gs_rc_t ipAddress(const ha_gs_provider_t* who, ha_gs_ip_addr* addr);
  ha_gs_rc_t adapterInfoByAddress(const ha_gs_ip_addr* addr, ha_gs_adapter_info* info);

  // Ends the phases whose time limit has passed (the transport's thread or a
  // test calls it).
  void tick();

  // Test hooks: queue an announcement or a delayed error for a client.
  bool injectAnnouncement(ha_gs_token_t token, int summary);
  bool injectDelayedError(ha_gs_token_t token, ha_gs_request_t protocol, ha_gs_rc_t rc);
  size_t pendingNotifications() const;

  // TransportSink
  void onConfig(const std::string& group, const std::vector<Endpoint>& members,
                const std::vector<Endpoint>& left, const std::vector<Endpoint>& joined) override;
  void onMessage(const std::string& group, Endpoint from, const std::string& bytes) override;
  void onHosts(const std::vector<uint32_t>& nodes) override;
  void onLost() override;

  struct Attrs {
    int32_t phases = HA_GS_1_PHASE;
    int32_t defaultVote = HA_GS_VOTE_APPROVE;
    uint16_t timeLimit = 0;
    int32_t batch = 0;
  };
  struct Member {
    int32_t id = 0;
    Endpoint ep;
    std::string name;
  };
  struct Proto {
    uint32_t seq = 0;
    int32_t type = 0;
    int32_t proposer = 0;
    Endpoint origin;
    int32_t originToken = -1;
    uint16_t numPhases = HA_GS_1_PHASE;
    uint16_t phase = 1;
    uint16_t timeLimit = 0;
    int32_t summary = 0;
    bool hasState = false;
    std::string state;
    bool hasMsg = false;
    std::string msg;
    uint32_t leaveCode = 0;
    int32_t leaveReason = 0;
    std::vector<int32_t> changing;
    Member joiner;
    Attrs attrs;
    std::vector<int32_t> voters;
    std::vector<std::pair<int32_t, int32_t>> votes;  // voter, value, in arrival order
    std::map<int32_t, int32_t> defaults;            // voter's default for later phases
    bool nextHasState = false;
    std::string nextState;
    bool nextHasMsg = false;
    std::string nextMsg;
    // The current phase's n-phase notification shows the state value or
    // message only when the proposal (phase 1) or the previous phase's votes
    // proposed one; state and msg keep the latest for the approval.
    bool freshState = false;
    bool freshMsg = false;
  };

 private:
  struct Group;
  struct LocalClient {
    ha_gs_token_t token = -1;
    bool provider = true;
    std::string group;
    int32_t id = 0;        // provider id
    bool member = false;   // join approved
    ha_gs_join_request_t cbs{};
    int32_t subCtrl = 0;
    ha_gs_subscription_callback_t subCb = nullptr;
    bool subInitial = false;
    std::set<std::pair<uint32_t, uint16_t>> voted;  // (seq, phase) voted locally
  };
  struct Note {
    ha_gs_token_t token;
    std::function<void()> run;
  };
  struct Out {
    std::vector<std::string> attach;
    std::vector<std::pair<std::string, std::string>> send;
    bool trackHosts = false;
  };
  struct Buffered {
    bool config;
    std::vector<Endpoint> members, left, joined;
    Endpoint from;
    std::string bytes;
  };
  struct Group {
    std::string name;
    bool attached = false;
    bool synced = false;
    bool joinSeen = false;
    std::set<Endpoint> waitFrom;
    std::vector<Buffered> buffered;
    std::vector<std::string> untilSync;
    bool proposing = false;
    int64_t deadline = 0;
    bool timeoutSent = false;
    // replicated
    bool hasAttrs = false;
    Attrs attrs;
    std::vector<Member> members;
    std::string state;
    std::optional<Proto> active;
    std::deque<Proto> queue;
    std::vector<Endpoint> eps;
    uint32_t nextSeq = 1;
  };

  ha_gs_rc_t propose(ha_gs_token_t token, const ha_gs_proposal_info_t* pi, int32_t type);
  bool flush(Out& out);  // false when an attach failed
  ha_gs_rc_t undoClient(ha_gs_token_t token);
  Group& group(const std::string& name, Out& out);
  LocalClient* client(ha_gs_token_t token);
  LocalClient* localProvider(const std::string& group, int32_t id);
  void send(Group& g, std::string bytes, Out& out);
  void processConfig(Group& g, const std::vector<Endpoint>& members, const std::vector<Endpoint>& left,
                     const std::vector<Endpoint>& joined, Out& out);
  void processMessage(Group& g, Endpoint from, const std::string& bytes, Out& out);
  void becomeSynced(Group& g, Out& out);
  void failed(Group& g, const std::vector<int32_t>& ids, int32_t reason, Out& out);
  void startNext(Group& g, Out& out);
  void startPhase(Group& g, Out& out);
  void checkPhase(Group& g, Out& out);
  void finishPhase(Group& g, Out& out);
  void endProtocol(Group& g, bool approved, Out& out);
  void notifyProtocol(Group& g, const Proto& p, int kind, const std::vector<int32_t>& to);
  void notifySubscribers(Group& g, int32_t type, const std::vector<int32_t>& changing);
  void notifySubscriber(LocalClient& c, int32_t type, const std::vector<Member>& full,
                        const std::vector<int32_t>& changing, const std::string* state);
  void hostNotify(LocalClient& c, int32_t type, const std::vector<uint32_t>& changing);
  void delayedError(ha_gs_token_t token, int32_t protocol, ha_gs_rc_t rc);
  bool announce(ha_gs_token_t token, int summary);
  void domainNodeConfig(const std::vector<uint32_t>& added, const std::vector<uint32_t>& removed);
  void checkResponsiveness(int64_t now);
  void pingAnswered(ha_gs_callback_rc_t rc);
  void push(Note n);
  void updateFd();
  std::string snapshot(const Group& g, const std::vector<Endpoint>& targets) const;
  bool restore(Group& g, const std::string& bytes);

  std::unique_ptr<Transport> transport_;
  Clock clock_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool up_ = false;
  bool quitting_ = false;
  bool lost_ = false;  // the transport went away: no new clients
  Endpoint self_;
  SetupArgs args_;
  ha_gs_limits limits_{4096, 4096, 64};
  int eventFd_ = -1;
  bool fdReadable_ = false;  // eventFd_ holds a count while notes wait
  ha_gs_token_t nextToken_ = 1;
  std::map<std::string, Group> groups_;
  std::map<ha_gs_token_t, LocalClient> clients_;
  std::deque<Note> notes_;
  std::set<ha_gs_token_t> busy_;
  bool hostsTracked_ = false;
  bool hostsKnown_ = false;
  std::vector<uint32_t> hosts_;
  // Responsiveness: a ping runs through dispatch every interval; one not
  // answered HA_GS_CALLBACK_OK within the time limit makes the process slow.
  int64_t pingDue_ = 0;       // next ping; 0: not yet scheduled
  int64_t pingDeadline_ = 0;  // answer due; 0: none outstanding
  bool pingQueued_ = false;   // the ping's notification has not run yet
  bool slow_ = false;
};

}  // namespace qel::hags
