"""Feeds request packets to windiskhelper in server mode under wine."""
import struct
import subprocess
import sys

DEVICE_INFO = 932
PARTITION_INFO = 1384


def read_exact(f, n):
    data = b""
    while len(data) < n:
        part = f.read(n - len(data))
        if not part:
            raise SystemExit("reply cut short")
        data += part
    return data


def layout(body):
    """The number of disk records the packed inventory holds (0: none fits)."""
    for n in range(1, len(body) // DEVICE_INFO + 1):
        at = n * DEVICE_INFO
        whole = True
        for i in range(n):
            count, offset = struct.unpack_from("<iI", body, i * DEVICE_INFO + 924)
            if count < 0 or (count > 0 and offset != at) or (count == 0 and offset != 0):
                whole = False
                break
            at += count * PARTITION_INFO
        if whole and at == len(body):
            return n
    return 0


def main():
    wine, exe = sys.argv[1], sys.argv[2]
    p = subprocess.Popen([wine, exe, "-x"], stdin=subprocess.PIPE, stdout=subprocess.PIPE)

    def request(cmd, volume=b"", address=b"", drive=b""):
        body = bytearray(548)
        body[0:len(volume)] = volume
        body[261:261 + len(address)] = address
        body[284:284 + len(drive)] = drive
        p.stdin.write(struct.pack("<ii", 8 + len(body), cmd) + bytes(body))
        p.stdin.flush()
        msglen, rcmd, retcode, errnum = struct.unpack("<iiii", read_exact(p.stdout, 16))
        if rcmd != cmd:
            raise SystemExit("reply to %d names %d" % (cmd, rcmd))
        return retcode, errnum, read_exact(p.stdout, msglen - 16)

    for cmd in (0, 13, 19):
        if request(cmd) != (26, 0, b""):
            raise SystemExit("unsupported request %d: %r" % (cmd, request(cmd)[:2]))
    # The inventory of wine's disks: whole records, the partitions behind the
    # disks at the offsets the records give.
    retcode, errnum, body = request(4)
    disks = layout(body) if retcode == 0 and body else 0
    if body and disks == 0:
        raise SystemExit("inventory of %d bytes is not whole records" % len(body))
    print("windiskhelper inventory under wine: retcode %d, errnum %d, %d slots, %d bytes"
          % (retcode, errnum, disks, len(body)))
    retcode, errnum, _ = request(5, address=b"SCSI99:9:9:9")
    if retcode not in (28, 29):
        raise SystemExit("reserve of an unknown address: %d" % retcode)
    print("windiskhelper reserve of an unknown address under wine: retcode %d" % retcode)
    p.stdin.close()
    if p.wait(timeout=120) != 0:
        raise SystemExit("exit status %d" % p.returncode)


main()
