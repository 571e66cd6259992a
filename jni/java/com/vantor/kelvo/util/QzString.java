package com.vantor.kelvo.util;

public final class QzString extends QzDataType {
  private final String value;

  public QzString(String value) {
    this.value = value;
  }

  public String getData() {
    return value;
  }

  public String getJniData() {
    return value;
  }

  @Override
  public int getType() {
    return 8;
  }

  @Override
  public String toString() {
    return String.valueOf(value);
  }
}
