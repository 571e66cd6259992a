package com.vantor.kelvo.mcjava;

/** The definitions of a class's actions. */
public final class McQdefActionsRsp {
  public final McErrNum error;
  public final McAction[] actions;
  public final short actionCount;

  public McQdefActionsRsp(McErrNum error, McAction[] actions, short actionCount) {
    this.error = error;
    this.actions = actions;
    this.actionCount = actionCount;
  }
}
