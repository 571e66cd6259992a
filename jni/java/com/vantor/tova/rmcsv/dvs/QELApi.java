package com.vantor.tova.rmcsv.dvs;

/** The codec's function table and the events its process queues. */
public final class QELApi {
  static {
    System.loadLibrary("tovajava");
  }

  private QELApi() {}

  /** Takes the table from its system property; call once before the other natives. */
  public static void init() {
    JNIsetFunctionTablePtr(System.getProperty("com.vantor.tova.qelapi.ptr"));
  }

  public static native void JNIsetFunctionTablePtr(String tableAddress);

  public static native String JNIgetEvent();
}
