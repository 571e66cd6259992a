#include "lumq_tc.h"

#include <cstring>
#include <map>

#include "lumq_diag.h"
#include "lumq_util.h"

namespace lumq {
namespace {

const char kComp[] = "ed_tc";

std::map<int, const TransportOps*>& ops_table() {
  static auto* t = new std::map<int, const TransportOps*>{
      {kTypeFile, file_transport_ops()}, {kTypeConsole, console_transport_ops()},
      {kTypeMq, console_transport_ops()}};
  return *t;
}

bool connection_mode_co(const AgentHandle* h) {
  const char* v = h->config.keys.get("ConnectionMode");
  return v != nullptr &&
         (std::strcmp(v, "co") == 0 || std::strcmp(v, "CO") == 0 || std::strcmp(v, "connection_oriented") == 0);
}

int to_int(const char* v) { return v != nullptr ? std::atoi(v) : 0; }

void free_local(TransportRecord& rec) {
  if (rec.ops != nullptr && rec.ops->destroy != nullptr && rec.info.local != nullptr) rec.ops->destroy(&rec.info);
}

// Fills the record and runs create, init and (when asked) open.
bool activate(TransportController* tc, TransportItem& item, const char* location, uint16_t port, int pass_on,
              int delivery_type, int role) {
  AgentHandle* h = tc->handle;
  TransportRecord& rec = *item.record;
  LUMQ_LOG(kComp, diag::kTr1, "%s allocate new transport for [%s]", "TransportController", item.name.c_str());
  LUMQ_LOG(kComp, diag::kTr1, "...configuring transport [%s]", item.name.c_str());
  rec.handle = h;
  rec.info.record = &rec;
  rec.info.location = location != nullptr ? std::optional<std::string>(location) : std::nullopt;
  rec.info.port = port;
  rec.info.pass_on = pass_on;
  rec.info.delivery_type = delivery_type;
  rec.info.role = role;
  rec.type = transport_type_of(config_get_composed(&h->config, item.name, "Type"));
  rec.info.channels = split_trimmed(config_get_composed(&h->config, item.name, "Channels"), 0);
  LUMQ_LOG(kComp, diag::kTr1, "%d chnnls for [%s][%d]", static_cast<int>(rec.info.channels.size()),
           item.name.c_str(), rec.type);
  for (const auto& c : rec.info.channels) LUMQ_LOG(kComp, diag::kTr2, "%s chnnl", c.c_str());
  rec.retry_interval = to_int(config_get_composed(&h->config, item.name, "RetryInterval"));
  rec.retry_count = to_int(config_get_composed(&h->config, item.name, "RetryCount"));
  rec.ops = transport_ops(rec.type);
  if (rec.ops == nullptr) {
    LUMQ_LOG(kComp, diag::kErr, "Cannot idntfy trnsprt typ %d %s", rec.type, transport_type_name(rec.type));
    return false;
  }
  LUMQ_LOG(kComp, diag::kTr1, "trnsprt set for %d %s", rec.type, transport_type_name(rec.type));
  LUMQ_LOG(kComp, diag::kTr1, "cllng trnsprt crt mthd");
  int rc = rec.ops->create(&rec.info);
  if (rc == 2 || rc == 3) {
    LUMQ_LOG(kComp, diag::kErr, "err crtng trnsprt");
    return false;
  }
  LUMQ_LOG(kComp, diag::kTr1, "cll trnsprt intlztn");
  rc = rec.ops->init(&rec.info);
  if (rc == 2 || rc == 3) {
    LUMQ_LOG(kComp, diag::kErr, "error initializing transport");
    return false;
  }
  item.act = rc == 1;
  if (delivery_type == 1 || (delivery_type == 2 && (connection_mode_co(h) || role == kRoleReceiver))) {
    LUMQ_LOG(kComp, diag::kTr1, "Connection Oriented: opening connection on startup");
    rc = rec.ops->open(&rec.info);
    if (rc == 2 || rc == 3) {
      LUMQ_LOG(kComp, diag::kErr, "error opening transport");
      item.act = false;
      return false;
    }
  }
  return true;
}

// The values of the current transport's info, for a new selection.
struct Values {
  std::optional<std::string> location;
  uint16_t port = 0;
  int pass_on = 0;
  int delivery_type = 2;
  int role = kRoleSender;
};

Values current_values(const AgentHandle* h) {
  Values v;
  if (const TransportRecord* r = h->current_transport) {
    v.location = r->info.location;
    v.port = r->info.port;
    v.pass_on = r->info.pass_on;
    v.delivery_type = r->info.delivery_type;
    v.role = r->info.role;
  }
  return v;
}

int select_with(AgentHandle* h, Select how, const Values& v) {
  return establish_newxport_num(h, how, v.location ? v.location->c_str() : nullptr, v.port, v.pass_on,
                                v.delivery_type, v.role);
}

}  // namespace

int transport_type_of(const char* value) {
  if (value == nullptr) return kTypeNone;
  static const std::pair<const char*, int> types[] = {{"FILE", kTypeFile}, {"CONSOLE", kTypeConsole},
                                                      {"SOCKET", kTypeSocket}, {"MQ", kTypeMq},
                                                      {"IPC", kTypeIpc}, {"SSL", kTypeSsl}};
  for (const auto& [name, type] : types)
    if (std::strcmp(value, name) == 0) return type;
  return kTypeNone;
}

const char* transport_type_name(int type) {
  switch (type) {
    case kTypeFile: return "FILE";
    case kTypeSocket: return "SOCKET";
    case kTypeMq: return "MQ";
    case kTypeConsole: return "CONSOLE";
    case kTypeIpc: return "IPC";
    case kTypeSsl: return "SSL";
    default: return "unknown";
  }
}

void set_transport_ops(int type, const TransportOps* ops) {
  if (ops == nullptr)
    ops_table().erase(type);
  else
    ops_table()[type] = ops;
}

const TransportOps* transport_ops(int type) {
  if (type == kTypeIpc) return nullptr;
  auto it = ops_table().find(type);
  return it == ops_table().end() ? nullptr : it->second;
}

TransportController* tc_create(AgentHandle* h) {
  auto* tc = new TransportController();
  tc->handle = h;
  LUMQ_LOG(kComp, diag::kTr1, "Transport Controller allocated");
  return tc;
}

int TC_init_transport_list(TransportController* tc) {
  if (tc == nullptr || tc->handle == nullptr) return -1;
  int seq = 0;
  for (const std::string& name : tc->handle->transport_names) {
    TransportItem item;
    item.name = name;
    item.seq = ++seq;
    item.rank = seq == 1 ? 1 : 2;
    item.record = std::make_unique<TransportRecord>();
    LUMQ_LOG(kComp, diag::kTr1, "adding transport %s %d %d", name.c_str(), item.seq, item.rank);
    tc->items.push_back(std::move(item));
  }
  tc->list_built = true;
  return seq;
}

int establish_newxport_num(AgentHandle* h, Select how, const char* location, uint16_t port, int pass_on,
                           int delivery_type, int role) {
  TransportController* tc = h->tc;
  int count = static_cast<int>(h->transport_names.size());
  if (count == 0) {
    LUMQ_LOG(kComp, diag::kErr, "zero transports have been recognized");
    return 0;
  }
  if (tc == nullptr || !tc->list_built) {
    LUMQ_LOG(kComp, diag::kErr, "OUCH  transport not initialized!!!");
    return -1;
  }
  int pos = 0;
  switch (how) {
    case Select::kPrimary:
    case Select::kFirst: pos = 1; break;
    case Select::kLastGood: pos = tc->last_good > 0 ? tc->last_good : 1; break;
    case Select::kNext:
      if (tc->current == 0 || tc->current >= count) {
        ++tc->wraps;
        LUMQ_LOG(kComp, diag::kTr1, "wrapping on transport list");
        pos = 1;
      } else {
        pos = tc->current + 1;
        LUMQ_LOG(kComp, diag::kTr1, "transport sequence incrementing by one to %d", pos);
      }
      LUMQ_LOG(kComp, diag::kTr1, "transport sequence number to be used %d", pos);
      break;
    case Select::kLast: pos = count; break;
    default:
      LUMQ_LOG(kComp, diag::kWng, "transport position lost");
      return 0;
  }
  if (pos <= 0 || pos > count) {
    LUMQ_LOG(kComp, diag::kWng, "problem establish_newxport_num transport unchanged");
    return 0;
  }
  const std::string& name = h->transport_names[pos - 1];
  TransportItem* item = nullptr;
  for (auto& it : tc->items)
    if (it.name == name) {
      item = &it;
      break;
    }
  if (item == nullptr) return 0;
  if (!item->act) {
    LUMQ_LOG(kComp, diag::kTr1, "transport has not been activated yet [%s]", name.c_str());
    if (item->record) free_local(*item->record);
    if (!item->record || !activate(tc, *item, location, port, pass_on, delivery_type, role)) {
      LUMQ_LOG(kComp, diag::kWng, "could not start transport [%s]", name.c_str());
      h->current_transport = nullptr;
      return -1;
    }
  }
  if (!item->record) {
    LUMQ_LOG(kComp, diag::kErr, "transport handle has been lost");
    return -1;
  }
  tc->current = pos;
  h->current_transport = item->record.get();
  h->current_type = item->record->type;
  return pos;
}

int tc_establish_primary(AgentHandle* h, const char* location, uint16_t port, int pass_on, int delivery_type,
                         int role) {
  return establish_newxport_num(h, Select::kPrimary, location, port, pass_on, delivery_type, role);
}

int tc_put_f(AgentHandle* h, const char* text, int32_t len) {
  if (h == nullptr || h->tc == nullptr || h->current_transport == nullptr || text == nullptr || len < 0)
    return -1;
  TransportController* tc = h->tc;
  Values v = current_values(h);
  LUMQ_LOG(kComp, diag::kTr1, "trying primary transport");
  int pos = select_with(h, Select::kPrimary, v);
  if (pos <= 0 || h->current_transport == nullptr) {
    LUMQ_LOG(kComp, diag::kErr, "nxt trnsprt invld [%d] [%d]", pos, tc->current);
    return -1;
  }
  Message msg;
  msg.data.assign(text, static_cast<size_t>(len));
  msg.length = len;
  const TransportRecord* first = h->current_transport;
  int interval = first->retry_interval;
  int count = first->retry_count;
  int retries = (interval == 0 || count != 0) ? count : 1;
  LUMQ_LOG(kComp, diag::kTr1, "Retry transport  %d times at %d second intervals", retries, interval);
  int total = static_cast<int>(tc->items.size());
  int sent = -1;
  int attempts = 0;
  for (int tried = 0; tried < total; ++tried) {
    TransportRecord* rec = h->current_transport;
    rec->info.per_send = 0;
    int rc = rec->ops->send(&rec->info, &msg);
    ++attempts;
    for (int r = 0; rc <= 0 && r < retries; ++r) {
      lumq_sleep_ms(static_cast<uint32_t>(interval) * 1000u);
      LUMQ_LOG(kComp, diag::kTr1, "retrying current transport n=%d", r + 1);
      rec->info.per_send = 0;
      rc = rec->ops->send(&rec->info, &msg);
      ++attempts;
    }
    LUMQ_LOG(kComp, diag::kTr1, "transport bytes sent [%d]", rc);
    if (rc > 0) {
      tc->last_good = tc->current;
      sent = rc;
      break;
    }
    const std::string& name = h->transport_names[tc->current - 1];
    LUMQ_LOG(kComp, diag::kWng, "failed to send on transport [%s]", name.c_str());
    if (tried + 1 >= total) break;
    LUMQ_LOG(kComp, diag::kTr1, "Trying next transport from %d", tc->current);
    int from = tc->current;
    int next = select_with(h, Select::kNext, v);
    if (next <= 0 || h->current_transport == nullptr) {
      LUMQ_LOG(kComp, diag::kWng, "Next Transport invalid [%d] [%d]", next, from);
      // Later events start again from the first transport.
      tc->current = from;
      break;
    }
    LUMQ_LOG(kComp, diag::kTr1, "Next Transport [%d] of [%d] <%s>", next, total,
             h->transport_names[next - 1].c_str());
  }
  if (sent <= 0 && tc->current == total)
    LUMQ_LOG(kComp, diag::kWng, "trnsprt lst exhstd: [%d] trnsprts", total);
  LUMQ_LOG(kComp, diag::kTr1, "t_put lvng. bytssnt [%d] in [%d] atmpts.", sent, attempts);
  return sent > 0 ? sent : -1;
}

void tc_set_receive_callback(TransportController* tc, ProcessFn cb) {
  if (tc != nullptr) tc->receive_callback = cb;
}

namespace {

void run_receiver(TransportController* tc) {
  AgentHandle* h = tc->handle;
  uint32_t packet = h->config.buffer.max_packet_size > 0 ? 2 * h->config.buffer.max_packet_size
                    : h->config.buffer.event_max_size > 0 ? 2 * h->config.buffer.event_max_size
                                                          : 0;
  Values v = current_values(h);
  tc->run_state = 2;
  while (!tc->stop) {
    std::string got;
    int polls = packet == 0 ? 1 : static_cast<int>(tc->items.size());
    for (int i = 0; i < polls && !tc->stop; ++i) {
      TransportRecord* rec = h->current_transport;
      if (rec != nullptr && rec->ops != nullptr && rec->ops->receive != nullptr) {
        Message msg;
        msg.recv_mode = static_cast<int>(packet);
        rec->info.per_send = 0;
        rec->ops->receive(&rec->info, &msg);
        if (msg.length > 0 && !msg.data.empty()) {
          LUMQ_LOG(kComp, diag::kTr2, "received %d bytes", msg.length);
          tc->last_good = tc->current;
          got.assign(msg.data, 0, std::min<size_t>(msg.data.size(), static_cast<size_t>(msg.length)));
          if (packet == 0) break;
        }
      }
      if (packet != 0) {
        int next = select_with(h, Select::kNext, v);
        if (next > 0)
          LUMQ_LOG(kComp, diag::kTr2, "Next Transport [%d] of [%d] <%s>\n", next,
                   static_cast<int>(tc->items.size()), h->transport_names[next - 1].c_str());
      }
    }
    if (!got.empty() && tc->receive_callback != nullptr)
      tc->receive_callback(h, got.data(), static_cast<int32_t>(got.size()));
    lumq_sleep_ms(80);
  }
  LUMQ_LOG(kComp, diag::kTr1, "kill tc controller request granted");
  tc->run_state = 5;
}

}  // namespace

int TC_start_receiver(TransportController* tc) {
  if (tc == nullptr || tc->receiver) return -1;
  LUMQ_LOG(kComp, diag::kTr1, "Spinning tc_receiver reader thread.");
  tc->stop = false;
  tc->run_state = 0;
  try {
    tc->receiver = std::make_unique<std::thread>(run_receiver, tc);
  } catch (const std::system_error&) {
    return -1;
  }
  for (long waits = 0; tc->run_state != 2 && tc->run_state != 5; ++waits) {
    if (waits % 1000 == 999) LUMQ_LOG(kComp, diag::kTr2, "tcr waitcount..%ld...", waits);
    std::this_thread::yield();
  }
  return 0;
}

void tc_stop_receiver(TransportController* tc) {
  if (tc == nullptr || !tc->receiver) return;
  tc->stop = true;
  LUMQ_LOG(kComp, diag::kTr1, "tc_stop_receiver: waiting for stop");
  tc->receiver->join();
  tc->receiver.reset();
}

int tc_destroy(TransportController* tc) {
  if (tc == nullptr) {
    LUMQ_LOG(kComp, diag::kWng, "Invalid controller");
    return -1;
  }
  LUMQ_LOG(kComp, diag::kTr1, "Destroying Transport Controller");
  tc_stop_receiver(tc);
  for (TransportItem& item : tc->items) {
    LUMQ_LOG(kComp, diag::kTr1, "tl_item_walk_destroy: %03d [%s] act=%d rank=%d seq=%d", item.seq,
             item.name.c_str(), item.act ? 1 : 0, item.rank, item.seq);
    if (item.act && item.record && item.record->ops != nullptr) {
      item.record->ops->close(&item.record->info);
      item.record->ops->destroy(&item.record->info);
    } else if (item.record) {
      // A transport whose init left it not activated still owns its state.
      free_local(*item.record);
    }
    LUMQ_LOG(kComp, diag::kTr2, "Freeing transport elem");
  }
  if (tc->handle != nullptr && tc->handle->tc == tc) tc->handle->current_transport = nullptr;
  delete tc;
  return 0;
}

}  // namespace lumq
