package com.vantor.kelvo.mcjava;

public final class McClassEvent {
  public final McErrNum error;
  public final int flags;
  public final int regId;
  public final long timestamp;
  public final String className;
  public final String nodeName;
  public final McAttribute[] attributes;
  public final int attributeCount;

  public McClassEvent(McErrNum error, int flags, int regId, long timestamp, String className, String nodeName,
                      McAttribute[] attributes, int attributeCount) {
    this.error = error;
    this.flags = flags;
    this.regId = regId;
    this.timestamp = timestamp;
    this.className = className;
    this.nodeName = nodeName;
    this.attributes = attributes;
    this.attributeCount = attributeCount;
  }
}
