package com.vantor.kelvo.util;

/** One field of a structured byte string: its data type, serial number, length and bytes. */
public final class QzSbsField {
  private final int dataType;
  private final int serialNumber;
  private final int length;
  private final byte[] data;

  public QzSbsField(int dataType, int serialNumber, int length, byte[] data) {
    this.dataType = dataType;
    this.serialNumber = serialNumber;
    this.length = length;
    this.data = data.clone();
  }

  public int getDataType() {
    return dataType;
  }

  public int getSerialNumber() {
    return serialNumber;
  }

  public int getLength() {
    return length;
  }

  public byte[] getData() {
    return data.clone();
  }
}
