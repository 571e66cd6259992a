package com.vantor.kelvo.util;

public final class QzFloat32 extends QzDataType {
  private final float value;

  public QzFloat32(float value) {
    this.value = value;
  }

  public float getData() {
    return value;
  }

  public float getJniData() {
    return value;
  }

  @Override
  public int getType() {
    return 6;
  }

  @Override
  public String toString() {
    return String.valueOf(value);
  }
}
