/*
 * Gives each test its own environment and a scripted transport that records what the client sends.
 * Set-up enters a new temporary directory, points SYSTEMROOT below it, clears the client's global
 * state and installs the scripted operations; tear-down puts the old environment back before
 * deleting the directory. The operations append to shared lists under one mutex, and tests read
 * those lists as copies.
 */
#include "nrx_test_support.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "lumq_config.h"
#include "lumq_diag.h"
#include "lumq_handle.h"
#include "win32_system.h"

namespace nrxtest {

void NrxTest::SetUp() {
  char tmpl[] = "/tmp/nrxtest.XXXXXX";
  // mkdtemp replaces the X's in place, so the template has to be a writable array.
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  dir_ = tmpl;
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  old_cwd_ = cwd;
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  const char* root = std::getenv("SYSTEMROOT");
  // Kept apart from the value so that TearDown can remove a variable that was unset instead of
  // leaving it empty.
  had_root_ = root != nullptr;
  old_root_ = had_root_ ? root : "";
  ASSERT_TRUE(SetEnvironmentVariableA("SYSTEMROOT", system_root().c_str()));
  lumq::diag::reset();
  lumq::reset_config_state();
  lumq::reset_library_state();
  lumq::set_default_config_path(path("default.conf"));
  ScriptedTransport::reset();
  ScriptedTransport::install();
}

void NrxTest::TearDown() {
  ScriptedTransport::uninstall();
  lumq::reset_library_state();
  lumq::diag::reset();
  lumq::reset_config_state();
  SetEnvironmentVariableA("SYSTEMROOT", had_root_ ? old_root_.c_str() : nullptr);
  // A plain failure, not an ASSERT, so the removal below still runs.
  if (chdir(old_cwd_.c_str()) != 0) ADD_FAILURE() << "chdir back";
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

std::string NrxTest::config(const std::string& text, const std::string& name) {
  writeFile(path(name), text);
  return path(name);
}

void NrxTest::enable_diag(const std::string& components) {
  static const char* const all[] = {"ed_agent_comm", "ed_agent_util", "ed_agent_utf8",
                                    "ed_agent_filter", "ed_sc", "ed_tc", "ed_cache_controller",
                                    "ed_cache", "ed_buffer", "ed_file_t", "ed_console_t"};
  std::string text = "Highest_level trace2\n";
  // With no argument each known component gets its own line, all to one log; otherwise the
  // argument is appended as it stands and must hold complete configuration lines, not bare names.
  if (components.empty()) {
    for (const char* c : all) text += std::string("lumq_ed ") + c + " trace2 " + path("diag.log") + "\n";
  } else {
    text += components;
  }
  writeFile(path("diag.conf"), text);
  lumq::diag::set_config_path(path("diag.conf"));
  lumq::diag::start();
}

}  // namespace nrxtest

#include <map>
#include <mutex>
#include <set>

#include "lumq_transport.h"

namespace nrxtest {
namespace {

std::mutex g_lock;
std::set<std::string> g_down;
std::vector<ScriptedTransport::Sent> g_sent;
std::vector<std::string> g_calls;

// Only the first channel identifies a transport in the records; one without channels is recorded
// under an empty name.
std::string channel_of(lumq::TransportInfo* info) { return info->channels.empty() ? "" : info->channels[0]; }

int note(lumq::TransportInfo* info, const char* what, int rc) {
  std::lock_guard<std::mutex> g(g_lock);
  g_calls.push_back(std::string(what) + " " + channel_of(info));
  return rc;
}

int t_init(lumq::TransportInfo* i) { return note(i, "init", 1); }
int t_open(lumq::TransportInfo* i) { return note(i, "open", 1); }
int t_close(lumq::TransportInfo* i) { return note(i, "close", 0); }
int t_create(lumq::TransportInfo* i) { return note(i, "create", 1); }
int t_destroy(lumq::TransportInfo* i) { return note(i, "destroy", 0); }
int t_receive(lumq::TransportInfo*, lumq::Message*) { return 0; }
int t_send(lumq::TransportInfo* i, lumq::Message* m) {
  std::lock_guard<std::mutex> g(g_lock);
  std::string ch = channel_of(i);
  g_calls.push_back("send " + ch);
  // A down channel answers 0, and its attempt still appears in calls() but not in sent(). An empty
  // message also yields 0 and is missing from sent().
  int rc = g_down.count(ch) != 0 ? 0 : m->length;
  if (rc > 0) g_sent.push_back({ch, std::string(m->data, 0, m->length)});
  return rc;
}

// Filled by position: send and receive come before create and destroy, and the last three
// operations stay null.
const lumq::TransportOps kOps = {t_init, t_open, t_close, t_send, t_receive,
                                 t_create, t_destroy, nullptr, nullptr, nullptr};

}  // namespace

void ScriptedTransport::install() { lumq::set_transport_ops(lumq::kTypeSocket, &kOps); }
void ScriptedTransport::uninstall() { lumq::set_transport_ops(lumq::kTypeSocket, nullptr); }
// Also brings every down channel up again; the installed operations stay in place.
void ScriptedTransport::reset() {
  std::lock_guard<std::mutex> g(g_lock);
  g_down.clear();
  g_sent.clear();
  g_calls.clear();
}
void ScriptedTransport::set_down(const std::string& channel, bool down) {
  std::lock_guard<std::mutex> g(g_lock);
  if (down)
    g_down.insert(channel);
  else
    g_down.erase(channel);
}
std::vector<ScriptedTransport::Sent> ScriptedTransport::sent() {
  std::lock_guard<std::mutex> g(g_lock);
  return g_sent;
}
std::vector<std::string> ScriptedTransport::calls() {
  std::lock_guard<std::mutex> g(g_lock);
  return g_calls;
}

}  // namespace nrxtest
