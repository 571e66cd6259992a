package com.vantor.kelvo.mcjava;

/** The definition of structured data. */
public final class McQdefSdRsp {
  public final McErrNum error;
  public final McSdElement[] elements;
  public final int elementCount;
  public final int usage;
  public final String attributeName;
  public final int attributeId;

  public McQdefSdRsp(McErrNum error, McSdElement[] elements, int elementCount, int usage, String attributeName, int attributeId) {
    this.error = error;
    this.elements = elements;
    this.elementCount = elementCount;
    this.usage = usage;
    this.attributeName = attributeName;
    this.attributeId = attributeId;
  }
}
