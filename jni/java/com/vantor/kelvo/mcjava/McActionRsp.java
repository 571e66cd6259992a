package com.vantor.kelvo.mcjava;

import com.vantor.kelvo.util.QzRsrcHandle;
import com.vantor.kelvo.util.QzStructuredData;

/** The result of an action on a resource. */
public final class McActionRsp {
  public final McErrNum error;
  public final QzRsrcHandle handle;
  public final QzStructuredData[] results;

  public McActionRsp(McErrNum error, QzRsrcHandle handle, QzStructuredData[] results) {
    this.error = error;
    this.handle = handle;
    this.results = results;
  }
}
