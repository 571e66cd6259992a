// Topology daemon stand-in: serves the topology client's local stream socket
// with the client's frames, and publishes the configuration header, route
// table and security segments and the two route semaphores in the client's
// layouts, keyed by ftok on "<socket>.sema". One instance per node; tests
// run it in-process (a serving thread) or as the topsvcs program. Everything
// it created is removed by stop() or the destructor.
#pragma once

#include <stdint.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "hb_client.h"
#include "qz_sec.h"

namespace topsvcs {

// The scripted topology of one node's view.
struct Script {
  int16_t localNode = 0;
  int maxNodes = 0;
  int adaptersPerNode = 0;
  std::vector<Hb_Adapter> adapters;
  std::vector<Hb_Network> networks;  // in network-number order
};

// One request as received: the frame length, the header fields and the body.
struct Request {
  int frameLength = 0;
  int32_t kind = 0;
  int32_t len = 0;
  int32_t pid = 0;
  std::vector<char> body;  // the frame's bytes after the 76-byte header
};

// A subscription as received from one client connection.
struct Subscription {
  int client = -1;  // the connection's descriptor
  std::string name;
  Hb_Subscription_Group group{};
};

// Reads a script, one statement a line ('#' starts a comment):
//   node <local> <max nodes> <adapters per node>
//   network <name|-> <type>         (in network-number order; - is unnamed)
//   adapter <number> <IPv4> <network> <type>
//   route <node> [nonip] <IPv4>...  (at most 11 hops)
// Routes go to routes. False with the line number in *badLine on an error.
bool parseScript(const std::string& text, Script* script,
                 std::vector<std::pair<int, std::vector<Hb_IP_address6>>>* routes,
                 std::vector<int>* nonipRoutes, int* badLine);

// A 16-byte address in v4-mapped form.
Hb_IP_address6 v4Mapped(uint32_t hostOrderV4);
Hb_Adapter makeAdapter(uint32_t number, uint32_t v4, int16_t network, const char* type);
Hb_Network makeNetwork(const char* name, const char* type);

// The configuration packet (108-byte header and payload) the script yields.
std::vector<char> configurationPacket(const Script& s, int32_t kind = HB_CONFIGURATION_INFO);

class TopoDaemon {
 public:
  TopoDaemon() = default;
  ~TopoDaemon();
  TopoDaemon(const TopoDaemon&) = delete;
  TopoDaemon& operator=(const TopoDaemon&) = delete;

  // Creates the segments, semaphores and socket under socketPath and starts
  // serving; false (with nothing left behind) when any of them fails.
  bool start(const std::string& socketPath, const Script& script);
  void stop();

  const std::string& socketPath() const { return path_; }
  std::string keyFile() const { return path_ + ".sema"; }

  // Requests received so far, in order.
  std::vector<Request> requests();
  // Waits up to ms for at least n requests.
  bool waitRequests(size_t n, int ms);

  // Route of one node: hops, length = hops.size() (0: no route), nonip flag.
  // Written under the writer side of the semaphore protocol.
  void setRoute(int node, const std::vector<Hb_IP_address6>& hops, bool nonip = false);
  // The node's route is no longer valid (the node went down).
  void clearRoute(int node);
  // Header sequence 0: no route data valid.
  void invalidateRoutes();
  // The raw shared views, for tests that lay out odd entries.
  memory_configuration_data* configHeader() { return header_; }
  route_sequence* routes() { return routes_; }
  security_information* security() { return security_; }

  // Security keys in the security segment. A key file holds one key a line,
  // "<type in hex> <key bytes in hex>", the current key first, then the
  // previous one if any; loading publishes them (security on, both valid for
  // signing and verifying; KESH-compatible when kesh) under a new security
  // sequence number. False when the file does not read or a key does not fit.
  bool loadSecurityKeys(const std::string& keyFile, bool kesh);
  // Publishes current and previous keys (previous may have length 0) as
  // above; false when a key does not fit its 256-byte slot.
  bool publishSecurityKeys(const sec_key_desc& current, const sec_key_desc& previous, bool kesh);
  // Security off, under a new sequence number.
  void securityOff();

  // Sends a packet (108-byte header and payload) to every connected client.
  void sendToClients(const std::vector<char>& packet);
  // Sends raw bytes (frames or not) to every connected client.
  void sendRawToClients(const std::vector<char>& bytes);
  // Closes every client connection.
  void dropClients();
  // Answers to requests: the route reply by default; replies can be
  // replaced with a packet queued per request kind.
  void queueReply(int32_t requestKind, const std::vector<char>& packet);
  // Subscriptions in force (a later subscription under the same name on the
  // same connection replaces the earlier one; unsubscribing or dropping the
  // connection ends them).
  std::vector<Subscription> subscriptions();
  // Sends an event to every connection subscribed under name; the number of
  // connections it went to.
  int sendEvent(const std::string& name, const std::vector<char>& packet);
  // Adapter-control answers: configure, unconfigure, swap and grace requests
  // get status 0, the state request status 0 and the adapter's state (up
  // until an enable, disable or ifconfig request changes it); a network
  // without an adapter of the local node gets status 1. setControlStatus
  // makes every later answer to that request kind carry the status.
  void setControlStatus(int32_t requestKind, int32_t status);
  void setAdapterState(int16_t network, int32_t state);
  // A node death, join or new-group event with the given members to every
  // node subscription asking for it, under its name; the number reached.
  int publishNodeEvent(int32_t kind, const std::vector<int>& members);
  // When set, configuration requests are not answered.
  void setSilent(bool silent) { silent_ = silent; }

 private:
  void serve();
  void handle(int fd, const std::vector<char>& frame);
  void writeFrame(int fd, const std::vector<char>& packet);
  void noteSubscription(int fd, const Request& r);
  void forgetClient(int fd);
  bool controlReply(const Request& r, std::vector<char>* reply);
  void lockWriter();
  void unlockWriter();

  std::string path_;
  Script script_;
  int listen_ = -1;
  int wake_[2] = {-1, -1};
  int shm_[3] = {-1, -1, -1};
  int sem_ = -1;
  memory_configuration_data* header_ = nullptr;
  route_sequence* routes_ = nullptr;
  uint32_t routeCount_ = 0;  // entries of the route table as created
  security_information* security_ = nullptr;
  std::thread thread_;
  std::atomic<bool> silent_{false};
  std::mutex mu_;  // guards everything below
  std::vector<int> clients_;
  std::vector<Request> requests_;
  std::vector<std::pair<int32_t, std::vector<char>>> queued_;
  std::vector<Subscription> subscriptions_;
  uint32_t eventSeq_ = 0;
  std::vector<int> heldKeys_;  // replaced key files whose keys were taken
  std::vector<std::pair<int32_t, int32_t>> controlStatus_;  // request kind, status
  std::vector<std::pair<int16_t, int32_t>> adapterStates_;  // network, state
};

}  // namespace topsvcs
