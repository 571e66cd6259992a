package com.vantor.kelvo.mcjava;

/** The definition of an error that can be injected. */
public final class McErrorInjection {
  public final int id;
  public final String name;
  public final String displayName;
  public final String description;
  public final int properties;
  public final int[] varieties;
  public final int permissions;

  public McErrorInjection(int id, String name, String displayName, String description, int properties, int[] varieties, int permissions) {
    this.id = id;
    this.name = name;
    this.displayName = displayName;
    this.description = description;
    this.properties = properties;
    this.varieties = varieties;
    this.permissions = permissions;
  }
}
