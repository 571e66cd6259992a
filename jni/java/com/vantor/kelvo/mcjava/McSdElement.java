package com.vantor.kelvo.mcjava;

/** The definition of an element of structured data. */
public final class McSdElement {
  public final String name;
  public final String displayName;
  public final String description;
  public final int dataType;
  public final int id;

  public McSdElement(String name, String displayName, String description, int dataType, int id) {
    this.name = name;
    this.displayName = displayName;
    this.description = description;
    this.dataType = dataType;
    this.id = id;
  }
}
