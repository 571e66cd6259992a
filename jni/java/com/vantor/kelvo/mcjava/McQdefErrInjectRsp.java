package com.vantor.kelvo.mcjava;

/** The errors a class can have injected. */
public final class McQdefErrInjectRsp {
  public final McErrNum error;
  public final McErrorInjection[] errors;
  public final short errorCount;

  public McQdefErrInjectRsp(McErrNum error, McErrorInjection[] errors, short errorCount) {
    this.error = error;
    this.errors = errors;
    this.errorCount = errorCount;
  }
}
