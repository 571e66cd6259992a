#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "private_mounts.h"
#include "qz_hasvcs.h"

namespace {

// Runs in a child with a private mount namespace whose /opt/qhd and /usr/zvs
// are its own (absent at first); returns the probe answers of each step as digits
// (kron, qvo, kron-or-qvo, zelm), steps separated by blanks.
std::string probesInOwnMounts() {
  int p[2];
  if (pipe(p) != 0) return "pipe";
  pid_t pid = fork();
  if (pid == 0) {
    close(p[0]);
    std::string out;
    auto answer = [&out] {
      out += std::to_string(cu_is_running_on_an_kron_1()) + std::to_string(cu_is_running_on_an_qvo_1()) +
             std::to_string(cu_is_running_on_an_kron_or_qvo_1()) + std::to_string(cu_is_running_on_an_mm_zelm_1()) +
             " ";
    };
    auto touch = [](const char* path) { close(open(path, O_CREAT | O_WRONLY, 0)); };
    using namespace qel::testsupport;
    if (!enterPrivateMounts() || !shadowEntries("/opt", {"qhd"}) || !shadowEntries("/usr", {"zvs"})) _exit(100);
    answer();
    mkdir("/opt/qhd", 0755);
    mkdir("/opt/qhd/bin", 0755);
    touch("/opt/qhd/bin/lsqhd");  // no permission bits at all
    answer();
    mkdir("/usr/zvs", 0755);
    mkdir("/usr/zvs/lqx", 0755);
    mkdir("/usr/zvs/lqx/bin", 0755);
    touch("/usr/zvs/lqx/bin/lsqvo");
    answer();
    unlink("/opt/qhd/bin/lsqhd");
    answer();
    if (write(p[1], out.data(), out.size()) != static_cast<ssize_t>(out.size())) _exit(101);
    _exit(0);
  }
  close(p[1]);
  std::string got;
  char buf[256];
  ssize_t n;
  while ((n = read(p[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
  close(p[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed " + std::to_string(status);
  return got;
}

TEST(HasvcsProbes, ConsoleFilesDecideTheAnswers) {
  // neither; console only; both; manager only (not looked for without the console)
  EXPECT_EQ(probesInOwnMounts(), "0000 0010 0110 0000 ");
  for (unsigned char c : diag_cu_is_running_on_an_mm_zelm) ASSERT_EQ(c, 0);
}

TEST(HasvcsWrappers, ForwardResultsAndArgumentsUnchanged) {
  ifs_info_array_t* a = nullptr;
  ifs_info_array_t* b = nullptr;
  ASSERT_EQ(cu_ifs_getaddrs_1(&a, CU_IFS_IPV4), cu_ifs_getaddrs_2(&b, CU_IFS_IPV4));
  EXPECT_EQ(cu_ifs_compare_1(a, b, 0), 0);
  EXPECT_EQ(cu_ifs_compare_1(a, nullptr, 0), -1);
  cu_ifs_addr_t lo{};
  lo.sin.sin_family = AF_INET;
  lo.sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(cu_ifs_search_by_name_addr_1(a, "lo", &lo), cu_ifs_search_by_name_addr_2(a, "lo", &lo));
  EXPECT_EQ(cu_ifs_search_by_name_addr_1(a, "nosuch", &lo), -1);
  char cur[CU_IFS_NAMELEN] = {};
  EXPECT_EQ(cu_ifs_get_actual_ifname_1("lo", &lo, cur), 0);
  EXPECT_STREQ(cur, "lo");
  EXPECT_EQ(lo.sin.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
  cu_test_fail_ifs(7);
  ifs_info_array_t* c = nullptr;
  EXPECT_EQ(cu_ifs_getaddrs_1(&c, 3), 7);
  EXPECT_EQ(c, nullptr);
  cu_test_fail_ifs(0);
  cu_ifs_free_1(a);
  cu_ifs_free_1(b);
}

}  // namespace
