package com.vantor.kelvo.util;

public final class QzUint32 extends QzDataType {
  private final int value;

  public QzUint32(int value) {
    this.value = value;
  }

  public int getData() {
    return value;
  }

  public int getJniData() {
    return value;
  }

  @Override
  public int getType() {
    return 3;
  }

  @Override
  public String toString() {
    return String.valueOf(value);
  }
}
