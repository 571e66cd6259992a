package com.vantor.kelvo.mcjava;

public final class McQueryEventRsp {
  public final McErrNum error;
  public final long regId;
  public final int pending;

  public McQueryEventRsp(McErrNum error, long regId, int pending) {
    this.error = error;
    this.regId = regId;
    this.pending = pending;
  }
}
