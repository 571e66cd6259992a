package com.vantor.kelvo.util;

import java.util.Arrays;

public final class QzFloat64Array extends QzDataType {
  private final double[] values;

  public QzFloat64Array(double[] values) {
    this.values = values.clone();
  }

  public double[] getData() {
    return values.clone();
  }

  public double[] getJniData() {
    return values.clone();
  }

  @Override
  public int getType() {
    return 18;
  }

  @Override
  public String toString() {
    return Arrays.toString(values);
  }
}
