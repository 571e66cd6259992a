package com.vantor.kelvo.mcjava;

import com.vantor.kelvo.util.QzRsrcHandle;

/** The constraints of a resource. */
public final class McConstraintRsp {
  public final McErrNum error;
  public final QzRsrcHandle handle;
  public final RmcConstraint[] constraints;

  public McConstraintRsp(McErrNum error, QzRsrcHandle handle, RmcConstraint[] constraints) {
    this.error = error;
    this.handle = handle;
    this.constraints = constraints;
  }
}
