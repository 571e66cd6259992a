// The Java side of the function-table test: it takes the table's address
// from the system property the launcher sets and reaches the codec only
// through the natives below, which call the table's slots.
public final class QelApiBridge {
  static native long decode(long table, byte[] vector);
  static native int rowCount(long table, long stream, int tableNumber);
  static native String cell(long table, long stream, int tableNumber, int row, int column);
  static native String eventAttribute(long table, long stream, int row, int position);
  static native String commonOperational(long table, int observed, int desired, int automation, int compound,
                                         int controllable);
  static native String nextEvent(long table);
  static native void release(long table, long stream);

  // 0 when every check passes, else the number of the first failing one.
  public static int run(byte[] vector) {
    long table = Long.parseLong(System.getProperty("com.vantor.tova.qelapi.ptr"));
    long cs = decode(table, vector);
    if (cs == 0) return 1;
    try {
      if (rowCount(table, cs, 0) != 2) return 2;
      if (!"hello".equals(cell(table, cs, 0, 0, 1))) return 3;
      if (!"ff".equals(cell(table, cs, 0, 0, 2))) return 4;
      if (!"cluster1".equals(eventAttribute(table, cs, 0, 3))) return 5;
      if (!"StopReqNotWinning".equals(commonOperational(table, 512, 2, 256, 0, 16))) return 6;
      if (!"event-1".equals(nextEvent(table))) return 7;
    } finally {
      release(table, cs);
    }
    return 0;
  }
}
