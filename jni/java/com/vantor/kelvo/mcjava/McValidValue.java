package com.vantor.kelvo.mcjava;

import com.vantor.kelvo.util.QzDataType;

/** A valid value (or range) of an attribute. */
public final class McValidValue {
  public final QzDataType value;
  public final QzDataType upperValue;
  public final String label;
  public final int options;
  public final int dataType;

  public McValidValue(QzDataType value, QzDataType upperValue, String label, int options, int dataType) {
    this.value = value;
    this.upperValue = upperValue;
    this.label = label;
    this.options = options;
    this.dataType = dataType;
  }
}
