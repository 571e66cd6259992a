package com.vantor.kelvo.util;

import java.util.Arrays;

public final class QzInt32Array extends QzDataType {
  private final int[] values;

  public QzInt32Array(int[] values) {
    this.values = values.clone();
  }

  public int[] getData() {
    return values.clone();
  }

  public int[] getJniData() {
    return values.clone();
  }

  @Override
  public int getType() {
    return 13;
  }

  @Override
  public String toString() {
    return Arrays.toString(values);
  }
}
