// RMACSessionV1 and RMACCommandGroupV1: the parts the callbacks and
// requests rely on (the client API handle, and a group's processing of its
// requests' responses). Opening, dispatching and submitting are added with
// the sessions and command groups.
#ifndef QZ_RMAC_SESSION_H
#define QZ_RMAC_SESSION_H

#include <cstdint>

#include "RMACMessages.h"
#include "qz_mc_rmac.h"

typedef int32_t SessionCommandGroup_t;

class QZ_RMAC_EXPORT RMACSessionV1 {
 public:
  explicit RMACSessionV1(mc_sess_hndl_t theHandle = 0) : itsHandle(theHandle) {}
  virtual ~RMACSessionV1() = default;
  mc_sess_hndl_t getHandle() const { return itsHandle; }

 protected:
  mc_sess_hndl_t itsHandle;
};

class QZ_RMAC_EXPORT RMACCommandGroupV1 {
 public:
  explicit RMACCommandGroupV1(mc_cmdgrp_hndl_t theHandle = 0) : itsHandle(theHandle) {}
  virtual ~RMACCommandGroupV1() = default;
  mc_cmdgrp_hndl_t getHandle() const { return itsHandle; }
  // Runs processResponse of every request of the group once it was sent.
  virtual int processResponse() { return 0; }

 protected:
  mc_cmdgrp_hndl_t itsHandle;
};

#endif
