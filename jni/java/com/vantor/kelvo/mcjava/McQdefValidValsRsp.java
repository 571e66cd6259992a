package com.vantor.kelvo.mcjava;

/** The valid values of an attribute. */
public final class McQdefValidValsRsp {
  public final McErrNum error;
  public final McValidValue[] values;
  public final int valueCount;
  public final int dataType;
  public final int properties;
  public final String attributeName;
  public final int attributeId;

  public McQdefValidValsRsp(McErrNum error, McValidValue[] values, int valueCount, int dataType, int properties, String attributeName, int attributeId) {
    this.error = error;
    this.values = values;
    this.valueCount = valueCount;
    this.dataType = dataType;
    this.properties = properties;
    this.attributeName = attributeName;
    this.attributeId = attributeId;
  }
}
