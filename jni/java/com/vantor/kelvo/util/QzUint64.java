package com.vantor.kelvo.util;

public final class QzUint64 extends QzDataType {
  private final long value;

  public QzUint64(long value) {
    this.value = value;
  }

  public long getData() {
    return value;
  }

  public long getJniData() {
    return value;
  }

  @Override
  public int getType() {
    return 5;
  }

  @Override
  public String toString() {
    return String.valueOf(value);
  }
}
