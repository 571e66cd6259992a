package com.vantor.kelvo.mcjava;

import com.vantor.kelvo.util.QzContactPoint;
import com.vantor.kelvo.util.QzRsrcHandle;

/** The resource monitoring client API: session first, callback token last. */
public final class McApi {
  static {
    System.loadLibrary("mcjava");
  }

  private McApi() {}

  /** Takes both tables from their system properties. */
  public static void init() {
    JNIsetFunctionTablePtrs(System.getProperty("com.vantor.kelvo.mcapi.ptr"),
                            System.getProperty("com.vantor.kelvo.cuapi.ptr"));
  }

  public static native void JNIsetFunctionTablePtrs(String mcTable, String cuTable);
  public static native void JNIsetDebug();
  public static native void JNIresetDebug();
  public static native long JNIstartSession(QzContactPoint[] contacts, int options) throws Exception;
  public static native void JNIendSession(long session) throws Exception;
  public static native int JNIsessionStatus(long session) throws Exception;
  public static native int JNIgetDescriptor(long session) throws Exception;
  public static native void JNIfreeDescriptor(long session, int fd) throws Exception;
  public static native void JNIdispatch(long session, int flags) throws Exception;
  public static native long JNIstartCommandGroup(long session, int options) throws Exception;
  public static native void JNIcancelCommandGroup(long group) throws Exception;
  public static native void JNIsendCommandGroup(long group, long token) throws Exception;
  public static native void JNIsendCommandGroupWait(long group) throws Exception;
  public static native McRegRsp JNIregEventSelect(long session, int flags, String className, String select,
                                                  String[] names, String expression, String rearm, int options,
                                                  long token) throws Exception;
  public static native McQueryEventRsp JNIqueryEvent(long session, long regId, long token) throws Exception;
  public static native McUnregRsp JNIunregEvent(long session, long regId, long token) throws Exception;
  public static native McCArrayHolder JNIenumResources(long session, String className, String select, long token)
      throws Exception;
  public static native McCArrayHolder JNIqueryPSelect(long session, String className, String select, String[] names,
                                                      long token) throws Exception;
  public static native McCArrayHolder JNIqueryDSelect(long session, String className, String select, String[] names,
                                                      long token) throws Exception;
  public static native McQueryRsp JNIqueryPHandle(long session, QzRsrcHandle handle, String[] names, long token)
      throws Exception;
  public static native McQueryRsp JNIqueryDHandle(long session, QzRsrcHandle handle, String[] names, long token)
      throws Exception;
  public static native McClassNameRsp[] JNIrefreshConfig(long session, String className, long token) throws Exception;
  public static native McRsrcHndlRsp[] JNIvalidateRsrcHandle(long session, QzRsrcHandle[] handles, long token)
      throws Exception;
  public static native McEnumResourcesRsp JNIgetEnumResourcesRsp(long array, int index);
  public static native McQueryRsp JNIgetQueryRsp(long array, int index);
  public static native void JNIfreeResponse(long response);
  public static native void JNIcleanup(long session);
}
