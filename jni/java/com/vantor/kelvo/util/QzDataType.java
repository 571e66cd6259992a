package com.vantor.kelvo.util;

/** A typed value of the cluster; getType() is its data type code. */
public abstract class QzDataType {
  public abstract int getType();
}
