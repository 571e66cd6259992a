package com.vantor.kelvo.mcjava;

import com.vantor.kelvo.util.QzDataType;

/** The definition of a field of a structured byte string. */
public final class McSbsField {
  public final String name;
  public final String displayName;
  public final String description;
  public final int dataType;
  public final QzDataType defaultValue;
  public final QzDataType maxValue;
  public final byte properties;

  public McSbsField(String name, String displayName, String description, int dataType, QzDataType defaultValue, QzDataType maxValue, byte properties) {
    this.name = name;
    this.displayName = displayName;
    this.description = description;
    this.dataType = dataType;
    this.defaultValue = defaultValue;
    this.maxValue = maxValue;
    this.properties = properties;
  }
}
