// Test support: two simulated nodes, each with its daemon stand-in, a
// client service token on the first and a logged-in server on the second,
// and the three establishment calls between them.
#pragma once

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "CasdNodes.h"
#include "hba2_int.h"
#include "qz_cas.h"
#include "qz_cu.h"

namespace hba2_test {

constexpr const char* kClientHost = "127.0.0.1";
constexpr const char* kServerHost = "127.0.0.2";

// The value -1 marks a call that was not made, as distinct from 0 for done and 1 for another step
// needed. After a failed start, receive and complete both stay at -1.
struct Result {
  int start = -1, receive = -1, complete = -1;
};

class TwoNodes : public ::testing::Test {
 protected:
  // The daemons are not started here, so a test can still add nodes or change trust before it
  // calls startBoth.
  void SetUp() override {
    mpm_init();
    nodes_.add(kClientHost, 1);
    nodes_.add(kServerHost, 2, 600);
    nodes_.trust(kClientHost, kServerHost);
    nodes_.trust(kServerHost, kClientHost);
    map_ = nodes_.root() + "/hba2.map";
    // The temporary stream closes at the end of the statement, so the rule is on disk before the
    // service login below looks up qzsvc.
    std::ofstream(map_) << "qzsvc root\n";
    hba2_svcmap_test_set_file(map_.c_str());
    uint32_t min = 0;
    ASSERT_EQ(mpm_start(&min, 0, &clientSvc_), 0);
    ASSERT_EQ(mpm_start(&min, 0, &serverSvc_), 0);
    ASSERT_EQ(mpm_login_as_service(&min, "qzsvc", serverSvc_), 0);
  }
  // Contexts keep an unowned pointer to their service token, so they are ended before the service
  // tokens.
  void TearDown() override {
    uint32_t min = 0;
    endContexts();
    mpm_end(&min, 0, clientSvc_);
    mpm_end(&min, 0, serverSvc_);
    hba2_svcmap_test_set_file(nullptr);
    cas_set_socket_path(nullptr);
  }
  void startBoth() {
    ASSERT_TRUE(nodes_.start(kClientHost));
    ASSERT_TRUE(nodes_.start(kServerHost));
  }
  void onClient() { cas_set_socket_path(nodes_[kClientHost].socket.c_str()); }
  void onServer() { cas_set_socket_path(nodes_[kServerHost].socket.c_str()); }
  void endContexts() {
    uint32_t min = 0;
    if (client_ != nullptr) mpm_end_context(&min, client_);
    if (server_ != nullptr) mpm_end_context(&min, server_);
    client_ = server_ = nullptr;
  }

  // Runs start, receive and (when receive asks for it or with mutual
  // authentication) complete. toServer may change the client's buffer.
  template <typename F>
  Result establish(uint32_t flags, F toServer) {
    // The server context is made by mpm_set_ctx_attribute before receive, so tests can inspect
    // server_ even when receive refuses the buffer.
    Result r;
    uint32_t min = 0;
    sec_buffer_desc cbuf{}, sbuf{}, out{};
    onClient();
    r.start = mpm_start_sec_context(&min, clientSvc_, "qzsvc", kServerHost, flags | SEC_F_NO_RESOLVE, &client_, &cbuf);
    if (r.start != 1) return r;
    toServer(&cbuf);
    onServer();
    int dummy = 0;
    EXPECT_EQ(mpm_set_ctx_attribute(&min, serverSvc_, 0, &dummy, &server_), 0);
    uint32_t deleg = 0;
    r.receive = mpm_receive_sec_context(&min, serverSvc_, &cbuf, &server_, &sbuf, &deleg);
    mpm_release_buffer(&min, &cbuf);
    // Both results lead to completion, whatever the flags. The client's daemon is then left
    // selected, so a test that goes on as the server must call onServer first.
    if (r.receive == 0 || r.receive == 1) {
      onClient();
      r.complete = mpm_complete_sec_context(&min, &sbuf, client_, &out);
    }
    mpm_release_buffer(&min, &sbuf);
    mpm_release_buffer(&min, &out);
    return r;
  }
  Result establish(uint32_t flags) {
    return establish(flags, [](sec_buffer_desc*) {});
  }

  casd_test::Nodes nodes_;
  std::string map_;
  mpm_token_t clientSvc_ = nullptr, serverSvc_ = nullptr;
  mpm_token_t client_ = nullptr, server_ = nullptr;
};

// A plain cast with no check of the magic word, unlike hba2::asContext; the handle must be a live
// context.
inline mpm_ctx_token_s* ctx(mpm_token_t h) { return static_cast<mpm_ctx_token_s*>(h); }

}  // namespace hba2_test
