// Action: the record of one action that the host daemon requests for a
// resource. The host creates and destroys these records through the
// constructor and destructor that libzandu exports; the engine itself never
// creates one.
//
// The record owns its supporters list and its two texts. It does not own the
// target object or the automation-state array.
#pragma once

#include <stdint.h>

#include <list>
#include <string>

#include "util/qel_export.h"

// The host daemon's object for a resource; the engine only stores pointers.
class ResBase;

// Cluster resource handle: a header word and a four-word resource identifier.
struct qz_resource_handle_t {
  uint32_t header;
  uint32_t id[4];
};
static_assert(sizeof(qz_resource_handle_t) == 20, "cluster handles are 20 bytes");

// Operational states of the cluster's resource monitoring interface.
enum rmc_opstate_t {
  RMC_OPSTATE_UNKNOWN = 0,
  RMC_OPSTATE_ONLINE = 1,
  RMC_OPSTATE_OFFLINE = 2,
  RMC_OPSTATE_FAILED_OFFLINE = 3,
  RMC_OPSTATE_STUCK_ONLINE = 4,
  RMC_OPSTATE_PENDING_ONLINE = 5,
  RMC_OPSTATE_PENDING_OFFLINE = 6,
  RMC_OPSTATE_MIXED = 7,
  RMC_OPSTATE_MASK = 127
};

// Parameter word of the host daemon's work blocks.
typedef union WORK_PARM {
  bool b;
  int i;
  void* vp;
  rmc_opstate_t s;
  uint32_t ms;
  long l;
} workparm_t;

// The action requested.
enum ActType {
  ACT_NONE = 0,
  ACT_SEND_ONLINE = 1,
  ACT_SEND_OFFLINE = 2,
  ACT_SEND_RESET = 3,
  ACT_SEND_PREPARE_MOVE = 4,
  ACT_SEND_CANCEL_MOVE = 5,
  ACT_SEND_COMPLETE_MOVE = 6,
  ACT_UPDATE_AUTOMATION_DETAILS = 7,
  ACT_NODE_JOINED = 8,
  ACT_NODE_LEFT = 9,
  ACT_SEND_CLEANUP = 10,
  ACT_SEND_CLEANUP_RESET = 11
};

class QEL_EXPORT Action {
 public:
  // A record of the action for target: zero handle, zero parameter, no error,
  // reject state RMC_OPSTATE_MASK, no supporters, 7 automation states with no
  // array, empty texts.
  Action(ActType action, ResBase* target);
  // Destroys the texts and the supporters list (not what the list points to);
  // automation_states is left alone.
  ~Action();

  Action(const Action&) = delete;
  Action& operator=(const Action&) = delete;

  ActType requestedAction;
  ResBase* target;
  qz_resource_handle_t targetHndl;
  workparm_t parm;
  uint32_t error;
  rmc_opstate_t reject_state;
  std::list<void*> supporters;
  int32_t automation_state_length;
  int32_t* automation_states;
  std::string actConstituent;
  std::string activeRequest;
};
