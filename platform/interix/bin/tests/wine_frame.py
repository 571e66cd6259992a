"""Feeds request packets to a helper in server mode and checks the replies."""
import struct
import subprocess
import sys


def read_exact(f, n):
    data = b""
    while len(data) < n:
        part = f.read(n - len(data))
        if not part:
            raise SystemExit("reply cut short")
        data += part
    return data


def main():
    wine, exe = sys.argv[1], sys.argv[2]
    p = subprocess.Popen([wine, exe, "-x"], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    body = bytes((i * 7 + 1) & 0xFF for i in range(100))
    for cmd in (0x12345678, 0x7):
        p.stdin.write(struct.pack("<ii", 8 + len(body), cmd) + body)
        p.stdin.flush()
        msglen, rcmd, retcode, errnum = struct.unpack("<iiii", read_exact(p.stdout, 16))
        reply = read_exact(p.stdout, msglen - 16)
        if (msglen, rcmd, retcode, errnum, reply) != (96, cmd, -1, 2, body[:80]):
            raise SystemExit("unexpected reply %r" % ((msglen, rcmd, retcode, errnum),))
    # The interface list of the machine wine runs on: whole 80-byte entries.
    p.stdin.write(struct.pack("<iiii", 16, 0xC0086902 - (1 << 32), 8000, 0))
    p.stdin.flush()
    msglen, rcmd, retcode, errnum = struct.unpack("<iiii", read_exact(p.stdout, 16))
    reply = read_exact(p.stdout, msglen - 16)
    if retcode != 0 or len(reply) == 0 or len(reply) % 80 != 0:
        raise SystemExit("interface list: retcode %d, errnum %d, %d bytes" % (retcode, errnum, len(reply)))
    # The label of the first interface: its adapter's friendly name.
    name = reply[:64]
    p.stdin.write(struct.pack("<ii", 8 + 320, 0xC1406919 - (1 << 32)) + name + bytes(256))
    p.stdin.flush()
    msglen, rcmd, retcode, errnum = struct.unpack("<iiii", read_exact(p.stdout, 16))
    label = read_exact(p.stdout, msglen - 16)
    if retcode != 0 or msglen != 16 + 320 or label[:64] != name:
        raise SystemExit("label: retcode %d, errnum %d, %d bytes" % (retcode, errnum, msglen))
    print("label of %s under wine: '%s'" % (name.rstrip(b"\0").decode(), label[64:].split(b"\0")[0].decode("utf-8")))
    # The address listing: the counts, then the slots and a spare.
    p.stdin.write(struct.pack("<iii", 12, 0xC01C69C7 - (1 << 32), 2))
    p.stdin.flush()
    msglen, rcmd, retcode, errnum = struct.unpack("<iiii", read_exact(p.stdout, 16))
    count, msgsize = struct.unpack("<ii", read_exact(p.stdout, msglen - 16))
    msglen2 = struct.unpack("<iiii", read_exact(p.stdout, 16))[0]
    read_exact(p.stdout, msglen2 - 16)
    if retcode != 0 or msgsize != (count + 1) * 176 or msglen2 - 16 != msgsize:
        raise SystemExit("listing: retcode %d, %d addresses, %d bytes" % (retcode, count, msglen2 - 16))
    # The dead-man switch: an unknown request comes back -1/22 unchanged.
    # Loading installs the service and starts it; where wine's device host
    # cannot run the driver, the start fails (-4), a query finds no device
    # (-1, errno 9, no values) and stopping the service fails (-3). A driver
    # that runs answers all three with 0.
    def dms(request, param=0):
        p.stdin.write(struct.pack("<iiiiii", 24, 0xC0106928 - (1 << 32), request, param, 3, 4))
        p.stdin.flush()
        msglen, rcmd, retcode, errnum = struct.unpack("<iiii", read_exact(p.stdout, 16))
        return retcode, errnum, struct.unpack("<iiii", read_exact(p.stdout, msglen - 16))

    if dms(7, 5) != (-1, 22, (7, 5, 3, 4)):
        raise SystemExit("dead-man switch: unknown request %r" % (dms(7, 5),))
    got = {}
    for name, request in (("load", 1), ("query", 3), ("unload", 2)):
        got[name] = dms(request)
        print("dead-man switch %s under wine: retcode %d, errnum %d, record %r" % ((name,) + got[name]))
    if got["load"][0] == 0:
        if got["query"][0] != 0 or got["query"][2][2] < 0 or got["unload"][0] != 0:
            raise SystemExit("dead-man switch: driver started but %r" % (got,))
    elif got["load"] != (-4, 0, (1, 0, 3, 4)) or got["query"] != (-1, 9, (3, 0, -1, -1)) or \
            got["unload"] != (-3, 0, (2, 0, 3, 4)):
        raise SystemExit("dead-man switch: unexpected results %r" % (got,))
    p.stdin.close()
    if p.wait(timeout=120) != 0:
        raise SystemExit("exit status %d" % p.returncode)


main()
