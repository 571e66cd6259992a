package com.vantor.kelvo.util;

/** Where a session connects: type 0 IP, 1 local, 2 other. */
public class QzContactPoint {
  private final int type;

  public QzContactPoint(int type) {
    this.type = type;
  }

  public int getType() {
    return type;
  }
}
