package com.vantor.kelvo.mcjava;

/** The classes a resource class depends on: the element class of a dependency query's array. */
public class McQdefDepsRsp {
  public final McErrNum error;
  public final short[] classIds;
  public final short classCount;

  public McQdefDepsRsp(McErrNum error, short[] classIds, short classCount) {
    this.error = error;
    this.classIds = classIds;
    this.classCount = classCount;
  }
}
