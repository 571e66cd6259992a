package com.vantor.kelvo.util;

import java.util.Arrays;

public final class QzInt64Array extends QzDataType {
  private final long[] values;

  public QzInt64Array(long[] values) {
    this.values = values.clone();
  }

  public long[] getData() {
    return values.clone();
  }

  public long[] getJniData() {
    return values.clone();
  }

  @Override
  public int getType() {
    return 15;
  }

  @Override
  public String toString() {
    return Arrays.toString(values);
  }
}
