package com.vantor.kelvo.util;

public final class QzIPContactPoint extends QzContactPoint {
  private final String name;
  private final int port;

  public QzIPContactPoint(String name, int port) {
    super(0);
    this.name = name;
    this.port = port;
  }

  public int getPort() {
    return port;
  }

  public String getName() {
    return name;
  }
}
