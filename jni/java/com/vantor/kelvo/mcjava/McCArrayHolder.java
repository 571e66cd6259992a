package com.vantor.kelvo.mcjava;

/** A native response array, read element by element and freed with JNIfreeResponse. */
public final class McCArrayHolder {
  public final long address;
  public final int count;

  public McCArrayHolder(long address, int count) {
    this.address = address;
    this.count = count;
  }
}
