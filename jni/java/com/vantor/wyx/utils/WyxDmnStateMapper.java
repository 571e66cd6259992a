package com.vantor.wyx.utils;

/** Automation states to common states: pairs of (hexadecimal number, name). */
public final class WyxDmnStateMapper {
  static {
    System.loadLibrary("tovajava");
  }

  public native String[] nativeGetCommonObservedOperationalStates(int observed, int desired, int automation,
                                                                  int compound, int controllable, long unused);

  public native String[] nativeGetCommonCompoundState(int operational, long unused);

  public native String[] nativeGetCommonDesiredState(int desired, int controllable, long unused);
}
