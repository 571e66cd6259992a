package com.vantor.kelvo.mcjava;

import com.vantor.kelvo.util.QzStructuredData;

/** The result of a class action on one node. */
public final class McClassActionRsp {
  public final McErrNum error;
  public final String className;
  public final String actionName;
  public final QzStructuredData[] results;
  public final String nodeName;

  public McClassActionRsp(McErrNum error, String className, String actionName, QzStructuredData[] results, String nodeName) {
    this.error = error;
    this.className = className;
    this.actionName = actionName;
    this.results = results;
    this.nodeName = nodeName;
  }
}
