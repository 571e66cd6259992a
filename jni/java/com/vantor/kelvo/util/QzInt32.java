package com.vantor.kelvo.util;

public final class QzInt32 extends QzDataType {
  private final int value;

  public QzInt32(int value) {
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
    return 2;
  }

  @Override
  public String toString() {
    return String.valueOf(value);
  }
}
