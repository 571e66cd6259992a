package com.vantor.kelvo.util;

public final class QzPointer {
  public final long address;

  public QzPointer(long address) {
    this.address = address;
  }
}
