package com.vantor.kelvo.util;

public final class QzNone extends QzDataType {
  public QzNone() {}

  @Override
  public int getType() {
    return 1;
  }
}
