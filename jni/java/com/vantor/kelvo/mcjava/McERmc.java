package com.vantor.kelvo.mcjava;

/** A failed client call: its return code and the thread's cluster error object. */
public final class McERmc extends Exception {
  private static final long serialVersionUID = 1L;
  public final int rc;
  public final long error;

  public McERmc(int rc, long error) {
    super("client call failed with " + rc);
    this.rc = rc;
    this.error = error;
  }
}
