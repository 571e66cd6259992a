// Get-attribute-values (0x4013) groups of 1 and of 64 commands streamed by
// the fake daemon rmcd at a class, answered by the default method on four
// callback threads, beside a raw AF_UNIX ping-pong of the same message
// sizes. Runs in a private mount namespace (as root), like the tests.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "rm_test_support.h"
#include "rmcd_support.h"
#include "rmi_api.h"

namespace {

int g_classObject;
rm_RCCP_methods_t g_classMethods;
rm_RCP_methods_t g_rsrcMethods;

void bindRCCP(rm_object_handle_t, rm_bind_RCCP_response_t* r, rm_bind_RCCP_data_t* d, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i)
    r->BindRCCPResponse(r, d[i].rm_lib_token, &g_classObject, &g_classMethods, &g_rsrcMethods);
  r->ResponseComplete(r);
}

void unbindRCCP(rm_object_handle_t, rm_unbind_RCCP_response_t* r, rm_object_handle_t*, uint32_t) {
  r->ResponseComplete(r);
}

// A group of n get-attribute-values commands for class 2, one id each.
std::string group(unsigned n) {
  std::string s = "build 0\n";
  for (unsigned i = 0; i < n; ++i) s += "target 2 " + std::to_string(i) + " 2 0\n";
  for (unsigned i = 0; i < n; ++i) s += "command 4013 16\nw32 8 1\nw32 12 0\n";
  return s;
}

std::vector<std::string> lines(const std::string& log, const char* what) {
  std::vector<std::string> out;
  size_t at = 0;
  while ((at = log.find(what, at)) != std::string::npos) {
    size_t end = log.find('\n', at);
    out.push_back(log.substr(at, end - at));
    at = end;
  }
  return out;
}

double rateOf(const std::string& line) {
  size_t at = line.find("requests_per_second=");
  return at == std::string::npos ? 0 : atof(line.c_str() + at + 20);
}

// Each stream line with the raw ping-pong of the same run beside it.
void show(const std::string& log) {
  std::vector<std::string> pp = lines(log, "pingpong ");
  double base = pp.empty() ? 0 : rateOf(pp[0]);
  for (const std::string& l : pp) printf("%s\n", l.c_str());
  for (const std::string& l : lines(log, "stream ")) {
    double r = rateOf(l);
    printf("%s baseline_pingpong_per_second=%.0f ratio=%.2f\n", l.c_str(), base, base > 0 ? r / base : 0.0);
  }
}

}  // namespace

int main(int argc, char** argv) {
  unsigned single = argc > 1 ? unsigned(atoi(argv[1])) : 20000, grouped = argc > 2 ? unsigned(atoi(argv[2])) : 2000;
  if (!rmtest::kEntered) {
    fprintf(stderr, "needs root for a private mount namespace\n");
    return 0;
  }
  rmtest::ClassSpec a = rmtest::classSpec(2, "Kv.A");
  a.pattrsC = {QZ_INT32};
  rmtest::freshRM({a});
  cu_assume_utf8_1();
  rm_RMCP_methods_t methods;
  rm_get_default_RMCP_methods(&methods);
  methods.BindRCCP = bindRCCP;  // bind and unbind are a matched pair
  methods.UnbindRCCP = unbindRCCP;
  rm_get_default_RCCP_methods(RM_OBJECT_BASIC, &g_classMethods);
  rm_get_default_RCP_methods(RM_OBJECT_BASIC, &g_rsrcMethods);

  std::string script = "hello 1 0\nexpect 1\nbuild 0\ntarget 1 0 0 0\ncommand 4002 16\nw32 8 1\nw16 14 2\nsend\nexpect 1\n";
  script += group(1) + "stream " + std::to_string(single) + " 1 1\npingpong " + std::to_string(single) + "\n";
  script += group(1) + "stream " + std::to_string(single) + " 1 64\n";
  script += group(64) + "stream " + std::to_string(grouped) + " 64 4\nend\n";
  rmtest::Daemon d;
  if (!d.start(script)) {
    fprintf(stderr, "rmcd did not start\n");
    return 1;
  }
  int handle = 0;
  rm_lib_token_t token = nullptr;
  int rc = rm_init("RMT", 0x50021, &handle, &methods, 0, &token);
  if (rc != 0) {
    fprintf(stderr, "rm_init: 0x%x\n", rc);
    return 1;
  }
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([&] { methods.DispatchRequests(token, RM_DISPATCH_ASSIGN_THREAD); });
  std::string log = d.finish();
  show(log);
  rmtest::quiesceAndTerm(token, methods, threads);
  return 0;
}
