package com.vantor.tova.rmcsv.dvs;

/** A response or event data vector decoded natively; close() frees the session. */
public final class WyxDmnDVSWrapper implements AutoCloseable {
  static {
    System.loadLibrary("tovajava");
  }

  private long handle;

  public WyxDmnDVSWrapper(byte[] vector) {
    handle = nativeStartDecoding(vector, 0L);
  }

  public long handle() {
    return handle;
  }

  public int numberOfTables() {
    return nativeGetNumberOfTables(handle);
  }

  public long tableId(int index) {
    return nativeGetTableId(handle, index);
  }

  public int entries(long tableId) {
    return nativeGetNumberOfEntriesInTable(handle, tableId);
  }

  public int variableRows(long tableId, int entry) {
    return nativeGetNumberOfVariableRowsForEntry(handle, tableId, entry);
  }

  public String fixedRow(long tableId, int entry) {
    return nativeGetFixedRowForEntry(handle, tableId, entry);
  }

  public String[] fixedRowArray(long tableId, int entry) {
    return nativeGetFixedRowArrayForEntry(handle, tableId, entry);
  }

  public String[] variableRow(long tableId, int entry, int repeat) {
    return nativeGetVariableRowForEntry(handle, tableId, entry, repeat);
  }

  public String[][] eventRow(int entry) {
    return nativeGetEventTableRowForEntry(handle, 0x80000105L, entry);
  }

  public String eventStr(int entry, int column) {
    return nativeGetEventTableRowStrVal(handle, entry, column);
  }

  public int eventInt(int entry, int column) {
    return nativeGetEventTableRowIntVal(handle, entry, column);
  }

  @Override
  public void close() {
    if (handle != 0) nativeStopDecoding(handle);
    handle = 0;
  }

  native long nativeStartDecoding(byte[] vector, long unused);
  native void nativeStopDecoding(long h);
  native int nativeGetNumberOfTables(long h);
  native long nativeGetTableId(long h, int index);
  native int nativeGetNumberOfEntriesInTable(long h, long tableId);
  native int nativeGetNumberOfVariableRowsForEntry(long h, long tableId, int entry);
  native String nativeGetFixedRowForEntry(long h, long tableId, int entry);
  native String[] nativeGetFixedRowArrayForEntry(long h, long tableId, int entry);
  native String[] nativeGetVariableRowForEntry(long h, long tableId, int entry, int repeat);
  native String[][] nativeGetEventTableRowForEntry(long h, long tableId, int entry);
  native String nativeGetEventTableRowStrVal(long h, int entry, int column);
  native int nativeGetEventTableRowIntVal(long h, int entry, int column);
}
