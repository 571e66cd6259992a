#!/usr/bin/env python3
# Writes the seeds of rmgrapi_cdb_fuzz into cdb_corpus/: a 4-byte length,
# a configuration database, and the definition file of "Kv.A". The target
# sets the checksums itself.
import os
import struct
import sys


def section(pattrs_c, dattrs_c, pattrs, dattrs, name):
    s = bytearray(224)
    for ref, count, elem, items in ((24, 168, 72, pattrs_c), (32, 170, 136, dattrs_c),
                                    (40, 172, 72, pattrs), (48, 174, 136, dattrs)):
        if not items:
            struct.pack_into("<I", s, ref, 0xFFFFFFFF)
            continue
        struct.pack_into("<I", s, ref, len(s))
        struct.pack_into("<H", s, count, len(items))
        for item in items:
            e = bytearray(b"\xee" * elem)
            if elem == 72:
                struct.pack_into("<I", e, 36, item)
            else:
                struct.pack_into("<II", e, 104, *item)
            s += e
    struct.pack_into("<I", s, 160, len(s))
    struct.pack_into("<I", s, 8, 1)
    s += b"\0" + name.encode() + b"\0"
    while len(s) % 4:
        s.append(0)
    return bytes(s)


def cdef(sec):
    f = bytearray(112)
    struct.pack_into("<I", f, 24, 2)
    struct.pack_into("<I", f, 80, 1)
    struct.pack_into("<III", f, 96, 5, 112, len(sec))
    f += sec
    struct.pack_into("<I", f, 0, len(f) - 4)
    return bytes(f)


def cdb(max_id, records):
    b = bytearray(48 + 32 * len(records))
    struct.pack_into("<IH", b, 24, len(records), max_id)
    struct.pack_into("<H", b, 40, 0x21)
    pool = bytearray(b"\0")
    for i, (cid, name, dsect, flags) in enumerate(records):
        r = 48 + 32 * i
        struct.pack_into("<HxxH", b, r, cid, len(name))
        struct.pack_into("<IIH", b, r + 8, 0, dsect, flags)
        struct.pack_into("<I", b, r + 24, len(pool))
        pool += name.encode() + b"\0"
    struct.pack_into("<I", b, 32, len(b))
    b += pool
    while len(b) % 4:
        b.append(0)
    return bytes(b)


def seed(db, df):
    return struct.pack("<I", len(db)) + db + df


full = section([4, 8], [(2, 1)], [1, 11, 3], [(2, 1), (5, 3), (9, 0)], "Kv.A")
bare = section([], [], [], [], "Kv.A")
SEEDS = {
    "one_class": seed(cdb(3, [(2, "Kv.A", len(full), 0)]), cdef(full)),
    "var_directory": seed(cdb(2, [(2, "Kv.A", len(bare), 1)]), cdef(bare)),
    "no_classes": seed(cdb(4, []), b""),
    "two_records": seed(cdb(9, [(2, "Kv.A", len(full), 0), (9, "Kv.A", len(full), 1)]), cdef(full)),
}

out = os.path.join(os.path.dirname(os.path.abspath(sys.argv[0])), "cdb_corpus")
os.makedirs(out, exist_ok=True)
for name, data in SEEDS.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)
