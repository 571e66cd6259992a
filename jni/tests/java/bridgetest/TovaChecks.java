package bridgetest;

import com.vantor.tova.rmcsv.dvs.QELApi;
import com.vantor.tova.rmcsv.dvs.WyxDmnDVSWrapper;
import com.vantor.tova.rmcsv.dvs.WyxDmnEncoder;
import com.vantor.wyx.utils.WyxDmnStateMapper;
import java.util.Arrays;

/** The Java side of the automation adapter bridge's tests. */
public final class TovaChecks {
  private TovaChecks() {}

  static String expect(boolean ok, String what) {
    return ok ? null : what;
  }

  public static String setup() {
    QELApi.init();
    return null;
  }

  static String firstFailure(String... results) {
    for (String r : results) if (r != null) return r;
    return null;
  }

  /** A response vector: table 7 (2 rows, repeats on row 0) and table 0x80000001. */
  public static String response(byte[] vector) {
    try (WyxDmnDVSWrapper w = new WyxDmnDVSWrapper(vector)) {
      return firstFailure(
          expect(w.handle() != 0, "no session"),
          expect(w.numberOfTables() == 2, "tables " + w.numberOfTables()),
          expect(w.tableId(0) == 7, "id 0"),
          expect(w.tableId(1) == 0x80000001L, "id 1 " + w.tableId(1)),
          expect(w.tableId(2) == -1, "id at the table count"),
          expect(w.tableId(-1) == -1, "id below 0"),
          expect(w.entries(7) == 2, "entries 7"),
          expect(w.entries(99) == 0, "entries of no table"),
          expect(w.variableRows(7, 0) == 2, "repeats row 0"),
          expect(w.variableRows(7, 1) == 0, "repeats row 1"),
          expect(w.variableRows(7, 2) == 0, "repeats past the rows"),
          expect("res1".equals(w.fixedRow(7, 0)), "first fixed column " + w.fixedRow(7, 0)),
          expect("res2".equals(w.fixedRow(7, 1)), "first fixed column row 1"),
          expect(w.fixedRow(7, 2) == null, "fixed column past the rows"),
          expect(w.fixedRow(0x80000001L, 0) == null, "integer first column"),
          expect(Arrays.equals(w.fixedRowArray(7, 0), new String[] {"res1", "ff"}),
                 "fixed row " + Arrays.toString(w.fixedRowArray(7, 0))),
          expect(w.fixedRowArray(7, 5).length == 0, "fixed row past the rows"),
          expect(w.fixedRowArray(12, 0).length == 0, "fixed row of no table"),
          expect(Arrays.equals(w.variableRow(7, 0, 0), new String[] {"a", "1"}), "repeat 0"),
          expect(Arrays.equals(w.variableRow(7, 0, 1), new String[] {"b", "2"}),
                 "repeat 1 " + Arrays.toString(w.variableRow(7, 0, 1))),
          expect(w.variableRow(7, 0, 2).length == 0, "repeat past the last"),
          expect(w.variableRow(7, 1, 0).length == 0, "repeat of a row without"),
          expect(w.eventRow(0).length == 0, "event row without an events table"),
          expect(w.eventStr(0, 3) == null, "event text without an events table"));
    }
  }

  /** An events vector of two events; the held row is reused for the same entry. */
  public static String events(byte[] vector) {
    try (WyxDmnDVSWrapper w = new WyxDmnDVSWrapper(vector)) {
      String[][] row = w.eventRow(0);
      boolean domain = false;
      for (String[] col : row) domain |= Arrays.equals(col, new String[] {"pub.DomainName", "cluster1", "0"});
      boolean family = false;
      for (String[] col : row) family |= Arrays.equals(col, new String[] {"cols.EventFamily", "", "1"});
      return firstFailure(
          expect(row.length == 4, "used columns " + Arrays.deepToString(row)),
          expect(domain, "cluster name triple"),
          expect(family, "family triple"),
          expect("cluster1".equals(w.eventStr(0, 3)), "text of column 3"),
          expect("res1".equals(w.eventStr(0, 7)), "message " + w.eventStr(0, 7)),
          expect(w.eventInt(0, 0) == 1, "family"),
          expect(w.eventInt(0, 1) == 0x2a, "type"),
          expect(w.eventInt(1, 0) == 8, "family of event 1"),
          expect(w.eventStr(1, 40) == null, "unset column"),
          expect(w.eventRow(5).length == 0, "past the last event"));
    }
  }

  /** Two reads of one entry, for the caller to count the decodings. */
  public static String sameEntryTwice(byte[] vector) {
    try (WyxDmnDVSWrapper w = new WyxDmnDVSWrapper(vector)) {
      String a = w.eventStr(1, 3);
      String b = w.eventStr(1, 3);
      return expect("cluster1".equals(a) && a.equals(b), "two reads " + a + " " + b);
    }
  }

  public static String undecodable(byte[] vector) {
    try (WyxDmnDVSWrapper w = new WyxDmnDVSWrapper(vector)) {
      return firstFailure(
          expect(w.numberOfTables() == -1, "tables of garbage"),
          expect(w.tableId(0) == -1, "id of garbage"),
          expect(w.entries(7) == 0, "entries of garbage"),
          expect(w.fixedRow(7, 0) == null, "fixed column of garbage"),
          expect(w.fixedRowArray(7, 0).length == 0, "fixed row of garbage"),
          expect(w.variableRow(7, 0, 0).length == 0, "repeat of garbage"),
          expect(w.eventRow(0).length == 0, "event row of garbage"));
    }
  }

  /** Encodes good text and checks that bad text throws with the bridge's message. */
  public static String encoding() {
    WyxDmnEncoder e = new WyxDmnEncoder();
    byte[] v;
    try {
      v = e.encode("workitem w1 AddByName 1 'res1' Evaluate; END");
    } catch (Exception x) {
      return "good text threw " + x;
    }
    if (v == null || v.length < 88) return "short vector";
    if (!(v[0] == 0x78 && v[1] == 0x56 && v[2] == 0x34 && v[3] == 0x12)) return "no byte-order mark";
    if (!new String(v, 20, 8, java.nio.charset.StandardCharsets.US_ASCII).equals("QELDVECT")) return "no eyecatcher";
    for (String bad : new String[] {"NoSuchThing END", "", "AddByName 2 'x' END"}) {
      try {
        e.encode(bad);
        return "no exception for '" + bad + "'";
      } catch (Exception x) {
        if (!"Native encode buffer method returned empty or invalid size buffer.".equals(x.getMessage()))
          return "message " + x.getMessage();
      }
    }
    return null;
  }

  static String join(String[] a) {
    return String.join(",", Arrays.stream(a).map(String::valueOf).toArray(String[]::new));
  }

  /** The mapper's answers, joined: observed/operational; compound; desired; an unmapped state. */
  public static String states(int o, int d, int a, int c, int ctl, int operational, int desired, int controllable) {
    WyxDmnStateMapper m = new WyxDmnStateMapper();
    return join(m.nativeGetCommonObservedOperationalStates(o, d, a, c, ctl, 0L)) + ";"
        + join(m.nativeGetCommonCompoundState(operational, 0L)) + ";"
        + join(m.nativeGetCommonDesiredState(desired, controllable, 0L)) + ";"
        + join(m.nativeGetCommonDesiredState(0x7777, 0x7777, 0L));
  }

  /** Queued events, and the setter: null keeps the table, "0" takes it away, a new text replaces it. */
  public static String queuedEvents() {
    String tableText = System.getProperty("com.vantor.tova.qelapi.ptr");
    String first = QELApi.JNIgetEvent();
    QELApi.JNIsetFunctionTablePtr(null);
    String second = QELApi.JNIgetEvent();
    QELApi.JNIsetFunctionTablePtr("0");
    String none = QELApi.JNIgetEvent();
    QELApi.JNIsetFunctionTablePtr("not a number");
    String stillNone = QELApi.JNIgetEvent();
    QELApi.JNIsetFunctionTablePtr(tableText);
    String back = QELApi.JNIgetEvent();
    String drained = QELApi.JNIgetEvent();
    return firstFailure(
        expect("event-1".equals(first), "first event " + first),
        expect("event-2".equals(second), "null kept the table: " + second),
        expect(none == null && stillNone == null, "no table"),
        expect("event-3".equals(back), "table set again " + back),
        expect(drained == null, "queue drained"));
  }
}
