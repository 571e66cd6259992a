package com.vantor.kelvo.mcjava;

public final class McClassNameRsp {
  public final McErrNum error;
  public final String className;

  public McClassNameRsp(McErrNum error, String className) {
    this.error = error;
    this.className = className;
  }
}
