// The file transport (events written to a file, also the TestMode transport)
// and the console transport (events printed on standard output).
#include <cstdio>
#include <cstring>

#include "lumq_diag.h"
#include "lumq_handle.h"
#include "lumq_transport.h"
#include "lumq_util.h"

namespace lumq {
namespace {

const char kFileComp[] = "ed_file_t";
const char kConsoleComp[] = "ed_file_t";

enum FileMode { kRead = 1, kWrite = 2, kAppend = 3 };

struct FileState {
  std::string name = "File";
  std::string channel;
  int mode = kWrite;
  std::string file_name;
  FILE* file = nullptr;
  bool opened = false;
  bool open_tried = false;
};

struct ConsoleState {
  std::string name = "Console";
  std::string channel;
  bool ascii = false;
  bool hex = false;
  bool open = false;
};

const Config* config_of(const TransportInfo* info) {
  return info->record != nullptr && info->record->handle != nullptr ? &info->record->handle->config : nullptr;
}

FileState* file_state(TransportInfo* info, bool warn_created = false) {
  if (info == nullptr) {
    LUMQ_LOG(kFileComp, diag::kWng, "NULL transport handle!");
    return nullptr;
  }
  if (info->local == nullptr) {
    LUMQ_LOG(kFileComp, diag::kWng,
             warn_created ? "NULL transport local handle! called before creation" : "NULL local transport handle!");
    return nullptr;
  }
  return static_cast<FileState*>(info->local);
}

int file_destroy(TransportInfo* info);

int file_create(TransportInfo* info) {
  if (info == nullptr) {
    LUMQ_LOG(kFileComp, diag::kWng, "NULL transport handle!");
    return 2;
  }
  if (info->local != nullptr) file_destroy(info);
  info->local = new FileState();
  return 1;
}

int file_init(TransportInfo* info) {
  LUMQ_LOG(kFileComp, diag::kTr1, "file_initTransport()");
  FileState* s = file_state(info, true);
  if (s == nullptr) return 2;
  LUMQ_LOG(kFileComp, diag::kTr1, "configuring file transport");
  s->mode = info->role == kRoleReceiver ? kRead : kWrite;
  const Config* cfg = config_of(info);
  KeyList channel;
  LUMQ_LOG(kFileComp, diag::kTr1, "Numberof configured channels %d", static_cast<int>(info->channels.size()));
  if (!info->channels.empty()) {
    s->channel = info->channels[0];
    LUMQ_LOG(kFileComp, diag::kTr1, "Channel configuration for %s", s->channel.c_str());
    channel = channel_config(cfg, s->channel);
    if (const char* n = channel.get("Name")) s->name = n;
  }
  if (const char* f = channel.get("FileName")) {
    s->file_name = f;
  } else if (info->record != nullptr && info->record->handle != nullptr &&
             !info->record->handle->server_locations.empty()) {
    s->file_name = info->record->handle->server_locations[0];
  } else {
    s->file_name = "transport";
  }
  LUMQ_LOG(kFileComp, diag::kTr1, "Init to [%s]\n", s->file_name.c_str());
  if (s->mode == kWrite && channel.get("FileMode") != nullptr) s->mode = kAppend;
  return 1;
}

int open_file(FileState* s) {
  static const struct {
    const char* how;
    const char* word;
    int fail;
  } modes[] = {{"rb", "READ", -2}, {"wb", "WRITE", -1}, {"ab", "WRITE_APPEND", -1}};
  const auto& m = modes[s->mode == kRead ? 0 : s->mode == kWrite ? 1 : 2];
  s->open_tried = true;
  s->file = std::fopen(s->file_name.c_str(), m.how);
  if (s->file == nullptr) {
    LUMQ_LOG(kFileComp, diag::kErr, "Error opening file for %s [%s]", m.word, s->file_name.c_str());
    return m.fail;
  }
  LUMQ_LOG(kFileComp, diag::kTr1, "Open file for %s [%s]", m.word, s->file_name.c_str());
  s->opened = true;
  return 1;
}

int file_open(TransportInfo* info) {
  FileState* s = file_state(info);
  if (s == nullptr) return 2;
  if (s->opened) return 1;
  return open_file(s) == 1 ? 1 : 2;
}

int file_close(TransportInfo* info) {
  FileState* s = file_state(info);
  if (s == nullptr) return -1;
  if (s->file != nullptr) {
    LUMQ_LOG(kFileComp, diag::kWng, "Closing file [%s]", s->file_name.c_str());
    std::fclose(s->file);
    s->file = nullptr;
  }
  s->opened = false;
  s->open_tried = false;
  return 0;
}

int file_send(TransportInfo* info, Message* msg) {
  FileState* s = file_state(info);
  if (s == nullptr || msg == nullptr) return -1;
  LUMQ_LOG(kFileComp, diag::kTr1, "Putting [%ld] bytes...", static_cast<long>(msg->length));
  if (!s->opened && !s->open_tried) open_file(s);
  if (diag::enabled(kFileComp, diag::kTr2))
    LUMQ_LOG(kFileComp, diag::kTr2, "Write data   +5bytes:\n%s",
             hex_dump(msg->data.data(), std::min<size_t>(msg->data.size(), msg->length + 5u)).c_str());
  if (s->file == nullptr) {
    LUMQ_LOG(kFileComp, diag::kErr, "File not opened");
    return 0;
  }
  size_t n = std::min<size_t>(msg->data.size(), static_cast<size_t>(msg->length));
  std::fwrite(msg->data.data(), 1, n, s->file);
  std::fflush(s->file);
  LUMQ_LOG(kFileComp, diag::kTr1, "file_put() complete");
  return msg->length;
}

int file_receive(TransportInfo* info, Message* msg) {
  FileState* s = file_state(info);
  if (s == nullptr || msg == nullptr) return -1;
  if (!s->opened && !s->open_tried) open_file(s);
  msg->data.clear();
  msg->length = 0;
  if (s->file == nullptr) return 0;
  int c;
  while ((c = std::fgetc(s->file)) != EOF) {
    msg->data.push_back(static_cast<char>(c));
    if (c == 0x01) break;
  }
  msg->length = static_cast<int32_t>(msg->data.size());
  return msg->length;
}

int file_destroy(TransportInfo* info) {
  if (info == nullptr || info->local == nullptr) return -1;
  auto* s = static_cast<FileState*>(info->local);
  if (s->file != nullptr) std::fclose(s->file);
  delete s;
  info->local = nullptr;
  LUMQ_LOG(kFileComp, diag::kTr1, "Local info destroyed");
  return 0;
}

int console_destroy(TransportInfo* info) {
  if (info == nullptr || info->local == nullptr) return -1;
  delete static_cast<ConsoleState*>(info->local);
  info->local = nullptr;
  return 0;
}

int console_create(TransportInfo* info) {
  if (info == nullptr) return -1;
  if (info->local != nullptr) console_destroy(info);
  info->local = new ConsoleState();
  return 0;
}

int console_init(TransportInfo* info) {
  if (info == nullptr || info->local == nullptr) return -1;
  auto* s = static_cast<ConsoleState*>(info->local);
  if (!info->channels.empty()) {
    s->channel = info->channels[0];
    KeyList ch = channel_config(config_of(info), s->channel);
    if (const char* n = ch.get("Name")) s->name = n;
    s->ascii = ch.get("ASCII") != nullptr && std::strcmp(ch.get("ASCII"), "YES") == 0;
    s->hex = ch.get("HEX") != nullptr && std::strcmp(ch.get("HEX"), "YES") == 0;
    std::printf("Working with channel [%s]\n", s->channel.c_str());
  }
  return 0;
}

int console_open(TransportInfo* info) {
  if (info == nullptr || info->local == nullptr) return -1;
  static_cast<ConsoleState*>(info->local)->open = true;
  return 0;
}

int console_send(TransportInfo* info, Message* msg) {
  if (info == nullptr || info->local == nullptr || msg == nullptr) return -1;
  auto* s = static_cast<ConsoleState*>(info->local);
  size_t n = std::min<size_t>(msg->data.size(), static_cast<size_t>(msg->length));
  if (s->hex) {
    std::fputs(s->name.c_str(), stdout);
    std::fputs(hex_dump(msg->data.data(), n).c_str(), stdout);
  }
  if (s->ascii) std::printf("%s: Event: [%ld] [%s]\n", s->name.c_str(), static_cast<long>(msg->length),
                            std::string(msg->data, 0, n).c_str());
  std::fflush(stdout);
  return 0;
}

int console_zero(TransportInfo* info) { return info == nullptr || info->local == nullptr ? -1 : 0; }
int console_receive(TransportInfo*, Message*) { return 0; }

const TransportOps kFileOps = {file_init, file_open, file_close, file_send, file_receive,
                               file_create, file_destroy, nullptr, nullptr, nullptr};
const TransportOps kConsoleOps = {console_init, console_open, console_zero, console_send, console_receive,
                                  console_create, console_destroy, nullptr, nullptr, nullptr};

}  // namespace

const TransportOps* file_transport_ops() { return &kFileOps; }
const TransportOps* console_transport_ops() { return &kConsoleOps; }

}  // namespace lumq
