package com.vantor.kelvo.mcjava;

/** An attribute a set request could not set, with its error. */
public final class McErrorAttr {
  public final McErrNum error;
  public final String name;

  public McErrorAttr(McErrNum error, String name) {
    this.error = error;
    this.name = name;
  }
}
