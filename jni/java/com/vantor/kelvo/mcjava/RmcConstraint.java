package com.vantor.kelvo.mcjava;

import com.vantor.kelvo.util.QzRsrcHandle;

/** A constraint between resources. */
public final class RmcConstraint {
  public final int type;
  public final QzRsrcHandle source;
  public final int options;
  public final QzRsrcHandle target;
  public final int priority;
  public final int memberCount;
  public final QzRsrcHandle[] members;

  public RmcConstraint(int type, QzRsrcHandle source, int options, QzRsrcHandle target, int priority, int memberCount, QzRsrcHandle[] members) {
    this.type = type;
    this.source = source;
    this.options = options;
    this.target = target;
    this.priority = priority;
    this.memberCount = memberCount;
    this.members = members;
  }
}
