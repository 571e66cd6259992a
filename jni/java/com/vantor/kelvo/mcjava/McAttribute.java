package com.vantor.kelvo.mcjava;

import com.vantor.kelvo.util.QzDataType;

public final class McAttribute {
  private final String name;
  private final int type;
  private final QzDataType value;

  public McAttribute(String name, int type, QzDataType value) {
    this.name = name;
    this.type = type;
    this.value = value;
  }

  public String getName() {
    return name;
  }

  public int getType() {
    return type;
  }

  public int getId() {
    return 0;
  }

  public QzDataType getValue() {
    return value;
  }
}
