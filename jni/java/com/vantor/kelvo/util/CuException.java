package com.vantor.kelvo.util;

/** A cluster utilities failure: code, native error object address and text. */
public class CuException extends Exception {
  private static final long serialVersionUID = 1L;
  public final int code;
  public final long error;

  public CuException(int code, long error, String text) {
    super(text);
    this.code = code;
    this.error = error;
  }

  public CuException(int code, long error) {
    this(code, error, null);
  }
}
