package com.vantor.kelvo.mcjava;

/** Class attributes of a class on one node. */
public final class McClassQueryRsp {
  public final McErrNum error;
  public final String className;
  public final String nodeName;
  public final McAttribute[] attributes;

  public McClassQueryRsp(McErrNum error, String className, String nodeName, McAttribute[] attributes) {
    this.error = error;
    this.className = className;
    this.nodeName = nodeName;
    this.attributes = attributes;
  }
}
