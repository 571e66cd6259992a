package com.vantor.kelvo.mcjava;

public final class McUnregRsp {
  public final McErrNum error;
  public final long regId;

  public McUnregRsp(McErrNum error, long regId) {
    this.error = error;
    this.regId = regId;
  }
}
