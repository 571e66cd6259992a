// PubExternal, host side: starting, probing, feeding and stopping the
// publisher program.
#include "PubExternal.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "publisher_trace.h"

extern char** environ;

namespace {

void trace(const std::string& t) { publisher_trace(t.c_str()); }
void trace(const char* t) { publisher_trace(t); }

// Writes all n bytes, resuming after interruptions; false on an error.
bool writeAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// The program along a search path, or the name itself when no directory holds it.
std::string searchPath(const std::string& name, const std::string& path) {
  if (name.find('/') != std::string::npos) return name;
  size_t at = 0;
  while (at <= path.size()) {
    size_t end = path.find(':', at);
    if (end == std::string::npos) end = path.size();
    std::string dir = path.substr(at, end - at);
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + name;
    struct stat st;
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0)
      return candidate;
    at = end + 1;
  }
  return name;
}

pid_t waitChild(pid_t pid, int* status) {
  pid_t r;
  do r = waitpid(pid, status, 0);
  while (r < 0 && errno == EINTR);
  return r;
}

}  // namespace

PubExternal::PubExternal(const char* moduleName, const char* configName, const char* cmdName)
    : iv_connection(new int(-1)),
      iv_module_name(moduleName),
      iv_config_name(configName),
      iv_domain_name(nullptr),
      iv_automation_mode(1),
      iv_op_quorum_state(0),
      iv_cmd_name(nullptr),
      iv_cmd_store(cmdName != nullptr ? cmdName : ""),
      iv_test_mode("false") {
  iv_cmd_name = iv_cmd_store.c_str();
}

PubExternal::~PubExternal() {
  delete iv_connection;
  free(iv_domain_name);
}

int PubExternal::isTestMode() const { return iv_test_mode != nullptr && strcmp(iv_test_mode, "true") == 0; }

void PubExternal::setDomainName(const char* name) {
  if (name == nullptr) return;
  free(iv_domain_name);
  iv_domain_name = strdup(name);
}

std::string PubExternal::programRoot() {
  const char* root = getenv("QZ_PUBLISHER_ROOT");
  if (root != nullptr && root[0] == '/') return root;
  return "/usr/sbin/kelvo";
}

int PubExternal::stream_pipe(int fds[2]) {
  // Close-on-exec: no other program inherits this pipe and keeps it open.
  return pipe2(fds, O_CLOEXEC);
}

int PubExternal::startExternProcess() {
  trace("PubExternal::startExternProcess(start)");
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = SIG_IGN;
  sigemptyset(&sa.sa_mask);
  if (sigaction(SIGPIPE, &sa, nullptr) != 0) {
    trace("PubExternal::startExternProcess(error) signal error");
    return -1;
  }
  bool test = isTestMode();
  const char* cmd = iv_cmd_name != nullptr ? iv_cmd_name : "";
  // Everything the child needs is made before the fork.
  std::string program = cmd;
  std::vector<std::string> env;
  bool ownEnv = !iv_child_path.empty();
  if (ownEnv) {
    program = searchPath(cmd, iv_child_path);
    for (char** e = environ; e != nullptr && *e != nullptr; ++e)
      if (strncmp(*e, "PATH=", 5) != 0) env.push_back(*e);
    env.push_back("PATH=" + iv_child_path);
  }
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string config = iv_config_name != nullptr ? iv_config_name : "";
  std::string module = iv_module_name != nullptr ? iv_module_name : "";
  std::string mode = test ? "true" : "false";
  char* argv[] = {const_cast<char*>(cmd), config.data(), module.data(), mode.data(), nullptr};

  int fds[2];
  if (stream_pipe(fds) != 0) {
    trace("PubExternal::startExternProcess(error) pipe error");
    return -1;
  }
  pid_t child = fork();
  if (child < 0) {
    close(fds[0]);
    close(fds[1]);
    trace("PubExternal::startExternProcess(error) fork failed");
    return -1;
  }
  if (child == 0) {
    if (!test) {
      pid_t grandchild = fork();
      if (grandchild != 0) _exit(grandchild < 0 ? 1 : 0);
    }
    close(fds[1]);
    if (fds[0] != 0) {
      if (dup2(fds[0], 0) < 0) _exit(1);
      close(fds[0]);
    } else if (fcntl(0, F_SETFD, 0) < 0) {
      _exit(1);
    }
    if (ownEnv) execve(program.c_str(), argv, envp.data());
    else execvp(cmd, argv);
    close(0);
    _exit(1);
  }
  close(fds[0]);
  *iv_connection = fds[1];
  int status = 0;
  if (!test) {
    waitChild(child, &status);
    trace(std::string("PubExternal::startExternProcess cmd: ") + cmd);
    trace("PubExternal::startExternProcess module name: " + module);
    trace("PubExternal::startExternProcess config file: " + config);
    trace("PubExternal::startExternProcess(end) publisher started.");
    return 0;
  }
  trace("PubExternal::startExternProcess() wait for child to exit");
  if (waitChild(child, &status) < 0 || WIFSIGNALED(status)) {
    trace("PubExternal::startExternProcess(end) child failed");
    return -1;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    trace("PubExternal::startExternProcess(end) child exited with rc != 0");
    return -1;
  }
  trace("PubExternal::startExternProcess(end) child exited with rc == 0");
  return 0;
}

int PubExternal::writeOnceToExternProcess() {
  if (*iv_connection < 0) return -1;
  return writeAll(*iv_connection, PUB_ALIVE, PUB_ALIVE_LEN) ? 0 : -1;
}

int PubExternal::checkExternProcess() {
  trace("PubExternal::checkExternProcess(start) ");
  bool startedNow = false;
  if (*iv_connection == -1) {
    if (startExternProcess() != 0) {
      trace("PubExternal::checkExternProcess() publisher start failed");
      return -1;
    }
    startedNow = true;
  }
  if (isTestMode()) {
    trace("PubExternal::checkExternProcess(end) publisher test done.");
    return 0;
  }
  if (writeOnceToExternProcess() != 0) {
    if (startedNow) {
      trace("PubExternal::checkExternProcess() publisher start failed");
      return -1;
    }
    stopExternProcess();
    if (startExternProcess() != 0) {
      trace("PubExternal::checkExternProcess() publisher start failed");
      return -1;
    }
    if (writeOnceToExternProcess() != 0) {
      trace("PubExternal::checkExternProcess() publisher restart failed");
      return -1;
    }
    trace("PubExternal::checkExternProcess() publisher restarted");
  }
  trace("PubExternal::checkExternProcess(end) publisher alive.");
  return 0;
}

// The marker and the record in one write when the program is running: the
// reader then wakes once per row. A marker that could not be written at all
// goes the way of checkExternProcess (restart, marker, record): 1.
int PubExternal::writeMarkedRecord(const void* row) {
  if (row == nullptr || *iv_connection < 0 || isTestMode()) return 1;
  char marker[] = PUB_ALIVE;
  struct iovec v[2] = {{marker, PUB_ALIVE_LEN}, {const_cast<void*>(row), PUB_RECORD_SIZE}};
  ssize_t w;
  do w = writev(*iv_connection, v, 2);
  while (w < 0 && errno == EINTR);
  if (w <= 0) return 1;
  trace("PubExternal::checkExternProcess(start) ");
  trace("PubExternal::checkExternProcess(end) publisher alive.");
  const size_t sent = static_cast<size_t>(w);
  const char* rec = static_cast<const char*>(row);
  bool ok = sent >= PUB_ALIVE_LEN
                ? writeAll(*iv_connection, rec + (sent - PUB_ALIVE_LEN), PUB_RECORD_SIZE - (sent - PUB_ALIVE_LEN))
                : writeAll(*iv_connection, marker + sent, PUB_ALIVE_LEN - sent) &&
                      writeAll(*iv_connection, rec, PUB_RECORD_SIZE);
  if (!ok) {
    trace("PubExternal::writeToExternProcess(error) write error pipe");
    return -1;
  }
  trace("PubExternal::writeToExternProcess(end)");
  return 0;
}

int PubExternal::writeToExternProcess(void* row) {
  trace("PubExternal::writeToExternProcess(start) ");
  int rc = writeMarkedRecord(row);
  if (rc != 1) return rc;
  if (checkExternProcess() != 0) {
    trace("PubExternal::writeToExternProcess(error) check publisher failed");
    return -1;
  }
  if (row == nullptr || !writeAll(*iv_connection, static_cast<const char*>(row), PUB_RECORD_SIZE)) {
    trace("PubExternal::writeToExternProcess(error) write error pipe");
    return -1;
  }
  trace("PubExternal::writeToExternProcess(end)");
  return 0;
}

void PubExternal::stopExternProcess() {
  if (*iv_connection != -1) {
    close(*iv_connection);
    *iv_connection = -1;
  }
  trace("PubExternal::stopExternProcess() publisher stopped.");
}
