package com.vantor.kelvo.mcjava;

/** The definition of a structured byte string. */
public final class McQdefSbsRsp {
  public final McErrNum error;
  public final McSbsField[] fields;
  public final int fieldCount;

  public McQdefSbsRsp(McErrNum error, McSbsField[] fields, int fieldCount) {
    this.error = error;
    this.fields = fields;
    this.fieldCount = fieldCount;
  }
}
