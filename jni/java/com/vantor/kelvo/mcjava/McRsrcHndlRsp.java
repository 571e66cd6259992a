package com.vantor.kelvo.mcjava;

import com.vantor.kelvo.util.QzRsrcHandle;

public final class McRsrcHndlRsp {
  public final McErrNum error;
  public final QzRsrcHandle handle;

  public McRsrcHndlRsp(McErrNum error, QzRsrcHandle handle) {
    this.error = error;
    this.handle = handle;
  }
}
