package com.vantor.tova.rmcsv.dvs;

/** TVS command text to an instruction data vector. */
public final class WyxDmnEncoder {
  static {
    System.loadLibrary("tovajava");
  }

  public byte[] encode(String text) throws Exception {
    return nativeEncodeTVS(text, 0L);
  }

  native byte[] nativeEncodeTVS(String text, long unused) throws Exception;
}
