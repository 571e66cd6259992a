#!/usr/bin/env python3
"""Independent decoder and encoder of the RM API packets written by
pkt_samples: every field is read with struct from its documented offset,
the packet is encoded again from what was read and must equal the file."""
import struct
import subprocess
import sys
import tempfile
from pathlib import Path

NONE = 0xFFFFFFFF


def cstr(p, off):
    end = p.index(b"\0", off)
    return p[off:end].decode()


def decode_error(p, off):
    eid, qv, cat, mset, mnum, text, argc = struct.unpack_from("<iIIiiIH", p, off)
    assert p[off + 26:off + 32] == bytes(6)
    args = []
    for i in range(argc):
        a = off + 32 + 16 * i
        typ, zero = struct.unpack_from("<II", p, a)
        assert zero == 0
        if typ == 5:
            (so,) = struct.unpack_from("<I", p, a + 8)
            args.append(("s", cstr(p, so)))
        elif typ in (0, 1, 6):
            args.append(("i", struct.unpack_from("<i", p, a + 8)[0]))
        elif typ in (2, 3):
            args.append(("q", struct.unpack_from("<q", p, a + 8)[0]))
    return dict(id=eid, qvdr=cstr(p, qv), cat=cstr(p, cat), set=mset, num=mnum, text=cstr(p, text),
                args=args)


def encode_error(e, base):
    """The block at packet offset base: block, catalog, identifier, text, string arguments."""
    n = len(e["args"])
    size = 32 + 16 * max(1, n)
    strings = bytearray()

    def add(s):
        at = base + size + len(strings)
        strings.extend(s.encode() + b"\0")
        return at

    cat = add(e["cat"])
    qv = add(e["qvdr"])
    text = add(e["text"])
    block = bytearray(struct.pack("<iIIiiIH6x", e["id"], qv, cat, e["set"], e["num"], text, n))
    for kind, v in e["args"]:
        if kind == "s":
            block += struct.pack("<IIIi", 5, 0, add(v), 0)
        elif kind == "i":
            block += struct.pack("<IIiI", 0, 0, v, 0)
        else:
            block += struct.pack("<IIq", 2, 0, v)
    block += bytes(size - len(block))
    return bytes(block + strings)


def header(p, cls, code):
    word, c = struct.unpack_from("<IH", p, 0)
    assert word & 0xFFFFFF == len(p), (word & 0xFFFFFF, len(p))
    assert word >> 24 == cls
    assert c == code, hex(c)


def response_head(p):
    flags, a, b, idx, zero = struct.unpack_from("<HIIII", p, 6)
    target = p[24:40]
    return struct.pack("<IHHIIII", len(p) | 3 << 24, struct.unpack_from("<H", p, 4)[0], flags, a, b, idx, zero) + target + p[40:48]


def check_simple_error(p):
    header(p, 3, 0x400F)
    flags, a, b, idx = struct.unpack_from("<HIII", p, 6)
    assert (flags, a, b, idx) == (1, 0xA0A0A0A0, 0xB0B0B0B0, 2)
    assert struct.unpack_from("<HHII", p, 24) == (2, 0, 0, 5)
    (eo,) = struct.unpack_from("<I", p, 48)
    assert eo == 56
    e = decode_error(p, eo)
    assert e == dict(id=0x1000012, qvdr="ffdc-1", cat="qz_rm.cat", set=1, num=39,
                     text="2610-917 The system call, %1$s, returned the error: (%2$d) %3$s\n",
                     args=[("s", "open"), ("i", 2), ("s", "")]), e
    again = response_head(p) + struct.pack("<II", eo, 0) + encode_error(e, eo)
    assert again == p


def check_attr_ids(p):
    header(p, 3, 0x4014)
    (count,) = struct.unpack_from("<I", p, 48)
    assert count == 3
    fixed = 56 + 16 * count
    out = response_head(p) + struct.pack("<II", count, 0)
    blocks = b""
    for i in range(count):
        aid, z, eo, z2 = struct.unpack_from("<iIII", p, 56 + 16 * i)
        assert aid == 10 + i and z == 0 and z2 == 0
        if i == 1:
            assert eo == fixed
            e = decode_error(p, eo)
            assert e["id"] == 0x10006 and e["num"] == 7 and e["args"] == [] and e["text"] == ""
            blocks += encode_error(e, eo)
        else:
            assert eo == NONE
        out += struct.pack("<iIII", aid, 0, eo, 0)
    assert out + blocks == p


def check_attr_values(p):
    header(p, 3, 0x4013)
    vo, vl, count = struct.unpack_from("<III", p, 48)
    assert count == 1
    aid, dtype, anchor_off, anchor_len, eo, z = struct.unpack_from("<iIIIII", p, 64)
    assert (aid, dtype, anchor_off, anchor_len) == (4, 8, 0, 6)
    e = decode_error(p, eo)
    err = encode_error(e, eo)
    assert eo == 88 and vo == 88 + len(err) and vl == 8
    assert p[vo + anchor_off:vo + anchor_off + anchor_len] == b"hello\0"
    out = response_head(p) + struct.pack("<IIII", vo, vl, count, 0)
    out += struct.pack("<iIIIII", aid, dtype, anchor_off, anchor_len, eo, 0) + err + p[vo:vo + vl]
    assert out == p


def check_rm_ident(p):
    header(p, 1, 0x2001)
    assert struct.unpack_from("<H", p, 6)[0] == 0 and p[8:24] == bytes(16)
    z, sock, rmid, nlen = struct.unpack_from("<HHHxxI", p, 24)
    assert (z, sock, rmid, nlen) == (0, 5, 0x21, 4)
    assert p[36:] == b"RMx\0"
    out = struct.pack("<IHH", len(p) | 1 << 24, 0x2001, 0) + bytes(16)
    out += struct.pack("<HHHxxI", 0, sock, rmid, nlen) + b"RMx\0"
    assert out == p


def check_class_message(p):
    header(p, 1, 0x2007)
    typ, idx, z, cid, w12 = struct.unpack_from("<HHIII", p, 8)
    assert (typ, idx, z, cid, w12) == (2, 0, 0, 9, 0)
    word, count, zero, _, doff = struct.unpack_from("<IIIII", p, 24)
    assert (word, count, zero) == (0x77, 2, 0)
    nodes = struct.unpack_from("<QQ", p, 48)
    assert nodes == (0x1111222233334444, 5)
    assert doff == 64 and p[doff:] == b"data!"
    out = struct.pack("<IHHHHIII", len(p) | 1 << 24, 0x2007, 0, 2, 0, 0, 9, 0)
    out += struct.pack("<IIIIII", word, count, 0, 0, doff, 0) + struct.pack("<QQ", *nodes) + b"data!"
    assert out == p


CHECKS = {
    "simple_error.pkt": check_simple_error,
    "attr_ids.pkt": check_attr_ids,
    "attr_values.pkt": check_attr_values,
    "rm_ident.pkt": check_rm_ident,
    "class_message.pkt": check_class_message,
}


def main():
    with tempfile.TemporaryDirectory() as d:
        subprocess.run([sys.argv[1], d], check=True)
        for name, check in CHECKS.items():
            check(Path(d, name).read_bytes())
            print("ok", name)


if __name__ == "__main__":
    main()
