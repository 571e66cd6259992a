package com.vantor.kelvo.util;

/** A cluster error as Java sees it: its id, first-failure identifier and message. */
public final class CuErrorData {
  public final int errorId;
  public final String qvdrId;
  public final String message;

  public CuErrorData(int errorId, String qvdrId, String message) {
    this.errorId = errorId;
    this.qvdrId = qvdrId;
    this.message = message;
  }
}
