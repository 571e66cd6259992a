package com.vantor.kelvo.util;

/** An array of texts, bytes, resource handles or structured data, built with its element type (8 to 11). */
public final class QzArray extends QzDataType {
  private final int elementType;
  private final QzDataType[] elements;

  public QzArray(int elementType, QzDataType[] elements) {
    this.elementType = elementType;
    this.elements = elements.clone();
  }

  public int getElementType() {
    return elementType;
  }

  public QzDataType[] getData() {
    return elements.clone();
  }

  /** The array's own type: 19 texts, 20 bytes, 21 resource handles, 22 structured data. */
  @Override
  public int getType() {
    return elementType + 11;
  }
}
