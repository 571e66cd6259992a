package com.vantor.kelvo.mcjava;

/** Class attributes set on one node. */
public final class McClassSetRsp {
  public final McErrNum error;
  public final String className;
  public final String nodeName;
  public final McErrorAttr[] failed;

  public McClassSetRsp(McErrNum error, String className, String nodeName, McErrorAttr[] failed) {
    this.error = error;
    this.className = className;
    this.nodeName = nodeName;
    this.failed = failed;
  }
}
