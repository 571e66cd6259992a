// The transport interface: the record and info every transport operation
// takes, the message of one send, and the operation table a transport type
// installs. The file and console transports are built in; other types (the
// socket and secure transports) plug in through set_transport_ops().
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lumq {

struct AgentHandle;
struct TransportRecord;

enum TransportType { kTypeNone = 0, kTypeFile = 2, kTypeSocket = 3, kTypeMq = 4, kTypeConsole = 5,
                     kTypeIpc = 7, kTypeSsl = 8 };
enum TransportRole { kRoleSender = 1, kRoleReceiver = 2 };

// The argument of every operation.
struct TransportInfo {
  void* local = nullptr;             // the transport's own state (create/destroy)
  TransportRecord* record = nullptr;  // back to the record, and through it the handle
  int role = kRoleSender;
  std::optional<std::string> location;
  uint16_t port = 0;
  int pass_on = 0;
  int delivery_type = 2;
  std::vector<std::string> channels;
  int per_send = 0;  // cleared before every send and receive
};

// One send or receive.
struct Message {
  int32_t length = 0;
  int owned = 0;      // 0: the record owns the data
  int recv_mode = 0;  // receive: the packet size
  std::string data;
};

struct TransportOps {
  int (*init)(TransportInfo*);
  int (*open)(TransportInfo*);
  int (*close)(TransportInfo*);
  int (*send)(TransportInfo*, Message*);
  int (*receive)(TransportInfo*, Message*);
  int (*create)(TransportInfo*);
  int (*destroy)(TransportInfo*);
  int (*connection_status)(TransportInfo*);
  void* reserved;
  int (*control)(TransportInfo*, int, void*);
};

struct TransportRecord {
  AgentHandle* handle = nullptr;
  TransportInfo info;
  int type = kTypeNone;
  int retry_interval = 0;
  int retry_count = 0;
  const TransportOps* ops = nullptr;
};

// The type number of a Type value ("FILE", "SOCKET", ...), 0 when unknown.
int transport_type_of(const char* value);
// The name of a type number, "unknown" for numbers without one.
const char* transport_type_name(int type);
// Installs the operations of a type (null removes them); the file and console
// types are installed from the start.
void set_transport_ops(int type, const TransportOps* ops);
const TransportOps* transport_ops(int type);

const TransportOps* file_transport_ops();
const TransportOps* console_transport_ops();

}  // namespace lumq
