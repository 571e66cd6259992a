package com.vantor.kelvo.mcjava;

import com.vantor.kelvo.util.QzRsrcHandle;

/** A resource defined. */
public final class McDefRsrcRsp {
  public final McErrNum error;
  public final String className;
  public final QzRsrcHandle handle;

  public McDefRsrcRsp(McErrNum error, String className, QzRsrcHandle handle) {
    this.error = error;
    this.className = className;
    this.handle = handle;
  }
}
