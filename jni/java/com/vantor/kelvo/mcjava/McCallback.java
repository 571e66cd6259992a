package com.vantor.kelvo.mcjava;

import com.vantor.kelvo.util.CuException;

/** Events and command-group completions, called on the thread inside JNIdispatch. */
public final class McCallback {
  static {
    System.loadLibrary("mcjava");
  }

  /** Receives what the bridge delivers. */
  public interface Listener {
    void event(long session, long event, long token, int kind);

    void complete(long group, CuException e, long token);
  }

  private static volatile Listener listener;

  private McCallback() {}

  public static void setListener(Listener l) {
    listener = l;
  }

  public static void notifyConsumer(long session, long event, long token, int kind) {
    Listener l = listener;
    if (l != null) l.event(session, event, token, kind);
  }

  public static void JNICompleteCB(long group, CuException e, long token) {
    Listener l = listener;
    if (l != null) l.complete(group, e, token);
  }

  public static native McEvent JNIcreateMcEvent(long event);
}
