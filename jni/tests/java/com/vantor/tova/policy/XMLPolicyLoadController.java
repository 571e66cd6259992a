package com.vantor.tova.policy;

import com.vantor.kelvo.mcjava.McApi;
import com.vantor.kelvo.util.QzContactPoint;
import com.vantor.kelvo.util.UtilApi;
import com.vantor.tova.rmcsv.dvs.QELApi;

/**
 * The launcher's test main class: main returns normally, main_int checks
 * what the launcher handed over and answers 40 plus the argument count, or
 * the number of the first failed check; "throw" as an argument throws.
 */
public final class XMLPolicyLoadController {
  private XMLPolicyLoadController() {}

  public static void main(String[] args) {
    if (args.length != 0) throw new IllegalStateException("main with arguments");
  }

  static boolean address(String property) {
    String v = System.getProperty(property);
    return v != null && Long.parseLong(v) != 0;
  }

  public static int main_int(String[] args) throws Exception {
    for (String a : args) if (a.equals("throw")) throw new IllegalStateException("asked to throw");
    if (args.length == 0 || !args[0].equals("Interix")) return 2;
    if (!address("com.vantor.kelvo.cuapi.ptr") || !address("com.vantor.kelvo.mcapi.ptr")
        || !address("com.vantor.tova.qelapi.ptr")) return 3;
    if (!"tovapolicy.vemo.properties".equals(System.getProperty("vemo.propertyFileName"))) return 4;
    if (!"true".equals(System.getProperty("com.vantor.tova.ispublisher"))) return 5;
    // The bridges reach the launcher's tables.
    QELApi.init();
    if (QELApi.JNIgetEvent() != null) return 6;
    UtilApi.init();
    if (UtilApi.JNIRsrcIdToString(new int[] {0, 0, 0, 1}).length() != 22) return 7;
    McApi.init();
    long session = McApi.JNIstartSession(new QzContactPoint[] {new QzContactPoint(1)}, 0);
    if (session == 0) return 8;
    McApi.JNIendSession(session);
    return 40 + args.length;
  }
}
