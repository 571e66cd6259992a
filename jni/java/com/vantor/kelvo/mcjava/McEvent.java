package com.vantor.kelvo.mcjava;

import com.vantor.kelvo.util.QzRsrcHandle;

public final class McEvent {
  public final McErrNum error;
  public final int flags;
  public final int regId;
  public final long timestamp;
  public final QzRsrcHandle handle;
  public final McAttribute[] attributes;
  public final int attributeCount;
  public final String nodeName;

  public McEvent(McErrNum error, int flags, int regId, long timestamp, QzRsrcHandle handle, McAttribute[] attributes,
                 int attributeCount, String nodeName) {
    this.error = error;
    this.flags = flags;
    this.regId = regId;
    this.timestamp = timestamp;
    this.handle = handle;
    this.attributes = attributes;
    this.attributeCount = attributeCount;
    this.nodeName = nodeName;
  }
}
