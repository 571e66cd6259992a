// Packets the topology daemon stand-in sends unasked (events) or in answer to
// adapter-control requests, in the client's 108-byte-header layout.
#pragma once

#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

#include "hb_client.h"

namespace topsvcs {

// A header of the given kind with the subscription name (cut to 31
// characters) and the notification sequence number; payload bytes follow.
std::vector<char> eventPacket(int32_t kind, const std::string& name, uint32_t seq,
                              const std::vector<char>& payload = {});

// Adapter death, join or new group: (adapter number, incarnation) pairs; for
// a new group also the leader, the group incarnation and the status.
std::vector<char> adapterEvent(int32_t kind, const std::string& name,
                               const std::vector<std::pair<uint32_t, uint32_t>>& members,
                               uint32_t seq = 0, uint32_t leader = 0, uint32_t incarnation = 0,
                               Hb_Group_Status status = Hb_Group_Stable);

// Node death, join or new group: one 32-bit flag a node number from 0, the
// first-failure identifier and, for a new group, the status.
std::vector<char> nodeEvent(int32_t kind, const std::string& name,
                            const std::vector<int32_t>& flags, uint32_t seq = 0,
                            const std::string& qvdr = "",
                            Hb_Group_Status status = Hb_Group_Stable);

std::vector<char> qvdrEvent(const std::string& qvdr, uint32_t seq = 0);
std::vector<char> diffInstanceEvent(const std::string& name, const Hb_Diff_Instance_Info& info,
                                    uint32_t seq = 0);
std::vector<char> heartbeatEvent(const std::string& name, const Hb_client_hb_info_t& info,
                                 uint32_t seq = 0);

// A reply of the given kind whose value is the request status, with an
// optional payload.
std::vector<char> statusReply(int32_t kind, int32_t status, const std::vector<char>& payload = {});

}  // namespace topsvcs
