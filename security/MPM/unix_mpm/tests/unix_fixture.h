// A connected pair of UNIX-domain sockets in a temporary directory, each
// bound to a path, and service tokens of the module for both ends.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "mpm_entry.h"
#include "unix_map.h"
#include "unix_tokens.h"

extern "C" {
int mpm_start(uint32_t*, uint32_t, mpm_token_t*);
int mpm_end(uint32_t*, uint32_t, mpm_token_t);
int mpm_login_as_service(uint32_t*, const char*, mpm_token_t);
int mpm_set_ctx_attribute(uint32_t*, mpm_token_t, int32_t, void*, mpm_token_t*);
int mpm_start_sec_context(uint32_t*, mpm_token_t, const char*, const char*, uint32_t, mpm_token_t*, sec_buffer_t);
int mpm_receive_sec_context(uint32_t*, mpm_token_t, sec_buffer_t, mpm_token_t*, sec_buffer_t, uint32_t*);
int mpm_complete_sec_context(uint32_t*, sec_buffer_t, mpm_token_t, sec_buffer_t);
int mpm_end_context(uint32_t*, mpm_token_t);
int mpm_get_ctx_flags(uint32_t*, mpm_token_t, uint32_t*);
int mpm_release_buffer(uint32_t*, sec_buffer_t);
int mpm_prepare_data(uint32_t*, mpm_token_t, uint32_t, sec_buffer_t, sec_buffer_t);
int mpm_process_data(uint32_t*, mpm_token_t, sec_buffer_t, sec_buffer_t);
int mpm_sign_data_v(uint32_t*, mpm_token_t, int32_t, struct iovec*, sec_buffer_t);
int mpm_verify_data_v(uint32_t*, mpm_token_t, sec_buffer_t, int32_t, struct iovec*);
int mpm_get_client_id(uint32_t*, mpm_token_t, int32_t*, void*);
int mpm_get_client_name(uint32_t*, mpm_token_t, int32_t*, char*);
int mpm_create_id_context(uint32_t*, uint32_t, void*, mpm_token_t*);
int mpm_user_valid(uint32_t*, mpm_token_t, const char*);
int mpm_get_mapped_name(uint32_t*, mpm_token_t, int32_t*, char*);
int mpm_login_as_user(uint32_t*, sec_buffer_t, void*, uint32_t, mpm_token_t);
int mpm_login_as_client(uint32_t*, void*, mpm_token_t);
}

inline int bindUnix(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_un a;
  memset(&a, 0, sizeof a);
  a.sun_family = AF_UNIX;
  strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
  if (bind(fd, reinterpret_cast<struct sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

inline int connectUnix(int fd, const std::string& path) {
  struct sockaddr_un a;
  memset(&a, 0, sizeof a);
  a.sun_family = AF_UNIX;
  strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
  return connect(fd, reinterpret_cast<struct sockaddr*>(&a), sizeof a);
}

class UdsPair : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/unixctxXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    chmod(dir_.c_str(), 0755);
    mapPath_ = dir_ + "/unix.map";
    std::ofstream(mapPath_) << "SERVICE:ctrl:cas_ctrl\n";
    unixmpm::mapSetPaths(mapPath_.c_str(), mapPath_.c_str());
    ASSERT_EQ(unixmpm::mapCreate(), 0);
    unixmpm::mapClear(unixmpm::mapConfig());
    ASSERT_EQ(mpm__get_config(), 0);
    srvPath_ = dir_ + "/srv";
    cliPath_ = dir_ + "/cli";
    listener_ = bindUnix(srvPath_);
    ASSERT_GE(listener_, 0);
    ASSERT_EQ(listen(listener_, 4), 0);
    ASSERT_EQ(mpm_start(&min_, 0, &clientSvc_), 0);
    ASSERT_EQ(mpm_start(&min_, serverFlags(), &serverSvc_), 0);
    ASSERT_EQ(mpm_login_as_service(&min_, "ctrl", serverSvc_), 0);
  }
  virtual uint32_t serverFlags() const { return 0; }

  // Connects a client bound to cliPath_ and makes both contexts.
  void connectPair() {
    client_ = bindUnix(cliPath_);
    ASSERT_GE(client_, 0);
    ASSERT_EQ(connectUnix(client_, srvPath_), 0);
    accepted_ = accept(listener_, nullptr, nullptr);
    ASSERT_GE(accepted_, 0);
    makeContexts();
  }
  void makeContexts() {
    unixmpm::SockInfo ci{client_, unixmpm::kSockUds, const_cast<char*>(cliPath_.c_str())};
    unixmpm::SockInfo si{accepted_, unixmpm::kSockUds, const_cast<char*>(srvPath_.c_str())};
    ASSERT_EQ(mpm_set_ctx_attribute(&min_, clientSvc_, 1, &ci, &clientCtx_), 0);
    ASSERT_EQ(mpm_set_ctx_attribute(&min_, serverSvc_, 1, &si, &serverCtx_), 0);
  }

  // Establishes both contexts; the client's CCD and the server's reply are
  // released.
  void establish(uint32_t flags) {
    sec_buffer_desc ccd{}, reply{}, out{};
    uint32_t deleg = 7;
    ASSERT_EQ(mpm_start_sec_context(&min_, clientSvc_, "ctrl", "", flags, &clientCtx_, &ccd), 1);
    ASSERT_EQ(mpm_receive_sec_context(&min_, serverSvc_, &ccd, &serverCtx_, &reply, &deleg), 0);
    EXPECT_EQ(deleg, 0u);
    ASSERT_EQ(mpm_complete_sec_context(&min_, &reply, clientCtx_, &out), 0);
    mpm_release_buffer(&min_, &ccd);
    mpm_release_buffer(&min_, &reply);
  }

  void TearDown() override {
    if (clientCtx_ != nullptr) mpm_end_context(&min_, clientCtx_);
    if (serverCtx_ != nullptr) mpm_end_context(&min_, serverCtx_);
    mpm_end(&min_, 0, clientSvc_);
    mpm_end(&min_, 0, serverSvc_);
    for (int fd : {client_, accepted_, listener_})
      if (fd >= 0) close(fd);
    unixmpm::mapClear(unixmpm::mapConfig());
    unixmpm::mapSetPaths("/var/qz/cfg/unix.map", "/usr/sbin/kelvo/cfg/unix.map");
    unlink(cliPath_.c_str());
    unlink(srvPath_.c_str());
    unlink(mapPath_.c_str());
    rmdir(dir_.c_str());
  }

  static std::string hostName() {
    char h[256] = {};
    gethostname(h, sizeof h - 1);
    return h;
  }
  static std::vector<unsigned char> bytes(const sec_buffer_desc& b) {
    return std::vector<unsigned char>(b.value, b.value + b.length);
  }

  uint32_t min_ = 0;
  std::string dir_, mapPath_, srvPath_, cliPath_;
  int listener_ = -1, client_ = -1, accepted_ = -1;
  mpm_token_t clientSvc_ = nullptr, serverSvc_ = nullptr, clientCtx_ = nullptr, serverCtx_ = nullptr;
};
