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


# Response lists: count offset, first element, element format, index of the
# error offset in the element (None: one error for the whole response at 48),
# indices of the words that must be 0, value-area pair at 48.
LISTS = {
    0x4002: (48, 56, "<HHHHII", 4, (1, 2, 3, 5), False),
    0x400B: (48, 56, "<20sIIIIIII", 6, (1, 5, 7), False),
    0x400C: (48, 56, "<IIII", 2, (1, 3), False),
    0x4006: (56, 60, "<20s", None, (), False),
    0x4001: (48, 56, "<20sIII", 2, (1, 3), False),
    0x4010: (48, 56, "<IIII", 2, (3,), False),
    0x4011: (56, 64, "<IIIIIIII", 6, (1, 3, 7), True),
    0x4020: (56, 64, "<iHHiIIIII", 7, (2, 8), True),
    0x4018: (48, 56, "<IIIIII", 2, (1, 3, 5), False),
}


def check_list(p, code, expect):
    header(p, 3, code)
    count_at, first, fmt, err_i, zeros, pair = LISTS[code]
    size = struct.calcsize(fmt)
    (count,) = struct.unpack_from("<I", p, count_at)
    fixed = first + size * count
    elems = [struct.unpack_from(fmt, p, first + size * i) for i in range(count)]
    for e in elems:
        assert all(e[z] == 0 for z in zeros), e
    offs = [e[err_i] for e in elems] if err_i is not None else [struct.unpack_from("<I", p, 48)[0]]
    errors = b""
    for eo in offs:
        if eo != NONE:
            assert eo == fixed + len(errors), (eo, fixed, len(errors))
            errors += encode_error(decode_error(p, eo), eo)
    values = b""
    pre = p[48:first]
    if pair:
        vo, vl = struct.unpack_from("<II", p, 48)
        if vl == 0:
            assert vo == NONE
        else:
            assert vo == fixed + len(errors)
            values = p[vo:vo + vl]
        pre = struct.pack("<II", vo, vl) + p[56:first]
    out = response_head(p) + pre
    for e in elems:
        out += struct.pack(fmt, *e)
    assert out + errors + values == p
    expect(elems, p, values)


def check_acl(p):
    header(p, 3, 0x4019)
    vo, vl, eo, z, dtype, z2, aoff, alen = struct.unpack_from("<IIIIIIII", p, 48)
    assert (eo, z, dtype, z2) == (NONE, 0, 9, 0) and vo == 80
    values = p[vo:vo + vl]
    (blen,) = struct.unpack_from("<I", values, aoff)
    assert values[aoff + 4:aoff + 4 + blen] == b"ACL!!" and alen == 4 + blen
    out = response_head(p) + struct.pack("<IIIIIIII", vo, vl, eo, 0, 9, 0, aoff, alen) + values
    assert out == p


def expect_class_ids(el, p, v):
    assert [e[0] for e in el] == [20, 21, 22] and el[1][4] != NONE and el[0][4] == NONE


def expect_bind(el, p, v):
    for i, e in enumerate(el):
        hdr, rid0 = struct.unpack_from("<II", e[0])
        assert (hdr, rid0) == (0x50000 + i, 0xC0DE0000 + i)
        assert (e[2], e[3], e[4]) == (40 + i, 9 << 16, 0x900 + i)


def expect_unbind(el, p, v):
    assert [e[0] for e in el] == [60, 61, 62]


def expect_enum(el, p, v):
    assert [struct.unpack_from("<I", e[0])[0] for e in el] == [0x70000, 0x70001, 0x70002]
    assert struct.unpack_from("<II", p, 48) == (NONE, 0)


def expect_handles(el, p, v):
    assert struct.unpack_from("<I", el[0][0])[0] == 0x80000 and el[2][0] == bytes(20)


def expect_integrity(el, p, v):
    assert [(e[0], e[1]) for e in el] == [(100, 200), (101, 201), (102, 202)]


def expect_action(el, p, v):
    for i, e in enumerate(el):
        assert e[0] == 30 + i
        if i == 1:
            assert e[2] == 0 and e[6] != NONE
            continue
        assert e[2] == 11 and e[6] == NONE
        n, spare = struct.unpack_from("<II", v, e[4])
        dtype, _, soff, slen = struct.unpack_from("<IIII", v, e[4] + 8)
        assert (n, dtype) == (1, 8) and v[soff:soff + slen] == b"out\0" and e[5] == 8 + 16 * n


def expect_monitor(el, p, v):
    assert el[0][:5] == (0, 0, 0, 70, 5) and el[0][5:7] == (0x05060708, 0x01020304)
    assert el[1][:7] == (-1, 0, 0, 71, 0, 0, 0) and el[1][7] != NONE
    assert el[2][:5] == (0x200, 2, 0, 72, 1)


def expect_log(el, p, v):
    assert [(e[0], e[4]) for e in el] == [(1, 0x5000), (2, 0x5001), (3, 0x5002)]
    assert el[1][2] != NONE and el[0][2] == NONE


def notification(p, code, target):
    header(p, 1, code)
    assert struct.unpack_from("<H", p, 6)[0] == 0
    typ, idx, z, w8, w12 = struct.unpack_from("<HHIII", p, 8)
    assert (typ, idx, z, w8, w12) == target
    return struct.pack("<IHHHHIII", len(p) | 1 << 24, code, 0, *target)


CLASS9 = (2, 0, 0, 9, 0)


def check_n2003(p):
    out = notification(p, 0x2003, CLASS9)
    (n,) = struct.unpack_from("<I", p, 24)
    hs = [p[28 + 20 * i:48 + 20 * i] for i in range(n)]
    assert [struct.unpack_from("<I", h)[0] for h in hs] == [0x90000, 0x90001]
    assert out + struct.pack("<I", n) + b"".join(hs) == p


def check_n2004(p):
    out = notification(p, 0x2004, CLASS9)
    vo, vl, n, z = struct.unpack_from("<IIII", p, 24)
    assert n == 2 and z == 0 and vo == 40 + 16 * n
    els = [struct.unpack_from("<iIII", p, 40 + 16 * i) for i in range(n)]
    assert els[0][:2] == (3, 8) and p[vo + els[0][2]:vo + els[0][2] + els[0][3]] == b"changed\0"
    assert els[1] == (4, 2, 0xFFFFFFFF, 0)
    body = b"".join(struct.pack("<iIII", *e) for e in els)
    assert out + struct.pack("<IIII", vo, vl, n, 0) + body + p[vo:vo + vl] == p and len(p) == vo + vl


def check_n2008(p):
    out = notification(p, 0x2008, CLASS9)
    h = p[24:44]
    n, z1, z2 = struct.unpack_from("<III", p, 44)
    els = [struct.unpack_from("<QII", p, 56 + 16 * i) for i in range(n)]
    assert els == [(0xABCD000000000000, 1, 0), (0xABCD000000000001, 2, 0)] and (z1, z2) == (0, 0)
    assert out + h + struct.pack("<III", n, 0, 0) + b"".join(struct.pack("<QII", *e) for e in els) == p


def check_n200a(p):
    out = notification(p, 0x200A, CLASS9)
    h = p[24:44]
    (w,) = struct.unpack_from("<Q", p, 48)
    assert w == 0x1122334455667788
    assert out + h + bytes(4) + struct.pack("<Q", w) == p


def check_n200b(p):
    out = notification(p, 0x200B, (0, 0, 0, 0, 0))
    a, b, n = struct.unpack_from("<III", p, 24)
    assert (a, b, n) == (0x11, 0x22, 3) and p[36:] == b"xyz"
    assert out + struct.pack("<III", a, b, n) + b"xyz" == p


def check_short(code, tail):
    def check(p):
        out = notification(p, code, CLASS9)
        assert out + tail == p
    return check


def lists(code, expect):
    return lambda p: check_list(p, code, expect)


CHECKS = {
    "simple_error.pkt": check_simple_error,
    "attr_ids.pkt": check_attr_ids,
    "attr_values.pkt": check_attr_values,
    "rm_ident.pkt": check_rm_ident,
    "class_message.pkt": check_class_message,
    "r4002.pkt": lists(0x4002, expect_class_ids),
    "r400b.pkt": lists(0x400B, expect_bind),
    "r400c.pkt": lists(0x400C, expect_unbind),
    "r4006.pkt": lists(0x4006, expect_enum),
    "r4001.pkt": lists(0x4001, expect_handles),
    "r4010.pkt": lists(0x4010, expect_integrity),
    "r4011.pkt": lists(0x4011, expect_action),
    "r4020.pkt": lists(0x4020, expect_monitor),
    "r4018.pkt": lists(0x4018, expect_log),
    "r4019.pkt": check_acl,
    "n2003.pkt": check_n2003,
    "n2004.pkt": check_n2004,
    "n2008.pkt": check_n2008,
    "n200a.pkt": check_n200a,
    "n200b.pkt": check_n200b,
    "n2002.pkt": check_short(0x2002, struct.pack("<II", 0x5E6, 0)),
    "n2006.pkt": check_short(0x2006, b""),
    "n2009.pkt": check_short(0x2009, b""),
    "n200c.pkt": check_short(0x200C, b""),
}


def main():
    with tempfile.TemporaryDirectory() as d:
        subprocess.run([sys.argv[1], d], check=True)
        for name, check in CHECKS.items():
            check(Path(d, name).read_bytes())
            print("ok", name)


if __name__ == "__main__":
    main()
