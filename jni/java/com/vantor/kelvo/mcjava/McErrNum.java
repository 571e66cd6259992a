package com.vantor.kelvo.mcjava;

import com.vantor.kelvo.util.CuErrorArg;

/** The error record of a response or event. */
public final class McErrNum {
  public final int errnum;
  public final String qvdrId;
  public final String message;
  public final CuErrorArg[] args;

  public McErrNum(int errnum, String qvdrId, String message, CuErrorArg[] args) {
    this.errnum = errnum;
    this.qvdrId = qvdrId;
    this.message = message;
    this.args = args;
  }
}
