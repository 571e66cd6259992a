package com.vantor.kelvo.mcjava;

import com.vantor.kelvo.util.QzDataType;

/** The definition of a dynamic attribute. */
public final class McQdefDAttrRsp {
  public final McErrNum error;
  public final int id;
  public final String name;
  public final String displayName;
  public final String groupName;
  public final String description;
  public final int properties;
  public final int dataType;
  public final int variableType;
  public final int groupId;
  public final int[] varieties;
  public final QzDataType initValue;
  public final QzDataType minValue;
  public final QzDataType maxValue;
  public final String expression;
  public final String rearmExpression;

  public McQdefDAttrRsp(McErrNum error, int id, String name, String displayName, String groupName, String description, int properties, int dataType, int variableType, int groupId, int[] varieties, QzDataType initValue, QzDataType minValue, QzDataType maxValue, String expression, String rearmExpression) {
    this.error = error;
    this.id = id;
    this.name = name;
    this.displayName = displayName;
    this.groupName = groupName;
    this.description = description;
    this.properties = properties;
    this.dataType = dataType;
    this.variableType = variableType;
    this.groupId = groupId;
    this.varieties = varieties;
    this.initValue = initValue;
    this.minValue = minValue;
    this.maxValue = maxValue;
    this.expression = expression;
    this.rearmExpression = rearmExpression;
  }
}
