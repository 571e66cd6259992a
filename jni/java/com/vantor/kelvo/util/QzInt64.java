package com.vantor.kelvo.util;

public final class QzInt64 extends QzDataType {
  private final long value;

  public QzInt64(long value) {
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
    return 4;
  }

  @Override
  public String toString() {
    return String.valueOf(value);
  }
}
