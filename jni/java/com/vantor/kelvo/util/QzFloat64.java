package com.vantor.kelvo.util;

public final class QzFloat64 extends QzDataType {
  private final double value;

  public QzFloat64(double value) {
    this.value = value;
  }

  public double getData() {
    return value;
  }

  public double getJniData() {
    return value;
  }

  @Override
  public int getType() {
    return 7;
  }

  @Override
  public String toString() {
    return String.valueOf(value);
  }
}
