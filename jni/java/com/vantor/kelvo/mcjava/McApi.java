package com.vantor.kelvo.mcjava;

import com.vantor.kelvo.util.QzContactPoint;
import com.vantor.kelvo.util.QzRsrcHandle;
import com.vantor.kelvo.util.QzStructuredData;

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
  public static native McRegRsp JNIregEventHandle(long session, int flags, QzRsrcHandle handle, String[] names,
                                                  String expression, String rearm, int options, long token)
      throws Exception;
  public static native McRegRsp JNIregClassEvent(long session, int flags, String className, String[] names,
                                                 String[] names2, String expression, String rearm, int options,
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
  public static native McSetRsp JNIsetHandle(long session, QzRsrcHandle handle, McAttribute[] attributes, long token)
      throws Exception;
  public static native McCArrayHolder JNIsetSelect(long session, String className, String select,
                                                   McAttribute[] attributes, long token) throws Exception;
  public static native McClassQueryRsp[] JNIclassQueryP(long session, String className, String[] names,
                                                        String[] nodes, long token) throws Exception;
  public static native McClassQueryRsp[] JNIclassQueryD(long session, String className, String[] names,
                                                        String[] nodes, long token) throws Exception;
  public static native McClassSetRsp[] JNIclassSet(long session, String className, String[] nodes,
                                                   McAttribute[] attributes, long token) throws Exception;
  public static native McQdefRsrcClassRsp[] JNIqueryDefResourceClass(long session, int options, String className,
                                                                     long token) throws Exception;
  public static native McQdefPAttrRsp[] JNIqueryDefPAttribute(long session, int options, String className,
                                                              int properties, String[] names, long token)
      throws Exception;
  public static native McQdefDAttrRsp[] JNIqueryDefDAttribute(long session, int options, String className,
                                                              int properties, String[] names, long token)
      throws Exception;
  public static native McQdefSbsRsp[] JNIqueryDefSbs(long session, int options, String className, int properties,
                                                     String[] names, long token) throws Exception;
  public static native McQdefSdRsp[] JNIqueryDefSd(long session, int options, String className, int properties,
                                                   String[] names, long token) throws Exception;
  public static native McQdefValidValsRsp[] JNIqueryDefValidValues(long session, int options, String className,
                                                                   int properties, String[] names, long token)
      throws Exception;
  public static native McQdefActionsRsp[] JNIqueryDefActions(long session, int options, String className,
                                                             int properties, String[] names, long token)
      throws Exception;
  public static native McQdefErrInjectRsp[] JNIqueryDefErrInject(long session, int options, String className,
                                                                 long token) throws Exception;
  public static native McQdefDepsRsp[] JNIqueryDefDependencies(long session, String className, long token)
      throws Exception;
  public static native McDefRsrcRsp JNIdefineResource(long session, String className, McAttribute[] attributes,
                                                      QzStructuredData options, long token) throws Exception;
  public static native McUndefRsrcRsp JNIundefineResource(long session, QzRsrcHandle handle,
                                                          QzStructuredData options, long token) throws Exception;
  public static native McIntegrityChkRsp[] JNIdoIntegrityCheck(long session, int mode, int options, String className,
                                                               long token) throws Exception;
  public static native McCArrayHolder JNIinvokeAction(long session, QzRsrcHandle handle, String action,
                                                      QzStructuredData input, long token) throws Exception;
  public static native McCArrayHolder JNIinvokeClassAction(long session, String className, String action,
                                                           String[] nodes, int options, QzStructuredData input,
                                                           long token) throws Exception;
  public static native McActionRsp JNIgetActionRsp(long array, int index);
  public static native McClassActionRsp JNIgetClassActionRsp(long array, int index);
  public static native McConstraintRsp JNIenumConstraints(long session, QzRsrcHandle handle, long token)
      throws Exception;
  public static native McRsrcHndlRsp JNIdefineConstraint(long session, QzRsrcHandle handle, RmcConstraint constraint,
                                                         long token) throws Exception;
  public static native McRsrcHndlRsp JNIundefineConstraint(long session, QzRsrcHandle handle,
                                                           RmcConstraint constraint, long token) throws Exception;
  public static native McRsrcHndlRsp JNIonline(long session, QzRsrcHandle handle, String[] nodes,
                                               QzStructuredData options, long token) throws Exception;
  public static native McRsrcHndlRsp JNIoffline(long session, int flags, QzRsrcHandle handle,
                                                QzStructuredData options, long token) throws Exception;
  public static native McRsrcHndlRsp JNIreset(long session, QzRsrcHandle handle, QzStructuredData options,
                                              long token) throws Exception;
  public static native McRsrcHndlRsp JNIconstraintAdvisory(long session, QzRsrcHandle handle, String advice,
                                                           long token) throws Exception;
  public static native McControlLogRsp JNIgetControlLog(long session, QzRsrcHandle handle, long token)
      throws Exception;
  public static native McRsrcHndlRsp JNIinjectError(long session, QzRsrcHandle handle, String name,
                                                    QzStructuredData options, long token) throws Exception;
  public static native McSetRsp JNIgetSetRsp(long array, int index);
  public static native McEnumResourcesRsp JNIgetEnumResourcesRsp(long array, int index);
  public static native McQueryRsp JNIgetQueryRsp(long array, int index);
  public static native void JNIfreeResponse(long response);
  public static native String JNIformatMessage(String text, QzStructuredData values)
      throws Exception;
  public static native void JNIcleanup(long session);
}
