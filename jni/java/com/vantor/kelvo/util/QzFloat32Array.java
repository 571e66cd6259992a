package com.vantor.kelvo.util;

import java.util.Arrays;

public final class QzFloat32Array extends QzDataType {
  private final float[] values;

  public QzFloat32Array(float[] values) {
    this.values = values.clone();
  }

  public float[] getData() {
    return values.clone();
  }

  public float[] getJniData() {
    return values.clone();
  }

  @Override
  public int getType() {
    return 17;
  }

  @Override
  public String toString() {
    return Arrays.toString(values);
  }
}
