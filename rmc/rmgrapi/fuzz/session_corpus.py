#!/usr/bin/env python3
# Writes the seeds of rmgrapi_session_fuzz into session_corpus/: message
# streams of the daemon, without the identification the target sends
# first. Groups are described in the steps of the fake daemon's group
# builder (build, target, command, w16/w32/w64, text, send).
import os
import struct
import sys


def message(packets):
    at = 16 + 8 * len(packets)
    m = bytearray(at)
    m[4:7] = b"\x01\x02\x02"
    struct.pack_into("<I", m, 8, len(packets))
    for i, p in enumerate(packets):
        while len(m) % 8:
            m.append(0)
        struct.pack_into("<I", m, 16 + 8 * i, len(m))
        m += p
    struct.pack_into("<I", m, 0, len(m))
    return bytes(m)


def notification(code, size, fields=()):
    p = bytearray(size)
    struct.pack_into("<IH", p, 0, size | 1 << 24, code)
    struct.pack_into("<H", p, 8, 1)
    for fmt, off, value in fields:
        struct.pack_into(fmt, p, off, value)
    return message([bytes(p)])


def groups(script):
    out, flags, targets, commands = [], 0, [], []
    for line in script.strip().splitlines():
        op, *a = line.split()
        if op == "build":
            flags, targets, commands = int(a[0], 16), [], []
        elif op == "target":
            t = bytearray(16)
            struct.pack_into("<HHxxxxII", t, 0, int(a[0]), int(a[1]), int(a[2], 16), int(a[3], 16))
            targets.append(t)
        elif op == "command":
            c = bytearray(max(8, int(a[1])))
            struct.pack_into("<IH", c, 0, len(c), int(a[0], 16))
            commands.append(c)
        elif op in ("w16", "w32", "w64"):
            fmt = {"w16": "<H", "w32": "<I", "w64": "<Q"}[op]
            struct.pack_into(fmt, commands[-1], int(a[0]), int(a[1], 16))
        elif op == "text":
            s = a[1].encode() + b"\0"
            commands[-1][int(a[0]):int(a[0]) + len(s)] = s
        elif op == "send":
            g = bytearray(56 + 8 * len(commands))
            struct.pack_into("<IIIIII", g, 4, 0xA1, 0xB2, flags, len(targets), len(commands), 0)
            struct.pack_into("<I", g, 32, 0xFFFFFFFF)
            struct.pack_into("<I", g, 40, 0xFFFFFFFF)
            while len(g) % 8:
                g.append(0)
            struct.pack_into("<I", g, 48, len(g) if targets else 0xFFFFFFFF)
            for t in targets:
                g += t
            for j, c in enumerate(commands):
                while len(g) % 8:
                    g.append(0)
                struct.pack_into("<I", g, 56 + 8 * j, len(g))
                g += c
            struct.pack_into("<I", g, 0, len(g) | 2 << 24)
            out.append(message([bytes(g)]))
    return b"".join(out)


BIND = "build 0\ntarget 1 0 0 0\ncommand 4002 24\nw32 8 2\nw16 14 7\nw16 16 2\nsend\n"
DEFINE = "build 0\ntarget 2 0 2 0\ncommand 400b 64\nw32 8 2\nw32 32 1\nw32 56 2\nsend\n"
REFRESH = "build 0\ntarget 2 0 2 0\ncommand 400f 8\nsend\n"

# An asynchronous error whose block has id -1 and no texts.
ASYNC = bytearray(88)
struct.pack_into("<IH", ASYNC, 0, 88 | 1 << 24, 0x1003)
struct.pack_into("<H", ASYNC, 8, 1)
struct.pack_into("<II", ASYNC, 24, 1, 0)
struct.pack_into("<I", ASYNC, 32, 40)
struct.pack_into("<iIIiiI", ASYNC, 40, -1, 0xFFFFFFFF, 0xFFFFFFFF, 1, 2, 0xFFFFFFFF)

SEEDS = {
    "refresh": groups(REFRESH),
    "bind": groups(BIND),
    "define_get_set": groups(BIND + DEFINE +
                             "build 0\ntarget 2 0 2 0\ncommand 4013 24\nw32 8 3\nw32 12 1\nw32 16 2\nw32 20 0\n"
                             "command 4013 12\nw32 8 0\ncommand 4006 8\ncommand 4019 8\ncommand 400f 8\nsend\n"
                             "build 0\ntarget 3 0 0 20000\ncommand 4013 16\nw32 8 1\nw32 12 1\nsend\n"
                             "build 4\ntarget 3 0 0 20000\ntarget 3 1 1 20000\n"
                             "command 4014 40\nw32 8 ffffffff\nw32 16 1\nw32 24 1\nw32 28 2\n"
                             "command 4014 40\nw32 8 ffffffff\nw32 16 1\nw32 24 2\nw32 28 2\nsend\n"),
    "stop_on_error": groups(BIND + "build 2\ntarget 2 0 2 0\ncommand 4013 16\nw32 8 1\nw32 12 1\n"
                            "command 4014 72\nw32 8 ffffffff\nw32 16 3\nw32 24 0\nw32 28 2\nw32 40 1\n"
                            "w32 44 2\nw32 56 2\nw32 60 2\nsend\n"),
    "suspended": groups(BIND) + notification(0x1009, 24) +
                 groups("build 1\ntarget 2 0 2 0\ncommand 4013 16\nw32 8 1\nw32 12 1\nsend\n") +
                 notification(0x100a, 24),
    "monitoring": groups(BIND + DEFINE + "build 0\ntarget 2 0 2 0\ncommand 401e 16\nw32 8 1\nw32 12 0\nsend\n"
                         "build 0\ntarget 3 0 0 20000\ncommand 4020 32\nw16 8 1\nw32 12 2\nw16 16 1e\nw32 20 0\n"
                         "w16 24 1e\nw32 28 5\nsend\n"
                         "build 0\ntarget 3 0 0 20000\ncommand 4021 24\nw16 8 1\nw32 12 2\nw32 16 0\nw32 20 5\nsend\n"
                         "build 0\ntarget 2 0 2 0\ncommand 4023 24\nw64 8 100\ntext 20 x\nsend\n"
                         "build 0\ntarget 2 0 2 0\ncommand 4024 16\nw64 8 100\nsend\n"
                         "build 0\ntarget 2 0 2 0\ncommand 401f 16\nw32 8 1\nw32 12 0\nsend\n"),
    "bad_commands": groups(BIND + "build 0\ntarget 2 0 2 0\ncommand 4013 16\nw32 8 3e8\nsend\n"
                           "build 0\ntarget 2 0 2 0\ncommand 4007 16\nw64 8 4141414141414141\nsend\n"
                           "build 0\ntarget 2 0 2 0\ncommand 400c 16\nw32 8 40000000\nsend\n"
                           "build 4\ntarget 2 0 2 0\ncommand 4013 16\nw32 8 1\ncommand 4013 16\nw32 8 1\nsend\n"
                           + REFRESH),
    "notifications": message([bytes(ASYNC)]) +
                     notification(0x1007, 48, [("<I", 24, 5), ("<I", 28, 6), ("<I", 32, 5), ("<5s", 36, b"hello")]) +
                     notification(0x1006, 24) + notification(0x1008, 24) +
                     notification(0x1002, 32, [("<I", 24, 0)]),
}

out = os.path.join(os.path.dirname(os.path.abspath(sys.argv[0])), "session_corpus")
os.makedirs(out, exist_ok=True)
for name, data in SEEDS.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)
