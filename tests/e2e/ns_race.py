# Two clients in two server processes race: B keeps opening, writing and checking .tmp files
# while A deletes them by wildcard, renames them and copies them. A file B holds open is never
# unlinked, renamed or copied under it (B sees a sharing violation or its data intact), and a
# name B made between A's check and rename is never replaced by A's file.
import os
import pwd
import struct
import threading

import bed

bed.restart(reg={(bed.PROC_PARAMS, "MinVCPerProc"): 1, (bed.PROC_PARAMS, "MaxVCPerProc"): 1})
ck = bed.Checks()
disk = bed.path("shares", "disk")
TUSER = pwd.getpwnam("tuser")
os.chown(disk, TUSER.pw_uid, TUSER.pw_gid)
NT = 0x4001
ROUNDS = 150


class Client(bed.DiskClient):
    def __init__(self, name):
        super().__init__(name, ck, NT)

    def openx(self, name, func=0x11, access=0x12):
        words = struct.pack("<BBHHHHHIHIII", 0xFF, 0, 0, 0, access, 0x16, 0, 0, func, 0, 0, 0)
        x = self.cmd(0x2D, words, name.encode() + b"\0")
        return (x.word(2) if x is not None and x.status == 0 else None), x

    def write(self, fid, data):
        x = self.cmd(0x0B, struct.pack("<HHIH", fid, len(data), 0, 0),
                     b"\x01" + struct.pack("<H", len(data)) + data)
        return x is not None and x.status == 0

    def close(self, fid):
        self.cmd(0x04, struct.pack("<HI", fid, 0))


a = Client("RACEA")
b = Client("RACEB")
ck.check(bed.serving_pid("RACEA") != bed.serving_pid("RACEB"), "two server processes")
problems = []


def s4(t):
    return b"\x04" + t.encode() + b"\0"


def b_loop():
    for i in range(ROUNDS):
        name = "r%d.tmp" % (i % 4)
        fid, x = b.openx("\\" + name)
        if fid is None:
            # Refused (in use, or gone between the open's look-up and its registration): B holds
            # nothing that could change under it.
            if x is None:
                problems.append("B open %s: no answer" % name)
            continue
        data = ("round %d of B" % i).encode()
        if not b.write(fid, data):
            problems.append("B write %s failed" % name)
        b.cmd(0x05, struct.pack("<H", fid))  # FLUSH: the data on disk
        try:
            with open(os.path.join(disk, name), "rb") as f:
                got = f.read(len(data))
            if got != data:
                problems.append("B's open %s holds %r" % (name, got))
        except OSError as e:
            problems.append("B's open %s is gone: %s" % (name, e))
        b.close(fid)
        # A name B makes: A's rename must never replace it.
        mine = "made%d.new" % i
        fid, x = b.openx("\\" + mine, func=0x10)
        if fid is not None:
            b.write(fid, b"B made it")
            b.close(fid)


def a_loop():
    for i in range(ROUNDS):
        a.cmd(0x06, struct.pack("<H", 0), s4("\\*.tmp"))
        a.cmd(0x07, struct.pack("<H", 0x16), s4("\\r1.tmp") + s4("\\r1.bak"))
        a.cmd(0x29, struct.pack("<HHH", 0xFFFF, 0x12, 0), s4("\\r2.tmp") + s4("\\copy.bak"))
        src = os.path.join(disk, "a%d.src" % i)
        with open(src, "w") as f:
            f.write("A's file")
        os.chown(src, TUSER.pw_uid, TUSER.pw_gid)
        a.cmd(0x07, struct.pack("<H", 0x16), s4("\\a%d.src" % i) + s4("\\made%d.new" % i))


tb = threading.Thread(target=b_loop)
ta = threading.Thread(target=a_loop)
tb.start()
ta.start()
tb.join()
ta.join()
ck.check(not problems, "B saw no change under its opens: %s" % problems[:5])
replaced = []
for i in range(ROUNDS):
    p = os.path.join(disk, "made%d.new" % i)
    src = os.path.join(disk, "a%d.src" % i)
    if os.path.exists(p) and os.path.exists(src):
        with open(p) as f:
            if f.read() != "B made it":
                replaced.append(i)
    if not os.path.exists(src) and not os.path.exists(p):
        replaced.append(i)
ck.check(not replaced, "names B made were never replaced: %s" % replaced[:5])
ck.done()
