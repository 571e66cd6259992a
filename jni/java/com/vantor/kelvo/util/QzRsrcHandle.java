package com.vantor.kelvo.util;

import java.util.Arrays;

/** A resource handle: header word and four identifier words. */
public final class QzRsrcHandle extends QzDataType {
  private final int[] data;

  public QzRsrcHandle(int header, int id0, int id1, int id2, int id3) {
    data = new int[] {header, id0, id1, id2, id3};
  }

  public int[] getData() {
    return data.clone();
  }

  @Override
  public int getType() {
    return 10;
  }

  @Override
  public boolean equals(Object o) {
    return o instanceof QzRsrcHandle && Arrays.equals(data, ((QzRsrcHandle) o).data);
  }

  @Override
  public int hashCode() {
    return Arrays.hashCode(data);
  }
}
