package com.vantor.kelvo.mcjava;

/** The response a dependency query's array holds. */
public final class McQdefRsrcDepsRsp extends McQdefDepsRsp {
  public McQdefRsrcDepsRsp(McErrNum error, short[] classIds, short classCount) {
    super(error, classIds, classCount);
  }
}
