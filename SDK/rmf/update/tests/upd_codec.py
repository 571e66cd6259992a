#!/usr/bin/env python3
"""Writes update buffers and versions messages with struct, in big-endian
and in little-endian order, for the byte-order tests.

Usage: upd_codec.py OUTDIR. Writes, each as <name>.be and <name>.le:
  all     a buffer with a record of every kind
  addrow  one add-row record (a: UINT32 5, bb: CHAR_PTR "xy")
  zero    the add-row record, then a record whose next_o is 0
  v1      a protocol-1 buffer (8-byte header) with the add-row record
  vermsg  a versions message with three entries
"""
import os
import struct
import sys

INT32, UINT32, INT64, UINT64, FLOAT32, FLOAT64 = 2, 3, 4, 5, 6, 7
CHAR_PTR, BINARY_PTR, HANDLE, SD = 8, 9, 10, 11
INT32_ARRAY, UINT32_ARRAY, INT64_ARRAY, UINT64_ARRAY = 13, 14, 15, 16
FLOAT32_ARRAY, FLOAT64_ARRAY = 17, 18
CHAR_PTR_ARRAY, BINARY_PTR_ARRAY, HANDLE_ARRAY, SD_ARRAY = 19, 20, 21, 22

BASE = {INT32_ARRAY: INT32, UINT32_ARRAY: UINT32, INT64_ARRAY: INT64, UINT64_ARRAY: UINT64,
        FLOAT32_ARRAY: FLOAT32, FLOAT64_ARRAY: FLOAT64, CHAR_PTR_ARRAY: CHAR_PTR,
        BINARY_PTR_ARRAY: BINARY_PTR, HANDLE_ARRAY: HANDLE, SD_ARRAY: SD}
FMT32 = {INT32: 'i', UINT32: 'I', FLOAT32: 'f'}
FMT64 = {INT64: 'q', UINT64: 'Q', FLOAT64: 'd'}


def r4(n):
    return n & ~3


class Codec:
    def __init__(self, order):
        self.o = order  # '>' or '<'

    def u16(self, v):
        return struct.pack(self.o + 'H', v)

    def u32(self, v):
        return struct.pack(self.o + 'I', v)

    def u64(self, v):
        return struct.pack(self.o + 'Q', v)

    def handle(self, h):
        # two 16-bit fields, then the four words of the id
        return struct.pack(self.o + 'HH4I', *h)

    def value(self, t, v):
        if t in FMT32:
            return struct.pack(self.o + FMT32[t], v)
        if t in FMT64:
            return struct.pack(self.o + FMT64[t], v)
        if t == CHAR_PTR:
            b = v.encode()
            if not b:
                return self.u32(0)
            room = r4(len(b) + 4)
            return self.u32(len(b)) + b + b'\0' * (room - len(b))
        if t == BINARY_PTR:
            room = r4(len(v) + 7)
            return self.u32(len(v)) + v + b'\0' * (room - 4 - len(v))
        if t == HANDLE:
            return self.handle(v)
        if t == SD:
            out = self.u32(len(v))
            for et, ev in v:
                out += self.u32(et) + self.value(et, ev)
            return out
        if t in BASE:
            out = self.u32(len(v))
            for e in v:
                out += self.value(BASE[t], e)
            return out
        return b''

    @staticmethod
    def estimate(t, v):
        if t in FMT32:
            return 4
        if t in FMT64:
            return 8
        if t == CHAR_PTR:
            return r4(len(v.encode()) + 8)
        if t == BINARY_PTR:
            return r4(len(v) + 7)
        if t == HANDLE:
            return 20
        if t == SD:
            return 4 + sum(4 + Codec.estimate(et, ev) for et, ev in v)
        if t in (INT32_ARRAY, UINT32_ARRAY, FLOAT32_ARRAY):
            return 4 + 4 * len(v)
        if t in (INT64_ARRAY, UINT64_ARRAY, FLOAT64_ARRAY):
            return 4 + 8 * len(v)
        if t == CHAR_PTR_ARRAY:
            return 4 + sum(4 + r4(len(e.encode()) + 4) for e in v)
        if t == BINARY_PTR_ARRAY:
            return 4 + sum(4 + r4(len(e) + 8) for e in v)
        if t == HANDLE_ARRAY:
            return 4 + 20 * len(v)
        if t == SD_ARRAY:
            return 4 + sum(Codec.estimate(SD, e) for e in v)
        return 0

    def options(self, elements):
        return self.value(SD, elements)

    def record(self, kind, rid, options, payload):
        body = options + payload
        return self.u32(16 + len(body)) + self.u32(kind) + self.u32(rid) + self.u32(len(options)) + body

    def row(self, types, values):
        packed = b''.join(self.value(t, v) for t, v in zip(types, values))
        length = 4 + sum(self.estimate(t, v) for t, v in zip(types, values))
        return self.u32(length) + packed + b'\0' * (length - 4 - len(packed))

    def table(self, columns, rows):
        names = b''.join(n.encode() + b'\0' for n, _ in columns)
        area = (len(names) + 3) & ~3
        out = self.u16(len(columns)) + self.u16(len(rows)) + self.u16(area) + self.u16(0)
        at = 8 + 4 * len(columns)
        for n, t in columns:
            out += self.u16(at) + self.u16(t)
            at += len(n.encode()) + 1
        out += names + b'\0' * (area - len(names))
        types = [t for _, t in columns]
        for r in rows:
            out += self.row(types, r)
        return out

    def attrs(self, nres, attrs):
        out = self.u16(nres) + self.u16(len(attrs))
        for i, t, _ in attrs:
            out += self.u16(i) + self.u16(t)
        return out

    def values(self, attrs):
        # packed back to back; the estimates give the room
        packed = b''.join(self.value(t, v) for _, t, v in attrs)
        return packed + b'\0' * (sum(self.estimate(t, v) for _, t, v in attrs) - len(packed))

    def resource(self, h, attrs):
        vals = self.values(attrs)
        return self.u32(24 + len(vals)) + self.handle(h) + vals

    def buffer(self, records, version=3):
        flags = 0x80 if self.o == '<' else 0
        body = b''.join(records)
        if version == 1:
            n = 8 + len(body)
            return self.u32(n) + bytes([flags, 1]) + self.u16(0) + body
        n = 16 + len(body)
        return self.u32(n) + bytes([flags, version]) + self.u16(0) + self.u32(n) + self.u32(0) + body


H1 = (2, 5, 0x10000001, 2, 3, 0x7fff0004)
H2 = (3, 0, 9, 8, 7, 6)

def add_row(c):
    return c.record(3, 1, c.options([]),
                    c.table([('a', UINT32), ('bb', CHAR_PTR)], [[5, 'xy']]))


def every_kind(c):
    recs = [add_row(c)]
    recs.append(c.record(4, 1, c.options([]),
                         c.table([('a', CHAR_PTR)], [['']]) + c.u32(CHAR_PTR) + c.value(CHAR_PTR, 'k1')))
    recs.append(c.record(5, 2 | 0x10000, c.options([(UINT32, 0x80808080), (CHAR_PTR, 'Kv.A')]),
                         c.table([('a', INT64)], [[-2]]) + c.u32(7)))
    recs.append(c.record(2, 1, c.options([]),
                         c.table([('Name', CHAR_PTR), ('Count', INT32)], [['n1', 1], ['name2', -2]])))
    content = b'hello'
    recs.append(c.record(1, 3, c.options([(UINT32, 9)]),
                         c.u32(len(content)) + content + b'\0' * (8 - len(content))))
    sel = b'Name=="x"'
    recs.append(c.record(6, 1, c.options([]), sel + b'\0' * (r4(len(sel) + 4) - len(sel))))
    mixed = [(0, INT32, -3), (1, UINT64, 0x0102030405060708), (2, FLOAT64, 1.5), (3, CHAR_PTR, 'abc'),
             (4, BINARY_PTR, b'\x01\x02\x03'), (5, HANDLE, H1),
             (6, SD, [(CHAR_PTR, 's'), (UINT64, 7), (INT32_ARRAY, [1, 2])]),
             (7, INT32_ARRAY, [1, -1]), (8, INT64_ARRAY, [5]), (9, CHAR_PTR_ARRAY, ['one', '', 'three']),
             (10, BINARY_PTR_ARRAY, [b'x']), (11, HANDLE_ARRAY, [H2]), (12, SD_ARRAY, [[(UINT32, 1)]]),
             (13, FLOAT32, 0.5), (14, FLOAT64_ARRAY, [2.25])]
    recs.append(c.record(10, 2, c.options([(HANDLE, H2), (INT64, -9)]),
                         c.attrs(1, mixed) + c.resource(H1, mixed)))
    small = [(0, CHAR_PTR, 'r'), (2, INT32, 4)]
    recs.append(c.record(8, 2, c.options([]), c.attrs(1, small) + c.resource(H2, small)))
    recs.append(c.record(9, 2, c.options([]), c.handle(H1)))
    cls = [(0, UINT32, 4), (1, CHAR_PTR, 'note')]
    recs.append(c.record(11, 2 | 0x10000, c.options([]), c.attrs(1, cls) + c.values(cls)))
    rows = c.row([CHAR_PTR, INT32], ['a', 1]) + c.row([CHAR_PTR, INT32], ['', 2])
    recs.append(c.record(13, 2, c.options([]), c.attrs(2, [(0, CHAR_PTR, None), (2, INT32, None)]) + rows))
    vers = c.u64(0x0000000500000007) + c.u32(0) + c.u32(2)
    for i, v in ((1, 0x0000000300000001), (0x10002, 0x0000000400000002)):
        vers += c.u32(i) + c.u32(0) + c.u64(v)
    recs.append(c.u32(32 + 32) + c.u32(7) + c.u32(0) + c.u32(0) + vers)
    recs.append(c.record(12, 5, b'', b''))
    return c.buffer(recs)


def zero_next(c):
    bad = c.u32(0) + c.u32(3) + c.u32(1) + c.u32(0)
    return c.buffer([add_row(c), bad])


def version_message(c):
    flags = 0x80 if c.o == '<' else 0
    n = 32 + 16 * 3
    out = c.u32(n) + bytes([flags, 3]) + c.u16(0) + c.u32(n) + c.u32(0)
    out += c.u64(0x0000000900000001) + c.u32(0) + c.u32(3)
    for i, v in ((1, 0x0000000100000002), (2, 0x0000000300000004), (0x10003, 0x0102030405060708)):
        out += c.u32(i) + c.u32(0) + c.u64(v)
    return out


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for order, ext in (('>', 'be'), ('<', 'le')):
        c = Codec(order)
        files = {'all': every_kind(c), 'addrow': c.buffer([add_row(c)]), 'zero': zero_next(c),
                 'v1': c.buffer([add_row(c)], version=1), 'vermsg': version_message(c)}
        for name, data in files.items():
            with open(os.path.join(out, name + '.' + ext), 'wb') as f:
                f.write(data)


if __name__ == '__main__':
    main()
