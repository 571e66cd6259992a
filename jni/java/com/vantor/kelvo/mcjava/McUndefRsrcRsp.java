package com.vantor.kelvo.mcjava;

import com.vantor.kelvo.util.QzRsrcHandle;

/** A resource undefined. */
public final class McUndefRsrcRsp {
  public final McErrNum error;
  public final String className;
  public final QzRsrcHandle handle;

  public McUndefRsrcRsp(McErrNum error, String className, QzRsrcHandle handle) {
    this.error = error;
    this.className = className;
    this.handle = handle;
  }
}
