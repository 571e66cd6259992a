package com.vantor.kelvo.util;

import java.util.Arrays;

public final class QzUint64Array extends QzDataType {
  private final long[] values;

  public QzUint64Array(long[] values) {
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
    return 16;
  }

  @Override
  public String toString() {
    return Arrays.toString(values);
  }
}
