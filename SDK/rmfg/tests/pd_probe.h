// Plumbing shared by the peer-domain probes of the test bed: the mount
// namespace with a /var/qz of the node's own, this node's identity for the stand-ins, and errors
// as one line of text.
#pragma once

#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mount.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <string>

#include "CException.h"
#include "private_mounts.h"
#include "qz_cu.h"
#include "qz_cu_ext.h"

namespace pd_probe {

// A mount namespace of the process's own whose /var/qz is dir/qz. Call before
// any thread starts: the namespace belongs to this thread and those it starts.
inline bool privateVar(const std::string& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (!qel::testsupport::enterPrivateMounts()) return false;
  if (!qel::testsupport::shadowEntries("/var", {"qz"}, dir)) return false;
  for (const char* d : {"/var/qz/cfg", "/var/qz/IW/cfg/rmdefs", "/var/qz/IW/registry/local_tree",
                        "/var/qz/PD1/registry/local_tree"})
    std::filesystem::create_directories(d, ec);
  return true;
}

// Node number node of cluster: the node id nodeId, or 0xN000 of the bed's
// node fixture (plain hex digits) when null.
inline void setNode(const char* cluster, int node, const char* nodeId) {
  char id[32];
  snprintf(id, sizeof id, "%x000", node);
  setenv("QZ_CU_NODE_ID", nodeId != nullptr ? nodeId : id, 1);
  cu_cluster_info_t info{};
  snprintf(info.cu_cluster_ID, sizeof info.cu_cluster_ID, "%s", cluster);
  snprintf(info.cu_cluster_name, sizeof info.cu_cluster_name, "%s", cluster);
  info.cu_node_number = uint32_t(node);
  cu_test_set_cluster_info(&info);
}

// The error's text on one line ("|" between its lines).
inline std::string errorLine(const cu_error_t* err) {
  if (err == nullptr) return "(no error)";
  char* text = nullptr;
  std::string s;
  if (cu_get_error_message_1(err, &text) == 0 && text != nullptr) s = text;
  else if (err->cu_msg_default != nullptr) s = err->cu_msg_default;
  free(text);
  while (!s.empty() && s.back() == '\n') s.pop_back();
  std::replace(s.begin(), s.end(), '\n', '|');
  return s;
}

// The exception's error as textOf renders it, or its what().
inline std::string exceptionText(std::exception& e, std::string (*textOf)(const cu_error_t*)) {
  if (auto* ce = dynamic_cast<kelvo_base::CErrorException*>(&e)) {
    cu_error_t* err = ce->getError();
    std::string s = textOf(err);
    if (err != nullptr) cu_rel_error_1(err);
    return s;
  }
  return e.what();
}

}  // namespace pd_probe
