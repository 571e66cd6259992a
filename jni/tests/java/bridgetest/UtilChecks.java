package bridgetest;

import com.vantor.kelvo.util.CuErrorData;
import com.vantor.kelvo.util.UtilApi;
import java.util.Arrays;

/** The Java side of the cluster utilities bridge's tests. */
public final class UtilChecks {
  private UtilChecks() {}

  static String expect(boolean ok, String what) {
    return ok ? null : what;
  }

  static String firstFailure(String... results) {
    for (String r : results) if (r != null) return r;
    return null;
  }

  public static String setup() {
    UtilApi.init();
    return null;
  }

  public static String locale() {
    String now = UtilApi.JNIsetLocale(null);
    String set = UtilApi.JNIsetLocale("C");
    String refused = UtilApi.JNIsetLocale("xx_NO.nothing");
    String after = UtilApi.JNIsetLocale(null);
    String restored = UtilApi.JNIsetLocale(now);
    return firstFailure(
        expect(now != null, "no current locale"),
        expect(now.equals(restored), "restored locale " + restored),
        expect("C".equals(set), "set locale " + set),
        expect(refused == null, "refused locale " + refused),
        expect("C".equals(after), "unchanged locale " + after));
  }

  /** The thread's current error as the caller set it. */
  public static String errorData(int id, String qvdr, String message) {
    CuErrorData d = UtilApi.JNIgetErrorData(0L);
    if (d == null) return "no error data";
    return firstFailure(
        expect(d.errorId == id, "id " + d.errorId),
        expect(qvdr == null ? d.qvdrId == null : qvdr.equals(d.qvdrId), "qvdr " + d.qvdrId),
        expect(message.equals(d.message), "message " + d.message));
  }

  public static String freeError(long error) {
    UtilApi.JNIfreeErrorData(error);
    return null;
  }

  public static String freePointer(long address) {
    UtilApi.JNIFreeCPointer(address);
    UtilApi.JNIcleanup();
    return null;
  }

  public static String handles() {
    int[] a = {0x00030025, 1, 2, 3, 4};
    int[] b = {0x00030025, 1, 2, 3, 4, 99};
    int[] c = {0x00030025, 1, 2, 3, 5};
    int[] shortOne = {0x00030025, 1};
    int[] id = UtilApi.JNIcuGetRsrcIdExt(a);
    String text = UtilApi.JNIRsrcIdToString(new int[] {0x01020304, 0xA0B0C0D0, 7, 0x80000000});
    int[] back = UtilApi.JNIRsrcIdFromString(text);
    return firstFailure(
        expect(UtilApi.JNIcuRsrcsAreSame(a, a.clone()), "equal handles"),
        expect(UtilApi.JNIcuRsrcsAreSame(a, b), "only five words compared"),
        expect(!UtilApi.JNIcuRsrcsAreSame(a, c), "different handles"),
        expect(UtilApi.JNIcuRsrcsAreSame(shortOne, new int[] {0x00030025, 1, 0, 0, 0}), "short array: zero words"),
        expect(UtilApi.JNIGetRsrcClassId(a) == 0x25, "class id"),
        expect(UtilApi.JNIGetRsrcClassId(new int[] {0xFFFF1234, 0, 0, 0, 0}) == 0x1234, "16 bits of class id"),
        expect(Arrays.equals(id, new int[] {1, 2, 3, 4}), "identifier " + Arrays.toString(id)),
        expect(text.length() == 22, "identifier text " + text),
        expect(Arrays.equals(back, new int[] {0x01020304, 0xA0B0C0D0, 7, 0x80000000}), "identifier back"),
        expect(Arrays.equals(UtilApi.JNIRsrcIdFromString("no id"), new int[4]), "bad identifier text"),
        expect(Arrays.equals(UtilApi.JNIRsrcIdFromString(null), new int[4]), "null identifier text"));
  }
}
