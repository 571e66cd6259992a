package com.vantor.kelvo.mcjava;

/** The integrity check of a class. */
public final class McIntegrityChkRsp {
  public final McErrNum error;
  public final String className;
  public final int checked;
  public final int repaired;

  public McIntegrityChkRsp(McErrNum error, String className, int checked, int repaired) {
    this.error = error;
    this.className = className;
    this.checked = checked;
    this.repaired = repaired;
  }
}
