package com.vantor.kelvo.mcjava;

import com.vantor.kelvo.util.QzRsrcHandle;

public final class McSetRsp {
  public final McErrNum error;
  public final QzRsrcHandle handle;
  public final McErrorAttr[] failed;

  public McSetRsp(McErrNum error, QzRsrcHandle handle, McErrorAttr[] failed) {
    this.error = error;
    this.handle = handle;
    this.failed = failed;
  }
}
