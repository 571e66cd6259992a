package bridgetest;

import com.vantor.kelvo.mcjava.McApi;
import com.vantor.kelvo.mcjava.McCArrayHolder;
import com.vantor.kelvo.mcjava.McCallback;
import com.vantor.kelvo.mcjava.McClassEvent;
import com.vantor.kelvo.mcjava.McClassNameRsp;
import com.vantor.kelvo.mcjava.McActionRsp;
import com.vantor.kelvo.mcjava.McClassActionRsp;
import com.vantor.kelvo.mcjava.McConstraintRsp;
import com.vantor.kelvo.mcjava.McControlLogRsp;
import com.vantor.kelvo.mcjava.RmcConstraint;
import com.vantor.kelvo.mcjava.McClassQueryRsp;
import com.vantor.kelvo.mcjava.McClassSetRsp;
import com.vantor.kelvo.mcjava.McDefRsrcRsp;
import com.vantor.kelvo.mcjava.McIntegrityChkRsp;
import com.vantor.kelvo.mcjava.McQdefActionsRsp;
import com.vantor.kelvo.mcjava.McQdefDAttrRsp;
import com.vantor.kelvo.mcjava.McQdefDepsRsp;
import com.vantor.kelvo.mcjava.McQdefErrInjectRsp;
import com.vantor.kelvo.mcjava.McQdefPAttrRsp;
import com.vantor.kelvo.mcjava.McQdefRsrcClassRsp;
import com.vantor.kelvo.mcjava.McQdefRsrcDepsRsp;
import com.vantor.kelvo.mcjava.McQdefSbsRsp;
import com.vantor.kelvo.mcjava.McQdefSdRsp;
import com.vantor.kelvo.mcjava.McQdefValidValsRsp;
import com.vantor.kelvo.mcjava.McUndefRsrcRsp;
import com.vantor.kelvo.util.QzInt64;
import com.vantor.kelvo.mcjava.McERmc;
import com.vantor.kelvo.mcjava.McEnumResourcesRsp;
import com.vantor.kelvo.mcjava.McEvent;
import com.vantor.kelvo.mcjava.McQueryEventRsp;
import com.vantor.kelvo.mcjava.McQueryRsp;
import com.vantor.kelvo.mcjava.McRegRsp;
import com.vantor.kelvo.mcjava.McRsrcHndlRsp;
import com.vantor.kelvo.mcjava.McSetRsp;
import com.vantor.kelvo.mcjava.McAttribute;
import com.vantor.kelvo.mcjava.McUnregRsp;
import com.vantor.kelvo.util.CuException;
import com.vantor.kelvo.util.QzContactPoint;
import com.vantor.kelvo.util.QzIPContactPoint;
import com.vantor.kelvo.util.QzInt32;
import com.vantor.kelvo.util.QzRsrcHandle;
import com.vantor.kelvo.util.QzString;
import com.vantor.kelvo.util.UtilApi;
import com.vantor.kelvo.util.QzArray;
import com.vantor.kelvo.util.QzBinary;
import com.vantor.kelvo.util.QzFloat32Array;
import com.vantor.kelvo.util.QzFloat64Array;
import com.vantor.kelvo.util.QzInt32Array;
import com.vantor.kelvo.util.QzInt64Array;
import com.vantor.kelvo.util.QzSbsField;
import com.vantor.kelvo.util.QzStructuredByteString;
import com.vantor.kelvo.util.QzStructuredData;
import com.vantor.kelvo.util.QzUint32Array;
import com.vantor.kelvo.util.QzUint64Array;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

/** The Java side of the resource monitoring client bridge's tests. */
public final class McChecks {
  private McChecks() {}

  static String expect(boolean ok, String what) {
    return ok ? null : what;
  }

  static String firstFailure(String... results) {
    for (String r : results) if (r != null) return r;
    return null;
  }

  static final QzRsrcHandle[] DISKS = {new QzRsrcHandle(0x25, 1, 2, 3, 4), new QzRsrcHandle(0x25, 1, 2, 3, 5),
                                       new QzRsrcHandle(0x25, 1, 2, 3, 6)};

  /** What the callbacks delivered, with the thread they ran on. */
  static final class Delivery {
    Thread thread;
    long session;
    long token;
    int kind;
    McEvent event;
    McClassEvent classEvent;
    long group;
    CuException error;
    boolean completion;
  }

  static final List<Delivery> deliveries = java.util.Collections.synchronizedList(new ArrayList<>());

  public static String setup() {
    McApi.init();
    UtilApi.init();
    McCallback.setListener(new McCallback.Listener() {
      @Override
      public void event(long session, long event, long token, int kind) {
        Delivery d = new Delivery();
        d.thread = Thread.currentThread();
        d.session = session;
        d.token = token;
        d.kind = kind;
        if (kind == 33) d.classEvent = McCallback.JNIcreateMcClassEvent(event);
        else d.event = McCallback.JNIcreateMcEvent(event);
        deliveries.add(d);
      }

      @Override
      public void complete(long group, CuException e, long token) {
        Delivery d = new Delivery();
        d.thread = Thread.currentThread();
        d.group = group;
        d.error = e;
        d.token = token;
        d.completion = true;
        deliveries.add(d);
      }
    });
    return null;
  }

  public static long session;

  public static String startSession() throws Exception {
    session = McApi.JNIstartSession(new QzContactPoint[] {new QzIPContactPoint("localhost", 12347), new QzContactPoint(1)}, 3);
    int status = McApi.JNIsessionStatus(session);
    int fd = McApi.JNIgetDescriptor(session);
    McApi.JNIfreeDescriptor(session, fd);
    String badType = null;
    try {
      McApi.JNIstartSession(new QzContactPoint[] {new QzContactPoint(7)}, 0);
      badType = "no exception for contact type 7";
    } catch (CuException e) {
      if (!"Improper contact point type".equals(e.getMessage())) badType = "message " + e.getMessage();
    }
    return firstFailure(
        expect(session != 0, "no session"),
        expect(status == 1, "status " + status),
        expect(fd == 100 + session, "descriptor " + fd),
        badType);
  }

  public static String sessionText() {
    return Long.toString(session);
  }

  /** Registers for Disk events with token 55; answers the registration id. */
  public static String register() throws Exception {
    McRegRsp r = McApi.JNIregEventSelect(session, 0, "Disk", "", new String[] {"OpState"}, "", "", 55, 0L);
    return r == null ? "none" : Long.toString(r.regId);
  }

  /** Dispatches on a thread of its own; the events and completions arrive on it. */
  public static String dispatch(int expectedEvents, int expectedCompletions) throws Exception {
    deliveries.clear();
    Exception[] failure = new Exception[1];
    Thread t = new Thread(() -> {
      try {
        McApi.JNIdispatch(session, 0);
      } catch (Exception e) {
        failure[0] = e;
      }
    });
    t.start();
    t.join();
    if (failure[0] != null) return "dispatch threw " + failure[0];
    int events = 0;
    int completions = 0;
    for (Delivery d : deliveries) {
      if (d.thread != t) return "delivered on another thread";
      if (d.completion) {
        ++completions;
        if (d.token != 77 || d.error != null) return "completion " + d.token + " " + d.error;
        continue;
      }
      ++events;
      if (d.session != session || d.token != 55 || d.kind != 0) return "event " + d.session + " " + d.token + " " + d.kind;
      McEvent e = d.event;
      if (e == null || !e.handle.equals(DISKS[1]) || e.attributes.length != 1) return "event contents";
      if (!"OpState".equals(e.attributes[0].getName()) || ((QzInt32) e.attributes[0].getValue()).getData() != 2)
        return "event attribute";
      if (!"node1".equals(e.nodeName) || e.attributeCount != 1) return "event node";
    }
    return firstFailure(expect(events == expectedEvents, "events " + events),
                        expect(completions == expectedCompletions, "completions " + completions));
  }

  public static String registrationQueries(long regId) throws Exception {
    McQueryEventRsp q = McApi.JNIqueryEvent(session, regId, 0L);
    McUnregRsp u = McApi.JNIunregEvent(session, regId, 0L);
    return firstFailure(expect(q != null && q.regId == regId && q.pending == 0, "query event"),
                        expect(u != null && u.regId == regId, "unregister"));
  }

  public static String queries() throws Exception {
    McCArrayHolder en = McApi.JNIenumResources(session, "Disk", "", 0L);
    if (en == null || en.count != 1) return "enumerate holder";
    McEnumResourcesRsp e = McApi.JNIgetEnumResourcesRsp(en.address, 0);
    McApi.JNIfreeResponse(en.address);
    McCArrayHolder q = McApi.JNIqueryPSelect(session, "Disk", "", null, 0L);
    if (q == null || q.count != 3) return "query holder";
    // Each element at its own place: the array's stride is the record's size.
    McQueryRsp[] rows = {McApi.JNIgetQueryRsp(q.address, 0), McApi.JNIgetQueryRsp(q.address, 1),
                         McApi.JNIgetQueryRsp(q.address, 2)};
    McApi.JNIfreeResponse(q.address);
    McCArrayHolder none = McApi.JNIqueryDSelect(session, "Tape", "", null, 0L);
    McApi.JNIfreeResponse(none.address);
    McQueryRsp p = McApi.JNIqueryPHandle(session, DISKS[2], new String[] {"Name"}, 0L);
    McQueryRsp d = McApi.JNIqueryDHandle(session, DISKS[2], null, 0L);
    String[] names = {"sda", "sdb", "sdc"};
    for (int i = 0; i < 3; ++i) {
      if (rows[i] == null || !rows[i].handle.equals(DISKS[i])) return "query element " + i + " handle";
      if (!names[i].equals(((QzString) rows[i].attributes[0].getValue()).getData())) return "query element " + i;
    }
    return firstFailure(
        expect("Disk".equals(e.className) && e.handles.length == 3 && e.handles[2].equals(DISKS[2]), "enumerate"),
        expect(none.count == 0, "empty holder"),
        expect(McApi.JNIgetQueryRsp(0L, 0) == null && McApi.JNIgetEnumResourcesRsp(0L, 0) == null, "address 0"),
        expect(p.attributes.length == 1 && "sdc".equals(((QzString) p.attributes[0].getValue()).getData()), "p handle"),
        expect(d.attributes.length == 1 && ((QzInt32) d.attributes[0].getValue()).getData() == 30, "d handle"),
        expect(p.error.args == null && p.error.errnum == 0, "no error"));
  }

  public static String responseArrays() throws Exception {
    McClassNameRsp[] all = McApi.JNIrefreshConfig(session, null, 0L);
    McClassNameRsp[] none = McApi.JNIrefreshConfig(session, "Tape", 0L);
    McRsrcHndlRsp[] v = McApi.JNIvalidateRsrcHandle(session, new QzRsrcHandle[] {DISKS[0], new QzRsrcHandle(9, 9, 9, 9, 9)}, 0L);
    return firstFailure(
        expect(all.length == 1 && "Disk".equals(all[0].className), "refresh all"),
        expect(none != null && none.length == 0, "refresh of no class"),
        expect(v.length == 2 && v[0].handle.equals(DISKS[0]) && v[0].error.errnum == 0, "known handle"),
        expect(v.length == 2 && v[1].error.errnum == 1 && "unknown resource".equals(v[1].error.message), "unknown handle"),
        expect(McApi.JNIrefreshConfig(session, null, 3L) == null, "asynchronous refresh"));
  }

  /** Registers for one disk's events (token 56) and for the class's events (token 57): ids "a b". */
  public static String registerOthers() throws Exception {
    McRegRsp h = McApi.JNIregEventHandle(session, 0, DISKS[1], null, "", "", 56, 0L);
    McRegRsp c = McApi.JNIregClassEvent(session, 0, "Disk", null, null, "", "", 57, 0L);
    return h.regId + " " + c.regId;
  }

  /** One dispatch delivering a handle event (kind 0) and a class event (kind 33). */
  public static String dispatchOthers() throws Exception {
    deliveries.clear();
    McApi.JNIdispatch(session, 0);
    if (deliveries.size() != 2) return "deliveries " + deliveries.size();
    Delivery e = deliveries.get(0), c = deliveries.get(1);
    if (e.kind == 33) {
      Delivery t = e;
      e = c;
      c = t;
    }
    return firstFailure(
        expect(e.kind == 0 && e.token == 56 && e.event != null && e.event.handle.equals(DISKS[1]), "handle event"),
        expect(c.kind == 33 && c.token == 57 && c.classEvent != null, "class event"),
        expect(c.classEvent != null && "Disk".equals(c.classEvent.className)
               && ((QzInt32) c.classEvent.attributes[0].getValue()).getData() == 9, "class event contents"));
  }

  public static String formatMessage() throws Exception {
    com.vantor.kelvo.util.QzStructuredData sd = new com.vantor.kelvo.util.QzStructuredData(
        new com.vantor.kelvo.util.QzDataType[] {new QzString("sda"), new QzInt32(3),
                                                new com.vantor.kelvo.util.QzInt64(1L << 40)});
    String text = McApi.JNIformatMessage("disk %1$s failed %2$d times after %3$lld bytes", sd);
    String plain = McApi.JNIformatMessage("no values", null);
    String odd = null;
    try {
      McApi.JNIformatMessage("%1$s", new com.vantor.kelvo.util.QzStructuredData(
          new com.vantor.kelvo.util.QzDataType[] {new QzRsrcHandle(1, 2, 3, 4, 5)}));
      odd = "no exception for a handle value";
    } catch (CuException e) {
      if (!"Error creating qz_data_type".equals(e.getMessage())) odd = "message " + e.getMessage();
    }
    return firstFailure(
        expect("disk sda failed 3 times after 1099511627776 bytes".equals(text), "formatted " + text),
        expect("no values".equals(plain), "plain " + plain),
        odd);
  }

  static long session2;

  /** A second session with its own registration (token 62); the first gets token 61: "reg1 reg2". */
  public static String twoSessions() throws Exception {
    session2 = McApi.JNIstartSession(new QzContactPoint[] {new QzContactPoint(1)}, 0);
    McRegRsp a = McApi.JNIregEventSelect(session, 0, "Disk", "", null, "", "", 61, 0L);
    McRegRsp b = McApi.JNIregEventSelect(session2, 0, "Disk", "", null, "", "", 62, 0L);
    return a.regId + " " + b.regId;
  }

  /** Both sessions dispatched at once, each on its own thread: every event on its session's thread. */
  public static String dispatchBoth() throws Exception {
    deliveries.clear();
    java.util.concurrent.CyclicBarrier start = new java.util.concurrent.CyclicBarrier(2);
    Exception[] failure = new Exception[2];
    long[] sessions = {session, session2};
    Thread[] threads = new Thread[2];
    for (int i = 0; i < 2; ++i) {
      final int k = i;
      threads[i] = new Thread(() -> {
        try {
          start.await();
          McApi.JNIdispatch(sessions[k], 0);
        } catch (Exception e) {
          failure[k] = e;
        }
      });
      threads[i].start();
    }
    for (Thread t : threads) t.join();
    McApi.JNIendSession(session2);
    McApi.JNIcleanup(session2);
    if (failure[0] != null || failure[1] != null) return "dispatch failed";
    if (deliveries.size() != 2) return "deliveries " + deliveries.size();
    for (Delivery d : deliveries) {
      int k = d.token == 61 ? 0 : 1;
      if (d.thread != threads[k] || d.session != sessions[k]) return "event of token " + d.token + " on the wrong thread";
    }
    return null;
  }

  public static String setSelect() throws Exception {
    McCArrayHolder h = McApi.JNIsetSelect(session, "Disk", "", new McAttribute[] {
        new McAttribute("OpState", 2, new QzInt32(5)), new McAttribute("Bogus", 2, new QzInt32(1))}, 0L);
    if (h == null || h.count != 3) return "set holder";
    McSetRsp[] r = {McApi.JNIgetSetRsp(h.address, 0), McApi.JNIgetSetRsp(h.address, 1), McApi.JNIgetSetRsp(h.address, 2)};
    McApi.JNIfreeResponse(h.address);
    for (int i = 0; i < 3; ++i)
      if (r[i] == null || !r[i].handle.equals(DISKS[i]) || r[i].failed.length != 1 || !"Bogus".equals(r[i].failed[0].name))
        return "set element " + i;
    McQueryRsp d = McApi.JNIqueryDHandle(session, DISKS[2], null, 0L);
    return firstFailure(expect(((QzInt32) d.attributes[0].getValue()).getData() == 5, "state set on every disk"),
                        expect(McApi.JNIgetSetRsp(0L, 0) == null, "address 0"));
  }

  /** A value type no conversion knows. */
  static final class OddType extends com.vantor.kelvo.util.QzDataType {
    @Override
    public int getType() {
      return 99;
    }
  }

  public static String setAttributes() throws Exception {
    McSetRsp r = McApi.JNIsetHandle(session, DISKS[1], new McAttribute[] {
        new McAttribute("Name", 8, new QzString("sdz")), new McAttribute("OpState", 2, new QzInt32(7)),
        new McAttribute("Size", 7, new com.vantor.kelvo.util.QzFloat64(1.5))}, 0L);
    McQueryRsp p = McApi.JNIqueryPHandle(session, DISKS[1], null, 0L);
    McQueryRsp d = McApi.JNIqueryDHandle(session, DISKS[1], null, 0L);
    McSetRsp unknown = McApi.JNIsetHandle(session, new QzRsrcHandle(7, 7, 7, 7, 7), new McAttribute[0], 0L);
    String odd = null;
    try {
      McApi.JNIsetHandle(session, DISKS[1], new McAttribute[] {new McAttribute("OpState", 99, new OddType())}, 0L);
      odd = "no exception for type 99";
    } catch (CuException e) {
      if (!"Error creating qz_data_type".equals(e.getMessage())) odd = "message " + e.getMessage();
    }
    return firstFailure(
        expect(r != null && r.handle.equals(DISKS[1]) && r.error.errnum == 0, "set response"),
        expect(r != null && r.failed.length == 1 && "Size".equals(r.failed[0].name) && r.failed[0].error.errnum == 2,
               "failed attribute"),
        expect("sdz".equals(((QzString) p.attributes[0].getValue()).getData()), "name set"),
        expect(((QzInt32) d.attributes[0].getValue()).getData() == 7, "state set"),
        expect(unknown.error.errnum == 1 && unknown.failed.length == 0, "unknown resource"),
        odd);
  }

  /** The next response carries an error with a long long argument. */
  public static String responseError(long expected) throws Exception {
    McQueryRsp p = McApi.JNIqueryPHandle(session, DISKS[0], null, 0L);
    return firstFailure(
        expect(p.error.errnum == 5 && "bad disk".equals(p.error.message), "error record"),
        expect(p.error.args != null && p.error.args.length == 1 && p.error.args[0].type == 2, "argument type"),
        expect(p.error.args != null && Long.valueOf(expected).equals(p.error.args[0].value), "argument value"));
  }

  public static String asynchronousForms() throws Exception {
    return firstFailure(
        expect(McApi.JNIqueryPHandle(session, DISKS[0], null, 9L) == null, "p handle"),
        expect(McApi.JNIenumResources(session, "Disk", "", 9L) == null, "enumerate"),
        expect(McApi.JNIregEventSelect(session, 0, "Disk", "", null, "", "", 0, 9L) == null, "register"));
  }

  /** A failing call throws McERmc; its error object is Java's to release. */
  public static String failure() throws Exception {
    try {
      McApi.JNIsessionStatus(session);
      return "no exception";
    } catch (McERmc e) {
      if (e.rc != 27 || e.error == 0) return "McERmc " + e.rc + " " + e.error;
      String text = UtilApi.JNIgetErrorData(0L).message;
      UtilApi.JNIfreeErrorData(e.error);
      return expect("status lost".equals(text), "error text " + text);
    }
  }

  public static String commandGroups() throws Exception {
    long g = McApi.JNIstartCommandGroup(session, 0);
    McApi.JNIsendCommandGroup(g, 77L);
    long w = McApi.JNIstartCommandGroup(session, 0);
    McApi.JNIsendCommandGroupWait(w);
    long c = McApi.JNIstartCommandGroup(session, 0);
    McApi.JNIcancelCommandGroup(c);
    return expect(g != 0 && w != 0 && c != 0 && g != w, "groups");
  }

  /** Every composite value type, native to Java, from the sample attributes of the first disk. */
  public static String typedValues() throws Exception {
    String[] names = {"Sample9", "Sample11", "Sample12", "Sample13", "Sample14", "Sample15", "Sample16", "Sample17",
                      "Sample18", "Sample19", "Sample20", "Sample21", "Sample22"};
    McQueryRsp r = McApi.JNIqueryPHandle(session, DISKS[0], names, 0L);
    if (r == null || r.attributes.length != names.length) return "sample attributes";
    com.vantor.kelvo.util.QzDataType[] v = new com.vantor.kelvo.util.QzDataType[names.length];
    for (int i = 0; i < names.length; ++i) {
      if (!names[i].equals(r.attributes[i].getName())) return "attribute " + i;
      v[i] = r.attributes[i].getValue();
    }
    com.vantor.kelvo.util.QzDataType[] sd = ((QzStructuredData) v[1]).getData();
    QzSbsField[] fields = ((QzStructuredByteString) v[2]).getFields();
    QzArray texts = (QzArray) v[9], bins = (QzArray) v[10], handles = (QzArray) v[11], sds = (QzArray) v[12];
    String odd = null;
    try {
      McApi.JNIqueryPHandle(session, DISKS[0], new String[] {"Sample99"}, 0L);
      odd = "no exception for type 99";
    } catch (CuException e) {
      if (!"Error creating QzDataType".equals(e.getMessage())) odd = "message " + e.getMessage();
    }
    return firstFailure(
        expect(Arrays.equals(((QzBinary) v[0]).getData(), new byte[] {1, 2, (byte) 0xFF}), "binary"),
        expect(sd.length == 3 && "sd".equals(((QzString) sd[0]).getData()) && ((QzInt32) sd[1]).getData() == 7
               && DISKS[0].equals(sd[2]), "structured data"),
        expect(fields.length == 2 && fields[0].getDataType() == 2 && fields[0].getSerialNumber() == 1
               && Arrays.equals(fields[0].getData(), new byte[] {0, 0, 0, 5}) && fields[1].getLength() == 2
               && "ab".equals(new String(fields[1].getData(), java.nio.charset.StandardCharsets.US_ASCII)),
               "structured byte string"),
        expect(Arrays.equals(((QzInt32Array) v[3]).getData(), new int[] {-1, 2}), "int32 array"),
        expect(Arrays.equals(((QzUint32Array) v[4]).getJniData(), new int[] {-1, 1}), "uint32 array"),
        expect(Arrays.equals(((QzInt64Array) v[5]).getData(), new long[] {1L << 40, -3}), "int64 array"),
        expect(Arrays.equals(((QzUint64Array) v[6]).getJniData(), new long[] {-1L}), "uint64 array"),
        expect(Arrays.equals(((QzFloat32Array) v[7]).getJniData(), new float[] {1.5f}), "float32 array"),
        expect(Arrays.equals(((QzFloat64Array) v[8]).getJniData(), new double[] {2.25, -0.5}), "float64 array"),
        expect(texts.getElementType() == 8 && texts.getType() == 19 && texts.getData().length == 2
               && "bc".equals(((QzString) texts.getData()[1]).getData()), "text array"),
        expect(bins.getElementType() == 9 && ((QzBinary) bins.getData()[0]).getData()[0] == 9
               && ((QzBinary) bins.getData()[1]).getData().length == 0, "binary array"),
        expect(handles.getElementType() == 10 && DISKS[0].equals(handles.getData()[0]), "handle array"),
        expect(sds.getElementType() == 11 && sds.getType() == 22 && ((QzInt32) ((QzStructuredData) sds.getData()[0]).getData()[0]).getData() == 1
               && ((QzStructuredData) sds.getData()[1]).getData().length == 0, "structured data array"),
        odd);
  }

  static final List<Thread> held = new ArrayList<>();
  static final List<Exception> heldFailures = java.util.Collections.synchronizedList(new ArrayList<>());

  /** n threads dispatching the session at once (the client holds them inside dispatch). */
  public static String startHeldDispatchers(int n) {
    held.clear();
    heldFailures.clear();
    for (int i = 0; i < n; ++i) {
      Thread t = new Thread(() -> {
        try {
          McApi.JNIdispatch(session, 0);
        } catch (Exception e) {
          heldFailures.add(e);
        }
      });
      held.add(t);
      t.start();
    }
    return null;
  }

  public static String joinHeldDispatchers() throws Exception {
    for (Thread t : held) t.join();
    return expect(heldFailures.isEmpty(), "held dispatch failed");
  }

  /** One more dispatcher, of a second session whose registration has an event queued: "regId". */
  public static String secondSessionRegistration() throws Exception {
    session2 = McApi.JNIstartSession(new QzContactPoint[] {new QzContactPoint(1)}, 0);
    return Long.toString(McApi.JNIregEventSelect(session2, 0, "Disk", "", null, "", "", 63, 0L).regId);
  }

  public static String dispatchSecondSession() throws Exception {
    deliveries.clear();
    McApi.JNIsetDebug();
    try {
      McApi.JNIdispatch(session2, 0);
    } finally {
      McApi.JNIresetDebug();
    }
    McApi.JNIendSession(session2);
    return expect(deliveries.isEmpty(), "an event reached Java without a registry entry");
  }

  public static String classQueries() throws Exception {
    McClassQueryRsp[] p = McApi.JNIclassQueryP(session, "Disk", null, null, 0L);
    McClassSetRsp[] set = McApi.JNIclassSet(session, "Disk", new String[] {"n1", "n2"}, new McAttribute[] {
        new McAttribute("Generation", 2, new QzInt32(4)), new McAttribute("Bogus", 2, new QzInt32(1))}, 0L);
    McClassQueryRsp[] d = McApi.JNIclassQueryD(session, "Disk", new String[] {"Generation"}, new String[] {"n1"}, 0L);
    McClassQueryRsp[] none = McApi.JNIclassQueryP(session, "Tape", null, null, 0L);
    return firstFailure(
        expect(p.length == 1 && "Disk".equals(p[0].className) && "node1".equals(p[0].nodeName)
               && p[0].attributes.length == 1 && "ResourceCount".equals(p[0].attributes[0].getName())
               && ((QzInt32) p[0].attributes[0].getValue()).getData() == 3, "class query p"),
        expect(set.length == 2 && "n2".equals(set[1].nodeName) && set[1].failed.length == 1
               && "Bogus".equals(set[1].failed[0].name) && set[1].failed[0].error.errnum == 2, "class set"),
        expect(d.length == 1 && "n1".equals(d[0].nodeName) && ((QzInt32) d[0].attributes[0].getValue()).getData() == 4,
               "class query d"),
        expect(none.length == 1 && none[0].error.errnum == 1 && none[0].attributes.length == 0, "unknown class"),
        expect(McApi.JNIclassQueryP(session, "Disk", null, null, 5L) == null
               && McApi.JNIclassSet(session, "Disk", null, null, 5L) == null, "asynchronous forms"));
  }

  public static String definitions() throws Exception {
    McQdefRsrcClassRsp[] c = McApi.JNIqueryDefResourceClass(session, 0, "Disk", 0L);
    McQdefPAttrRsp[] p = McApi.JNIqueryDefPAttribute(session, 0, "Disk", 0, null, 0L);
    McQdefPAttrRsp[] bogus = McApi.JNIqueryDefPAttribute(session, 0, "Disk", 0, new String[] {"Bogus"}, 0L);
    McQdefDAttrRsp[] d = McApi.JNIqueryDefDAttribute(session, 0, "Disk", 0, null, 0L);
    McQdefSbsRsp[] sbs = McApi.JNIqueryDefSbs(session, 0, "Disk", 0, null, 0L);
    McQdefSdRsp[] sd = McApi.JNIqueryDefSd(session, 0, "Disk", 0, null, 0L);
    McQdefValidValsRsp[] vv = McApi.JNIqueryDefValidValues(session, 0, "Disk", 0, new String[] {"OpState"}, 0L);
    McQdefActionsRsp[] a = McApi.JNIqueryDefActions(session, 0, "Disk", 0, null, 0L);
    McQdefActionsRsp[] some = McApi.JNIqueryDefActions(session, 0, "Disk", 0, new String[] {"Probe", "Nope"}, 0L);
    McQdefErrInjectRsp[] e = McApi.JNIqueryDefErrInject(session, 0, "Disk", 0L);
    McQdefDepsRsp[] deps = McApi.JNIqueryDefDependencies(session, "Disk", 0L);
    McQdefPAttrRsp[] tape = McApi.JNIqueryDefPAttribute(session, 0, "Tape", 0, null, 0L);
    return firstFailure(
        expect(c.length == 1 && c[0].classId == 7 && c[0].version == 3 && "Disk devices".equals(c[0].displayName)
               && c[0].managerCount == 2 && c[0].managers.length == 2 && "BackupRM".equals(c[0].managers[1].name)
               && c[0].managers[1].secondKey == 4 && c[0].actionCount == 2, "resource class"),
        expect(p.length == 2 && "unnamed".equals(((QzString) p[0].defaultValue).getData())
               && Arrays.equals(p[0].varieties, new int[] {1, 5}) && p[1].dataType == 13
               && Arrays.equals(((QzInt32Array) p[1].defaultValue).getData(), new int[] {-1, 2}), "persistent"),
        expect(bogus.length == 1 && bogus[0].error.errnum == 1 && bogus[0].defaultValue == null
               && "Bogus".equals(bogus[0].name), "unknown attribute"),
        expect(d.length == 1 && ((QzInt32) d[0].minValue).getData() == -1 && ((QzInt32) d[0].maxValue).getData() == 2
               && d[0].variableType == 3 && "OpState == 1".equals(d[0].rearmExpression), "dynamic"),
        expect(sbs.length == 1 && sbs[0].fieldCount == 2 && sbs[0].fields[1].properties == -2
               && ((QzInt64) sbs[0].fields[0].maxValue).getData() == 1L << 40
               && "zzzz".equals(((QzString) sbs[0].fields[1].maxValue).getData()), "structured byte string"),
        expect(sd.length == 1 && sd[0].elementCount == 2 && "Reason".equals(sd[0].elements[1].name)
               && sd[0].elements[1].dataType == 8 && sd[0].usage == 2 && sd[0].attributeId == 11, "structured data"),
        expect(vv.length == 1 && vv[0].values.length == 2 && "Offline".equals(vv[0].values[1].label)
               && ((QzInt32) vv[0].values[1].value).getData() == 2, "valid values"),
        expect(a.length == 1 && a[0].actionCount == 2 && a[0].actions[0].timeout == 60
               && Arrays.equals(a[0].actions[0].varieties, new int[] {1, 2, 3})
               && "Restart?".equals(a[0].actions[0].confirmPrompt), "actions"),
        expect(some.length == 1 && some[0].actionCount == 1 && "Probe".equals(some[0].actions[0].name)
               && some[0].error.errnum == 1, "actions asked"),
        expect(e.length == 1 && e[0].errorCount == 1 && "DiskFull".equals(e[0].errors[0].name)
               && e[0].errors[0].permissions == 8, "error injection"),
        expect(deps.getClass().getComponentType() == McQdefDepsRsp.class && deps.length == 1
               && deps[0] instanceof McQdefRsrcDepsRsp && Arrays.equals(deps[0].classIds, new short[] {1, -2}),
               "dependencies"),
        expect(tape.length == 0, "unknown class"),
        expect(McApi.JNIqueryDefSd(session, 0, "Disk", 0, null, 5L) == null
               && McApi.JNIqueryDefDependencies(session, "Disk", 5L) == null, "asynchronous forms"));
  }

  /** Defines two disks ("sdd" by attribute, "sde" by option), then undefines them. */
  public static String defineResources() throws Exception {
    McDefRsrcRsp a = McApi.JNIdefineResource(session, "Disk", new McAttribute[] {
        new McAttribute("Name", 8, new QzString("sdd")), new McAttribute("OpState", 2, new QzInt32(1))}, null, 0L);
    McDefRsrcRsp b = McApi.JNIdefineResource(session, "Disk", new McAttribute[0],
        new QzStructuredData(new com.vantor.kelvo.util.QzDataType[] {new QzString("sde")}), 0L);
    McDefRsrcRsp bad = McApi.JNIdefineResource(session, "Disk", new McAttribute[] {
        new McAttribute("Size", 7, new com.vantor.kelvo.util.QzFloat64(2.0))}, null, 0L);
    String odd = null;
    try {
      McApi.JNIdefineResource(session, "Disk", null,
          new QzStructuredData(new com.vantor.kelvo.util.QzDataType[] {new OddType()}), 0L);
      odd = "no exception for type 99";
    } catch (CuException e) {
      if (!"Error creating qz_data_type".equals(e.getMessage())) odd = "message " + e.getMessage();
    }
    McQueryRsp qa = McApi.JNIqueryPHandle(session, a.handle, null, 0L);
    McQueryRsp qb = McApi.JNIqueryPHandle(session, b.handle, null, 0L);
    McUndefRsrcRsp ua = McApi.JNIundefineResource(session, a.handle, null, 0L);
    McUndefRsrcRsp ub = McApi.JNIundefineResource(session, b.handle,
        new QzStructuredData(new com.vantor.kelvo.util.QzDataType[] {new QzInt32(1)}), 0L);
    McUndefRsrcRsp again = McApi.JNIundefineResource(session, a.handle, null, 0L);
    return firstFailure(
        expect("Disk".equals(a.className) && a.error.errnum == 0 && !a.handle.equals(b.handle), "defined"),
        expect("sdd".equals(((QzString) qa.attributes[0].getValue()).getData()), "name by attribute"),
        expect("sde".equals(((QzString) qb.attributes[0].getValue()).getData()), "name by option"),
        expect(bad.error.errnum == 2, "bad attribute"),
        odd,
        expect("Disk".equals(ua.className) && ua.handle.equals(a.handle) && ub.error.errnum == 0, "undefined"),
        expect(again.error.errnum == 1, "undefined twice"),
        expect(McApi.JNIdefineResource(session, "Disk", null, null, 5L) == null, "asynchronous form"));
  }

  public static String integrityCheck() throws Exception {
    McApi.JNIsetHandle(session, DISKS[0], new McAttribute[] {new McAttribute("OpState", 2, new QzInt32(-5))}, 0L);
    McIntegrityChkRsp[] check = McApi.JNIdoIntegrityCheck(session, 0, 0, null, 0L);
    McIntegrityChkRsp[] repair = McApi.JNIdoIntegrityCheck(session, 1, 0, "Disk", 0L);
    McQueryRsp d = McApi.JNIqueryDHandle(session, DISKS[0], null, 0L);
    McIntegrityChkRsp[] none = McApi.JNIdoIntegrityCheck(session, 0, 0, "Tape", 0L);
    return firstFailure(
        expect(check.length == 1 && "Disk".equals(check[0].className) && check[0].checked == 3
               && check[0].repaired == 0, "check"),
        expect(repair.length == 1 && repair[0].repaired == 1, "repair"),
        expect(((QzInt32) d.attributes[0].getValue()).getData() == 0, "repaired state"),
        expect(none.length == 0, "no class"));
  }

  static QzStructuredData sd(com.vantor.kelvo.util.QzDataType... v) {
    return new QzStructuredData(v);
  }

  /** Every value type from Java to the client and back: an action's results hold a copy of its input. */
  public static String actions() throws Exception {
    QzStructuredData input = sd(
        new QzInt32(-7), new com.vantor.kelvo.util.QzUint32(-1), new QzInt64(1L << 50),
        new com.vantor.kelvo.util.QzUint64(-2L), new com.vantor.kelvo.util.QzFloat32(0.25f),
        new com.vantor.kelvo.util.QzFloat64(-1.5), new QzString("text"), new QzBinary(new byte[] {0, 1, -1}),
        DISKS[2], sd(new QzString("inner"), sd()),
        new QzStructuredByteString(new QzSbsField[] {new QzSbsField(2, 9, 4, new byte[] {1, 2, 3, 4})}),
        new QzInt32Array(new int[] {5, -6}), new QzUint32Array(new int[] {-1}),
        new QzInt64Array(new long[] {Long.MIN_VALUE}), new QzUint64Array(new long[] {-1L, 0L}),
        new QzFloat32Array(new float[] {3.5f}), new QzFloat64Array(new double[] {}),
        new QzArray(8, new com.vantor.kelvo.util.QzDataType[] {new QzString("x"), new QzString("y")}),
        new QzArray(9, new com.vantor.kelvo.util.QzDataType[] {new QzBinary(new byte[] {7})}),
        new QzArray(10, new com.vantor.kelvo.util.QzDataType[] {DISKS[0], DISKS[1]}),
        new QzArray(11, new com.vantor.kelvo.util.QzDataType[] {sd(new QzInt32(1))}),
        new com.vantor.kelvo.util.QzNone());
    McCArrayHolder h = McApi.JNIinvokeAction(session, DISKS[1], "Restart", input, 0L);
    if (h == null || h.count != 1) return "action holder";
    McActionRsp r = McApi.JNIgetActionRsp(h.address, 0);
    McApi.JNIfreeResponse(h.address);
    if (r.results.length != 2) return "results " + r.results.length;
    com.vantor.kelvo.util.QzDataType[] v = r.results[0].getData();
    com.vantor.kelvo.util.QzDataType[] done = r.results[1].getData();
    if (v.length != 22) return "echoed " + v.length;
    QzSbsField f = ((QzStructuredByteString) v[10]).getFields()[0];
    QzArray texts = (QzArray) v[17], handles = (QzArray) v[19], sds = (QzArray) v[20];
    McCArrayHolder none = McApi.JNIinvokeAction(session, DISKS[1], "Explode", null, 0L);
    McActionRsp n = McApi.JNIgetActionRsp(none.address, 0);
    McApi.JNIfreeResponse(none.address);
    String mixed = null;
    try {
      McApi.JNIinvokeAction(session, DISKS[1], "Probe",
          sd(new QzArray(8, new com.vantor.kelvo.util.QzDataType[] {new QzInt32(1)})), 0L);
      mixed = "no exception for an int in a text array";
    } catch (CuException e) {
      if (!"Error creating qz_data_type".equals(e.getMessage())) mixed = "message " + e.getMessage();
    }
    return firstFailure(
        expect(r.handle.equals(DISKS[1]) && r.error.errnum == 0, "response"),
        expect(((QzInt32) v[0]).getData() == -7 && ((com.vantor.kelvo.util.QzUint32) v[1]).getData() == -1
               && ((QzInt64) v[2]).getData() == 1L << 50 && ((com.vantor.kelvo.util.QzUint64) v[3]).getData() == -2L
               && ((com.vantor.kelvo.util.QzFloat32) v[4]).getData() == 0.25f
               && ((com.vantor.kelvo.util.QzFloat64) v[5]).getData() == -1.5, "numbers"),
        expect("text".equals(((QzString) v[6]).getData())
               && Arrays.equals(((QzBinary) v[7]).getData(), new byte[] {0, 1, -1}) && DISKS[2].equals(v[8]), "scalars"),
        expect("inner".equals(((QzString) ((QzStructuredData) v[9]).getData()[0]).getData())
               && ((QzStructuredData) ((QzStructuredData) v[9]).getData()[1]).getData().length == 0, "nested data"),
        expect(f.getDataType() == 2 && f.getSerialNumber() == 9 && f.getLength() == 4
               && Arrays.equals(f.getData(), new byte[] {1, 2, 3, 4}), "byte string"),
        expect(Arrays.equals(((QzInt32Array) v[11]).getData(), new int[] {5, -6})
               && Arrays.equals(((QzUint32Array) v[12]).getData(), new int[] {-1})
               && Arrays.equals(((QzInt64Array) v[13]).getData(), new long[] {Long.MIN_VALUE})
               && Arrays.equals(((QzUint64Array) v[14]).getData(), new long[] {-1L, 0L})
               && Arrays.equals(((QzFloat32Array) v[15]).getData(), new float[] {3.5f})
               && ((QzFloat64Array) v[16]).getData().length == 0, "numeric arrays"),
        expect(texts.getType() == 19 && "y".equals(((QzString) texts.getData()[1]).getData())
               && ((QzBinary) ((QzArray) v[18]).getData()[0]).getData()[0] == 7
               && handles.getData().length == 2 && DISKS[1].equals(handles.getData()[1])
               && ((QzInt32) ((QzStructuredData) sds.getData()[0]).getData()[0]).getData() == 1, "object arrays"),
        expect(v[21] instanceof com.vantor.kelvo.util.QzNone, "none"),
        expect("Restart".equals(((QzString) done[0]).getData()) && ((QzInt32) done[1]).getData() == 1, "action done"),
        expect(n.error.errnum == 1 && n.results.length == 0, "unknown action"),
        mixed,
        expect(McApi.JNIgetActionRsp(0L, 0) == null && McApi.JNIgetClassActionRsp(0L, 0) == null, "address 0"),
        expect(McApi.JNIinvokeAction(session, DISKS[1], "Probe", null, 4L) == null, "asynchronous form"));
  }

  public static String classActions() throws Exception {
    McCArrayHolder h = McApi.JNIinvokeClassAction(session, "Disk", "Rescan", new String[] {"n1", "n2", "n3"}, 0,
                                                   sd(new QzString("all")), 0L);
    if (h == null || h.count != 3) return "class action holder";
    McClassActionRsp[] r = {McApi.JNIgetClassActionRsp(h.address, 0), McApi.JNIgetClassActionRsp(h.address, 1),
                            McApi.JNIgetClassActionRsp(h.address, 2)};
    McApi.JNIfreeResponse(h.address);
    String[] nodes = {"n1", "n2", "n3"};
    for (int i = 0; i < 3; ++i)
      if (!nodes[i].equals(r[i].nodeName) || !"Rescan".equals(r[i].actionName) || !"Disk".equals(r[i].className)
          || r[i].results.length != 1 || !"all".equals(((QzString) r[i].results[0].getData()[0]).getData()))
        return "class action element " + i;
    return null;
  }

  public static String constraints() throws Exception {
    RmcConstraint c = new RmcConstraint(3, null, 1, DISKS[1], 9, 2, new QzRsrcHandle[] {DISKS[1], DISKS[2]});
    McRsrcHndlRsp d1 = McApi.JNIdefineConstraint(session, DISKS[0], c, 0L);
    McRsrcHndlRsp d2 = McApi.JNIdefineConstraint(session, DISKS[0],
                                                 new RmcConstraint(4, null, 0, DISKS[2], 1, 0, null), 0L);
    McConstraintRsp all = McApi.JNIenumConstraints(session, DISKS[0], 0L);
    McRsrcHndlRsp u = McApi.JNIundefineConstraint(session, DISKS[0], c, 0L);
    McRsrcHndlRsp again = McApi.JNIundefineConstraint(session, DISKS[0], c, 0L);
    McConstraintRsp left = McApi.JNIenumConstraints(session, DISKS[0], 0L);
    McConstraintRsp unknown = McApi.JNIenumConstraints(session, new QzRsrcHandle(8, 8, 8, 8, 8), 0L);
    RmcConstraint first = all.constraints.length == 2 ? all.constraints[0] : null;
    return firstFailure(
        expect(d1.error.errnum == 0 && d2.error.errnum == 0 && d1.handle.equals(DISKS[0]), "defined"),
        expect(first != null && first.type == 3 && first.source.equals(DISKS[0]) && first.target.equals(DISKS[1])
               && first.options == 1 && first.priority == 9 && first.memberCount == 2
               && first.members[1].equals(DISKS[2]), "enumerated"),
        expect(all.constraints.length == 2 && all.constraints[1].members.length == 0, "second constraint"),
        expect(u.error.errnum == 0 && again.error.errnum == 1, "undefined"),
        expect(left.constraints.length == 1 && left.constraints[0].type == 4, "left"),
        expect(unknown.error.errnum == 1 && unknown.constraints.length == 0, "unknown resource"),
        expect(McApi.JNIenumConstraints(session, DISKS[0], 2L) == null, "asynchronous form"));
  }

  /** Online, offline, reset, an advisory and an injected error, then the control log holding them in order. */
  public static String controlOperations() throws Exception {
    McRsrcHndlRsp on = McApi.JNIonline(session, DISKS[2], new String[] {"n1"}, sd(new QzInt32(1)), 0L);
    int afterOnline = ((QzInt32) McApi.JNIqueryDHandle(session, DISKS[2], null, 0L).attributes[0].getValue()).getData();
    McRsrcHndlRsp off = McApi.JNIoffline(session, 1, DISKS[2], null, 0L);
    McRsrcHndlRsp reset = McApi.JNIreset(session, DISKS[2], null, 0L);
    McRsrcHndlRsp adv = McApi.JNIconstraintAdvisory(session, DISKS[2], "keep apart from sda", 0L);
    McRsrcHndlRsp inj = McApi.JNIinjectError(session, DISKS[2], "DiskFull", null, 0L);
    McRsrcHndlRsp bad = McApi.JNIinjectError(session, DISKS[2], "Melt", null, 0L);
    int afterInject = ((QzInt32) McApi.JNIqueryDHandle(session, DISKS[2], null, 0L).attributes[0].getValue()).getData();
    McControlLogRsp log = McApi.JNIgetControlLog(session, DISKS[2], 0L);
    McRsrcHndlRsp unknown = McApi.JNIonline(session, new QzRsrcHandle(8, 8, 8, 8, 8), null, null, 0L);
    int[] ops = new int[log.entries.length];
    for (int i = 0; i < ops.length; ++i) ops[i] = log.entries[i].operation;
    return firstFailure(
        expect(on.error.errnum == 0 && on.handle.equals(DISKS[2]) && afterOnline == 1, "online"),
        expect(off.error.errnum == 0 && reset.error.errnum == 0 && adv.error.errnum == 0, "offline, reset, advisory"),
        expect(inj.error.errnum == 0 && bad.error.errnum == 1 && afterInject == -1, "injected error"),
        expect(log.handle.equals(DISKS[2]) && Arrays.equals(ops, new int[] {44, 45, 46, 47, 49})
               && log.entries[4].time == 1767000104L && log.entries[0].error.errnum == 0, "control log " + Arrays.toString(ops)),
        expect(unknown.error.errnum == 1, "unknown resource"),
        expect(McApi.JNIonline(session, DISKS[2], null, null, 3L) == null
               && McApi.JNIgetControlLog(session, DISKS[2], 3L) == null, "asynchronous forms"));
  }

  public static String endSession() throws Exception {
    McApi.JNIendSession(session);
    McApi.JNIsetDebug();
    McApi.JNIcleanup(session);
    McApi.JNIresetDebug();
    return null;
  }
}
