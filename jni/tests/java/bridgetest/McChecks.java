package bridgetest;

import com.vantor.kelvo.mcjava.McApi;
import com.vantor.kelvo.mcjava.McCArrayHolder;
import com.vantor.kelvo.mcjava.McCallback;
import com.vantor.kelvo.mcjava.McClassNameRsp;
import com.vantor.kelvo.mcjava.McERmc;
import com.vantor.kelvo.mcjava.McEnumResourcesRsp;
import com.vantor.kelvo.mcjava.McEvent;
import com.vantor.kelvo.mcjava.McQueryEventRsp;
import com.vantor.kelvo.mcjava.McQueryRsp;
import com.vantor.kelvo.mcjava.McRegRsp;
import com.vantor.kelvo.mcjava.McRsrcHndlRsp;
import com.vantor.kelvo.mcjava.McUnregRsp;
import com.vantor.kelvo.util.CuException;
import com.vantor.kelvo.util.QzContactPoint;
import com.vantor.kelvo.util.QzIPContactPoint;
import com.vantor.kelvo.util.QzInt32;
import com.vantor.kelvo.util.QzRsrcHandle;
import com.vantor.kelvo.util.QzString;
import com.vantor.kelvo.util.UtilApi;
import java.util.ArrayList;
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
    long group;
    CuException error;
    boolean completion;
  }

  static final List<Delivery> deliveries = new ArrayList<>();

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
        d.event = McCallback.JNIcreateMcEvent(event);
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

  public static String endSession() throws Exception {
    McApi.JNIendSession(session);
    McApi.JNIsetDebug();
    McApi.JNIcleanup(session);
    McApi.JNIresetDebug();
    return null;
  }
}
