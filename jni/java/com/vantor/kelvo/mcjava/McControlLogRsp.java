package com.vantor.kelvo.mcjava;

import com.vantor.kelvo.util.QzRsrcHandle;

/** The control log of a resource. */
public final class McControlLogRsp {
  public final McErrNum error;
  public final QzRsrcHandle handle;
  public final McControlLogEntry[] entries;

  public McControlLogRsp(McErrNum error, QzRsrcHandle handle, McControlLogEntry[] entries) {
    this.error = error;
    this.handle = handle;
    this.entries = entries;
  }
}
