package com.vantor.kelvo.util;

/** Bytes. */
public final class QzBinary extends QzDataType {
  private final byte[] data;

  public QzBinary(byte[] data) {
    this.data = data.clone();
  }

  public byte[] getData() {
    return data.clone();
  }

  @Override
  public int getType() {
    return 9;
  }
}
