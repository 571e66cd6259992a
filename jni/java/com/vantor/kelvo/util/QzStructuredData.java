package com.vantor.kelvo.util;

/** An ordered list of typed values. */
public final class QzStructuredData extends QzDataType {
  private final QzDataType[] elements;

  public QzStructuredData(QzDataType[] elements) {
    this.elements = elements.clone();
  }

  public QzDataType[] getData() {
    return elements.clone();
  }

  @Override
  public int getType() {
    return 11;
  }
}
