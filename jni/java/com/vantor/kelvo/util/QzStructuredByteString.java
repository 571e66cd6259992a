package com.vantor.kelvo.util;

/** A structured byte string: fields of bytes. */
public final class QzStructuredByteString extends QzDataType {
  private final QzSbsField[] fields;

  public QzStructuredByteString(QzSbsField[] fields) {
    this.fields = fields.clone();
  }

  public QzSbsField[] getFields() {
    return fields.clone();
  }

  public int getArrayLength() {
    return fields.length;
  }

  public int getTotalFieldLength() {
    int n = 0;
    for (QzSbsField f : fields) n += f.getLength();
    return n;
  }

  public int getFieldLength(int i) {
    return fields[i].getLength();
  }

  public int getFieldDataType(int i) {
    return fields[i].getDataType();
  }

  public int getFieldSerialNumber(int i) {
    return fields[i].getSerialNumber();
  }

  public byte[] getData(int i) {
    return fields[i].getData();
  }

  @Override
  public int getType() {
    return 12;
  }
}
