package com.vantor.kelvo.mcjava;

public final class McRegRsp {
  public final McErrNum error;
  public final long regId;

  public McRegRsp(McErrNum error, long regId) {
    this.error = error;
    this.regId = regId;
  }
}
