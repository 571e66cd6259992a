package com.vantor.kelvo.mcjava;

/** The definition of an action. */
public final class McAction {
  public final int id;
  public final String name;
  public final String displayName;
  public final String description;
  public final String confirmPrompt;
  public final int properties;
  public final int[] varieties;
  public final int timeout;
  public final int permissions;

  public McAction(int id, String name, String displayName, String description, String confirmPrompt, int properties, int[] varieties, int timeout, int permissions) {
    this.id = id;
    this.name = name;
    this.displayName = displayName;
    this.description = description;
    this.confirmPrompt = confirmPrompt;
    this.properties = properties;
    this.varieties = varieties;
    this.timeout = timeout;
    this.permissions = permissions;
  }
}
