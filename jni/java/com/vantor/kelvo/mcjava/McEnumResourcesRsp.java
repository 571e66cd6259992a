package com.vantor.kelvo.mcjava;

import com.vantor.kelvo.util.QzRsrcHandle;

public final class McEnumResourcesRsp {
  public final McErrNum error;
  public final String className;
  public final QzRsrcHandle[] handles;

  public McEnumResourcesRsp(McErrNum error, String className, QzRsrcHandle[] handles) {
    this.error = error;
    this.className = className;
    this.handles = handles;
  }
}
