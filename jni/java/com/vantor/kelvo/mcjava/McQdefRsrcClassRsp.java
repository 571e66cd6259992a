package com.vantor.kelvo.mcjava;

/** The definition of a resource class. */
public final class McQdefRsrcClassRsp {
  public final McErrNum error;
  public final int classId;
  public final String className;
  public final short version;
  public final String displayName;
  public final String description;
  public final String locator;
  public final int classProperties;
  public final int displayProperties;
  public final int persistentCount;
  public final int dynamicCount;
  public final int actionCount;
  public final int errorInjectCount;
  public final int managerCount;
  public final McRsrcMgr[] managers;

  public McQdefRsrcClassRsp(McErrNum error, int classId, String className, short version, String displayName, String description, String locator, int classProperties, int displayProperties, int persistentCount, int dynamicCount, int actionCount, int errorInjectCount, int managerCount, McRsrcMgr[] managers) {
    this.error = error;
    this.classId = classId;
    this.className = className;
    this.version = version;
    this.displayName = displayName;
    this.description = description;
    this.locator = locator;
    this.classProperties = classProperties;
    this.displayProperties = displayProperties;
    this.persistentCount = persistentCount;
    this.dynamicCount = dynamicCount;
    this.actionCount = actionCount;
    this.errorInjectCount = errorInjectCount;
    this.managerCount = managerCount;
    this.managers = managers;
  }
}
