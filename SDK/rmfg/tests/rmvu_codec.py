#!/usr/bin/env python3
"""Writes the update group's wire messages in both byte orders with struct,
independently of the C++ code: <name>.le and <name>.be in the given folder."""
import struct
import sys

NODE_ID = 0x0102030405060708
PROVIDER = 3
LOCALE = b"en_US"


def order(o):
    return "<" if o == "le" else ">"


def hdr(o, req, length, version=2, locale=LOCALE):
    env = 0 if o == "le" else 1
    lc = locale.ljust(8, b"\0")
    if version == 2:
        return struct.pack(order(o) + "BBHIQII8s", env, 2, req, length, NODE_ID, PROVIDER, 0, lc)
    return struct.pack(order(o) + "BBHIQI8s4x", env, 1, req, length, NODE_ID, PROVIDER, lc)


def piece(o, req, total, offset, data, version=2):
    return hdr(o, req, 40 + len(data), version) + struct.pack(order(o) + "II", total, offset) + data


def pieces(o, data, sizes, req=1):
    out, off = [], 0
    for n in sizes:
        out.append(piece(o, req, len(data), off, data[off:off + n]))
        off += n
    assert off == len(data)
    return out


def arg(o, kind, value):
    e = order(o)
    if kind in (0,):
        v = struct.pack(e + "i4x", value)
    elif kind == 5:
        v = struct.pack(e + "I4x", value)
    elif kind in (1, 2, 6):
        v = struct.pack(e + "q", value)
    elif kind == 3:
        v = struct.pack(e + "d", value)
    else:
        v = b"\0" * 8
    return struct.pack(e + "I4x", kind) + v


def error_msg(o, initiator, error_id, msgset, msgnum, qvdr, cat, default, args):
    """args: (kind, value) with value the text for kind 5."""
    pos = 56 + 16 * len(args)
    strings = b""

    def put(s):
        nonlocal pos, strings
        if s is None:
            return 0
        ofs = pos
        strings += s + b"\0"
        pos += len(s) + 1
        return ofs

    q, c, d = put(qvdr), put(cat), put(default)
    slots = b""
    for kind, value in args:
        if kind == 5:
            value = put(value)
        slots += arg(o, kind, value)
    body = struct.pack(order(o) + "IIIIHHHH", initiator, error_id, msgset, msgnum, q, c, d, len(args))
    return hdr(o, 2, pos) + body + slots + strings


def handle(o, class_id, value, words):
    return struct.pack(order(o) + "HH4I", class_id, value, *words)


def command(o, op, targets):
    """targets: (handle bytes, [supporter handle bytes])."""
    e = order(o)
    out = struct.pack(e + "II", op, len(targets))
    for h, sups in targets:
        out += h + struct.pack(e + "I", len(sups))
    for _, sups in targets:
        out += b"".join(sups)
    return out


def state(o, vers, version):
    env = 0 if o == "le" else 1
    return struct.pack(order(o) + "HBBIQ", 16, env, vers, 0, version)


def rh(o, n):
    return handle(o, 0x20 + n, 0x8000 | n, (0x11110000 + n, 0x22220000 + n, 0x33330000 + n, 0x40000000 + n))


def main(folder):
    data = bytes((i * 7 + 3) & 0xFF for i in range(5000))
    files = {}
    for o in ("le", "be"):
        for i, p in enumerate(pieces(o, data, [2008, 2008, 984])):
            files["p2048_%d.%s" % (i, o)] = p
        for i, p in enumerate(pieces(o, data, [512, 2008, 2008, 472])):
            files["p3_%d.%s" % (i, o)] = p
        files["cmdpiece.%s" % o] = piece(o, 64, 300, 100, data[:60])
        files["v1piece.%s" % o] = piece(o, 1, 10, 0, data[:10], version=1)
        files["err94.%s" % o] = error_msg(o, 2, 0x18027, 1, 1, None, None, None, [(0, 12), (5, b"fopen")])
        files["err107.%s" % o] = error_msg(o, 2, 0x18027, 1, 1, None, b"qzr.cat", b"%2$s",
                                           [(0, 12), (5, b"fopen")])
        files["err56.%s" % o] = error_msg(o, 1, 0x18031, 1, 2, None, None, None, [])
        files["errall.%s" % o] = error_msg(o, 0xFFFFFFFF, 7, 2, 9, b"ffdc", b"c.cat", b"d",
                                           [(0, -5), (1, -6), (2, 0x1122334455667788), (3, 2.5), (4, 0),
                                            (5, b"str"), (6, 0x1000), (9, 0)])
        files["state.%s" % o] = state(o, 1, 0x0102030405060708)
        files["state0.%s" % o] = state(o, 0, 0x0102030405060708)
        files["cmd32.%s" % o] = command(o, 2, [(rh(o, 0), [])])
        files["cmd72.%s" % o] = command(o, 1, [(rh(o, 0), [rh(o, 1), rh(o, 2)])])
        files["cmd116.%s" % o] = command(o, 1, [(rh(o, 0), [rh(o, 2), rh(o, 3)]), (rh(o, 1), [rh(o, 4)])])
    assert len(files["err56.le"]) == 56 and len(files["err94.le"]) == 94 and len(files["err107.le"]) == 107
    assert [len(files["cmd%d.le" % n]) for n in (32, 72, 116)] == [32, 72, 116]
    for name, b in files.items():
        with open("%s/%s" % (folder, name), "wb") as f:
            f.write(b)


if __name__ == "__main__":
    main(sys.argv[1])
