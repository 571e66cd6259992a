package com.morvane.lumq.event_delivery.correlator;

/**
 * Test correlator: events whose class is "Absorb" are taken over, "Refuse"
 * events are refused, every other event is handed back at once through the
 * native method; "Twice" events are handed back two times.
 */
public final class EDStateCorrelator {
  private final byte[] handle;
  private final String config;

  private EDStateCorrelator(byte[] handle, String config) {
    this.handle = handle;
    this.config = config;
  }

  public static EDStateCorrelator createStateCorrelator(byte[] handle, String config) {
    if (config.contains(" CorrelatorRefuses=yes\n")) {
      return null;
    }
    return new EDStateCorrelator(handle, config);
  }

  public static boolean correlateCEvent(Object correlator, String event) {
    EDStateCorrelator c = (EDStateCorrelator) correlator;
    if (event.startsWith("Absorb")) {
      return true;
    }
    if (event.startsWith("Refuse")) {
      return false;
    }
    if (event.startsWith("Twice")) {
      processNonCorrelatedEvent(c.handle, event);
    }
    return processNonCorrelatedEvent(c.handle, event);
  }

  public static String deleteStateCorrelator(Object correlator) {
    return ((EDStateCorrelator) correlator).config.isEmpty() ? "empty" : "deleted";
  }

  public static native boolean processNonCorrelatedEvent(byte[] handle, String event);
}
