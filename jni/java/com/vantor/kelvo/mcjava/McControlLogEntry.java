package com.vantor.kelvo.mcjava;

/** An entry of a resource's control log. */
public final class McControlLogEntry {
  public final McErrNum error;
  public final int operation;
  public final long time;

  public McControlLogEntry(McErrNum error, int operation, long time) {
    this.error = error;
    this.operation = operation;
    this.time = time;
  }
}
