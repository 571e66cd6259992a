package com.vantor.kelvo.mcjava;

import com.vantor.kelvo.util.QzDataType;

/** The definition of a persistent attribute. */
public final class McQdefPAttrRsp {
  public final McErrNum error;
  public final int id;
  public final String name;
  public final String displayName;
  public final String groupName;
  public final String description;
  public final int properties;
  public final int dataType;
  public final int groupId;
  public final QzDataType defaultValue;
  public final int[] varieties;

  public McQdefPAttrRsp(McErrNum error, int id, String name, String displayName, String groupName, String description, int properties, int dataType, int groupId, QzDataType defaultValue, int[] varieties) {
    this.error = error;
    this.id = id;
    this.name = name;
    this.displayName = displayName;
    this.groupName = groupName;
    this.description = description;
    this.properties = properties;
    this.dataType = dataType;
    this.groupId = groupId;
    this.defaultValue = defaultValue;
    this.varieties = varieties;
  }
}
