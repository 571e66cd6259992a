package com.vantor.kelvo.util;

/** The cluster utilities: locale, errors, resource handles and identifiers. */
public final class UtilApi {
  static {
    System.loadLibrary("utiljava");
  }

  private UtilApi() {}

  /** Takes the table from its system property; call once before the other natives. */
  public static void init() {
    JNIsetFunctionTablePtr(System.getProperty("com.vantor.kelvo.cuapi.ptr"));
  }

  public static native void JNIsetFunctionTablePtr(String tableAddress);
  public static native String JNIsetLocale(String locale);
  public static native CuErrorData JNIgetErrorData(long unused);
  public static native void JNIfreeErrorData(long error);
  public static native boolean JNIcuRsrcsAreSame(int[] a, int[] b);
  public static native int[] JNIcuGetRsrcIdExt(int[] handle);
  public static native int JNIGetRsrcClassId(int[] handle);
  public static native String JNIRsrcIdToString(int[] id);
  public static native int[] JNIRsrcIdFromString(String text);
  public static native void JNIFreeCPointer(long address);
  public static native void JNIcleanup();
}
