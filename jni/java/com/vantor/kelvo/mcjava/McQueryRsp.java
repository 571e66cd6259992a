package com.vantor.kelvo.mcjava;

import com.vantor.kelvo.util.QzRsrcHandle;

public final class McQueryRsp {
  public final McErrNum error;
  public final QzRsrcHandle handle;
  public final McAttribute[] attributes;

  public McQueryRsp(McErrNum error, QzRsrcHandle handle, McAttribute[] attributes) {
    this.error = error;
    this.handle = handle;
    this.attributes = attributes;
  }
}
