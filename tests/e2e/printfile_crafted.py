# ozkbed-args: --lp
# The core print-file commands with the crafted client on a print share: OPEN_PRINT_FILE,
# WRITE_PRINT_FILE in pieces, the print IOCTL (job id, server and queue name), GET_PRINT_QUEUE
# while the printer holds the job, CLOSE_PRINT_FILE; the job prints byte for byte once the
# printer is enabled. A write on an unknown FID and IOCTL_SECONDARY are refused.
import os
import struct

import bed

ck = bed.Checks()
NT = 0x4001
BADHANDLE, NOTSUPPORTED = 0xC0000008, 0xC00000BB

bed.bedtool("lp", "printer", "P1", "Q1")
bed.bedtool("share", "add", "Q1", "Q1", 0xFFFF, 1)
out_dir = os.path.join(bed.ROOT, "lp", "spool", "out", "P1")


class Client:
    def __init__(self, name):
        self.mid = 10
        self.s, a = bed.session(name)
        n = bed.nt_negotiate(self.s)
        resp = bed.ntlmv1(bed.PASSWORD, n.challenge)
        words = struct.pack("<BBHHHHIHHII", 0xFF, 0, 0, 4356, 2, 0, 0, len(resp), len(resp), 0,
                            0x40)
        r = bed.exchange(self.s, bed.smb(0x73, words, resp + resp + b"tuser\0TESTDOM\0Unix\0bed\0",
                                         mid=2))
        self.uid = r.uid if r else 0
        x = self.send(0x75, struct.pack("<BBHHH", 0xFF, 0, 0, 0, 1),
                      b"\0\\\\TESTSRV\\Q1\0LPT1:\0", tid=0)
        self.tid = x.tid if x and x.status == 0 else 0

    def send(self, cmd, words=b"", data=b"", tid=None):
        self.mid += 1
        return bed.exchange(self.s, bed.smb(cmd, words, data, flags2=NT,
                                            tid=self.tid if tid is None else tid, pid=7,
                                            uid=self.uid, mid=self.mid))


c = Client("PRTCLI01")
if not ck.check(c.tid, "the print share connects"):
    ck.done()

bed.bedtool("lp", "disable", "P1")
x = c.send(0xC0, struct.pack("<HH", 0, 1), b"\x04crafted\0")
ck.check(x and x.status == 0 and x.wc == 1, "OPEN_PRINT_FILE: %r" % (x and hex(x.status)))
fid = x.word(0) if x and x.status == 0 else 0

data = bytes(range(256)) * 20 + b"\r\nend of the crafted job"
for at in range(0, len(data), 1000):
    piece = data[at:at + 1000]
    x = c.send(0xC1, struct.pack("<H", fid), b"\x01" + struct.pack("<H", len(piece)) + piece)
    ck.check(x and x.status == 0 and x.wc == 0, "WRITE_PRINT_FILE at %d: %r" %
             (at, x and hex(x.status)))
x = c.send(0xC1, struct.pack("<H", fid + 100), b"\x01\x01\x00z")
ck.check(x and x.status == BADHANDLE, "WRITE_PRINT_FILE unknown FID: %r" % (x and hex(x.status)))

# The IOCTL's 14 words: FID, category, function, then the transaction counts (none).
x = c.send(0x27, struct.pack("<HHHHHHHIHHHHH", fid, 0x53, 0x60, 0, 0, 0, 32, 0, 0, 0, 0, 0, 0))
ok = x is not None and x.status == 0 and x.wc == 8 and x.flags == 0x88
ck.check(ok, "IOCTL: %r" % ((x and (hex(x.status), x.wc, hex(x.flags))),))
if ok:
    ck.check([x.word(i) for i in range(8)] == [0, 32, 0, 0, 0, 32, 52, 0] and x.bc == 33,
             "IOCTL words %r, ByteCount %d" % ([x.word(i) for i in range(8)], x.bc))
    body = x.raw[4 + 52:4 + 52 + 32]
    jobid = struct.unpack_from("<H", body)[0]
    ck.check(jobid != 0, "IOCTL job id 0")
    ck.check(body[2:18] == b"TESTSRV".ljust(15, b" ") + b"\0", "IOCTL server %r" % body[2:18])
    ck.check(body[18:32] == b"Q1".ljust(14, b"\0"), "IOCTL queue %r" % body[18:32])
x = c.send(0x27, struct.pack("<HHH", fid, 0x53, 0x61))
ck.check(x and x.status == NOTSUPPORTED, "IOCTL 0x61: %r" % (x and hex(x.status)))
x = c.send(0x28, b"\0" * 16)
ck.check(x and x.status == NOTSUPPORTED, "IOCTL_SECONDARY: %r" % (x and hex(x.status)))

x = c.send(0xC2, struct.pack("<H", fid))
ck.check(x and x.status == 0, "CLOSE_PRINT_FILE: %r" % (x and hex(x.status)))
x = c.send(0xC2, struct.pack("<H", fid))
ck.check(x and x.status == 0, "CLOSE_PRINT_FILE again: %r" % (x and hex(x.status)))

# The disabled printer holds the job: the queue lists it with its size.
x = c.send(0xC3, struct.pack("<HH", 10, 0))
ok = x is not None and x.status == 0 and x.wc == 2
ck.check(ok, "GET_PRINT_QUEUE: %r" % (x and hex(x.status)))
if ok:
    n = x.word(0)
    ck.check(n == 1 and x.word(1) == 0, "GET_PRINT_QUEUE entries %d restart %d" %
             (n, x.word(1)))
    ck.check(x.bc == 28 * n + 3 and x.data[0] == 1, "GET_PRINT_QUEUE bytes %d" % x.bc)
    if n == 1:
        e = x.data[3:3 + 28]
        size = struct.unpack_from("<I", e, 7)[0]
        user = e[12:28].rstrip(b"\0")
        ck.check(size == len(data), "queued size %d, sent %d" % (size, len(data)))
        ck.check(user.lower() == b"tuser", "queued user %r" % user)
        ck.check(e[4] in (1, 3, 4, 6), "queued status %d" % e[4])

bed.bedtool("lp", "enable", "P1")


def printed():
    return os.path.isdir(out_dir) and os.listdir(out_dir)


ck.check(bed.wait_for(printed, 20), "nothing reached %s" % out_dir)
if printed():
    names = sorted(os.listdir(out_dir))
    ck.check(len(names) == 1, "printed files: %s" % names)
    with open(os.path.join(out_dir, names[0]), "rb") as f:
        ck.check(f.read() == data, "the printed file differs from what was sent")
ck.done()
