package com.vantor.kelvo.mcjava;

/** A resource manager of a class. */
public final class McRsrcMgr {
  public final String name;
  public final int firstKey;
  public final int secondKey;

  public McRsrcMgr(String name, int firstKey, int secondKey) {
    this.name = name;
    this.firstKey = firstKey;
    this.secondKey = secondKey;
  }
}
