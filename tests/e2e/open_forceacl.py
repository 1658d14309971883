# ForceFileAcl: with 1 a file created by OPEN_ANDX or CREATE gets a descriptor of its own in the
# ACL store; opening an existing file adds none; with 0 (the default) created files get none.
import os
import struct

import bed

ck = bed.Checks()
DISK = os.path.realpath(bed.path("shares", "disk"))
FILE_PARAMS = r"SYSTEM\CurrentControlSet\Services\QuorvaneServer\FileServiceParameters"
NT = 0x4001


def logon(name):
    s, r = bed.logged_on(name)
    x = bed.exchange(s, bed.smb(0x75, struct.pack("<BBHHH", 0xFF, 0, 0, 0, 1),
                                b"\0\\\\TESTSRV\\DISK\0?????\0", flags2=NT, uid=r.uid, mid=3))
    return s, r.uid, x.tid


def open_andx(conn, name, fn):
    s, uid, tid = conn
    x = bed.exchange(s, bed.smb(0x2D, struct.pack("<BBHHHHHIHIII", 0xFF, 0, 0, 0, 0x42, 0x16, 0,
                                                  0, fn, 0, 0, 0), name.encode() + b"\0",
                                flags2=NT, tid=tid, uid=uid, mid=5))
    return x


def create(conn, name):
    s, uid, tid = conn
    return bed.exchange(s, bed.smb(0x03, struct.pack("<HI", 0x20, 0),
                                   b"\x04\\" + name.encode() + b"\0", flags2=NT, tid=tid, uid=uid,
                                   mid=6))


def close(conn, fid):
    s, uid, tid = conn
    bed.exchange(s, bed.smb(0x04, struct.pack("<HI", fid, 0), flags2=NT, tid=tid, uid=uid, mid=7))


def own_sd(name):
    return bed.bedtool("sd", os.path.join(DISK, name)).strip() != "none"


def run(force):
    conn = logon("FORCEACL%d" % force)
    for name, how in (("oa%d.txt" % force, "open_andx"), ("cr%d.txt" % force, "create")):
        x = open_andx(conn, name, 0x11) if how == "open_andx" else create(conn, name)
        if not ck.check(x is not None and x.status == 0,
                        "ForceFileAcl %d: %s of %s: %s" % (force, how, name, x and hex(x.status))):
            continue
        close(conn, x.word(2) if how == "open_andx" else x.word(0))
        ck.check(own_sd(name) == bool(force), "ForceFileAcl %d: %s of %s: own descriptor %s" %
                 (force, how, name, own_sd(name)))
    p = os.path.join(DISK, "old%d.txt" % force)
    with open(p, "w") as f:
        f.write("old")
    os.chmod(p, 0o666)
    x = open_andx(conn, "old%d.txt" % force, 0x01)
    ck.check(x is not None and x.status == 0, "ForceFileAcl %d: open of an existing file" % force)
    if x is not None and x.status == 0:
        close(conn, x.word(2))
    ck.check(not own_sd("old%d.txt" % force),
             "ForceFileAcl %d: opening an existing file gave it a descriptor" % force)
    conn[0].close()


run(0)
bed.restart(reg={(FILE_PARAMS, "ForceFileAcl"): 1})
run(1)
ck.done()
