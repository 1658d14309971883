# The attribute and information commands end to end: smbclient's echo, ECHO numbering by a crafted
# client, QUERY/SET_INFORMATION by path and QUERY/SET_INFORMATION2 by FID, CHECK_DIRECTORY (also
# through impacket), QUERY_INFORMATION_DISK against the share's statvfs, command 0x21, commands
# without a handler (ERRSRV 22 and event 6280 with the request's first 52 bytes and the client's
# name) and the escape list through the path commands.
import os
import pwd
import struct
import subprocess
import time

import bed

ck = bed.Checks()
disk = bed.path("shares", "disk")
outside = bed.path("outside")
os.makedirs(outside, exist_ok=True)
marker = os.path.join(outside, "marker")
with open(marker, "w") as f:
    f.write("marker")
tuser = pwd.getpwnam("tuser").pw_uid


def local(name, data="", mode=0o666, owner=True):
    p = os.path.join(disk, name)
    with open(p, "w") as f:
        f.write(data)
    os.chmod(p, mode)
    if owner:
        os.chown(p, tuser, -1)
    return p


rc, out = bed.smbclient(("-c", "echo 3 hello"), share="disk", name="INFOECHO")
ck.check(rc == 0 and "NT_STATUS_" not in out, "smbclient echo: rc %d %s" % (rc, out[-300:]))

s, r = bed.logged_on("INFOCMDS")
ck.check(r is not None and r.status == 0, "logon")
uid = r.uid
x = bed.exchange(s, bed.smb(0x75, struct.pack("<BBHHH", 0xFF, 0, 0, 0, 1),
                            b"\0\\\\TESTSRV\\DISK\0?????\0", uid=uid))
ck.check(x is not None and x.status == 0, "tree connect")
tid = x.tid if x else 0


def call(cmd, words=b"", data=b"", mid=1, t=None):
    return bed.exchange(s, bed.smb(cmd, words, data, tid=tid if t is None else t, uid=uid,
                                   mid=mid))


def err(x):
    return None if x is None else (x.eclass, x.ecode)


def path(p):
    return b"\x04" + p.encode() + b"\0"


# ECHO: three numbered replies with the data; a count of 0 answers nothing.
s.sendall(bed.smb(0x2B, struct.pack("<H", 3), b"hello", tid=tid, uid=uid, mid=77))
echoes = [bed.Reply(bed.recv_message(s)) for _ in range(3)]
ck.check([e.word(0) for e in echoes] == [1, 2, 3], "echo numbers %r" %
         [e.word(0) for e in echoes])
ck.check(all(e.data == b"hello" and e.mid == 77 and e.status == 0 for e in echoes), "echo data")
s.sendall(bed.smb(0x2B, struct.pack("<H", 0), b"none", tid=tid, uid=uid, mid=78))
after = call(0x10, data=path("\\"), mid=79)
ck.check(after is not None and after.cmd == 0x10 and after.mid == 79,
         "echo of count 0 answered: %r" % ((after and (after.cmd, after.mid)),))

# QUERY_INFORMATION: odd seconds round up; errors by what is missing.
local("odd.txt", "x" * 321)
os.utime(os.path.join(disk, "odd.txt"), (1700000001, 1700000001))
q = call(0x08, data=path("\\odd.txt"))
ck.check(q is not None and q.status == 0 and q.wc == 10, "query odd.txt: %s" % str(err(q)))
if q is not None and q.wc == 10:
    t = q.word(1) | q.word(2) << 16
    ck.check(t == 1700000002, "modification time %d" % t)
    ck.check((q.word(3) | q.word(4) << 16) == 321, "size")
for what, p, want in (("missing file", "\\nofile", (1, 2)), ("missing dir", "\\nodir\\x", (1, 3))):
    x = call(0x08, data=path(p))
    ck.check(err(x) == want, "query %s: %s" % (what, err(x)))

# SET_INFORMATION: time words 0 change only the attributes; a non-owner on an ordinary group.
p = local("set.txt", "data")
os.utime(p, (1600000000, 1600000000))
x = call(0x09, struct.pack("<HI", 0x01, 0) + b"\0" * 10, path("\\set.txt"))
st = os.stat(p)
ck.check(x is not None and x.status == 0 and not (st.st_mode & 0o222) and
         st.st_mtime == 1600000000, "set read-only: %s mode %o mtime %d" %
         (err(x), st.st_mode, st.st_mtime))
x = call(0x09, struct.pack("<HI", 0, 1650000000) + b"\0" * 10, path("\\set.txt"))
ck.check(x is not None and x.status == 0 and os.stat(p).st_mtime == 1650000000,
         "set time: %s" % str(err(x)))
other = local("other.txt", "data", owner=False)
os.chown(other, 0, 65534)
x = call(0x09, struct.pack("<HI", 0x01, 0) + b"\0" * 10, path("\\other.txt"))
ck.check(err(x) == (1, 5) and os.stat(other).st_mode & 0o200, "non-owner: %s" % str(err(x)))

# QUERY_INFORMATION2 and SET_INFORMATION2 by FID.
local("empty.txt", "")
o = call(0x02, struct.pack("<HH", 2, 0x16), path("\\empty.txt"))
if ck.check(o is not None and o.status == 0, "open empty.txt: %s" % str(err(o))):
    fid = o.word(0)
    q2 = call(0x23, struct.pack("<H", fid))
    ck.check(q2 is not None and q2.wc == 11 and (q2.word(8) | q2.word(9) << 16) == 1,
             "allocation of an empty file: %s" % (q2 and q2.words.hex()))
    before = os.stat(os.path.join(disk, "empty.txt"))
    date = ((2021 - 1980) << 9) | (6 << 5) | 15
    tw = (12 << 11) | (30 << 5)
    x = call(0x22, struct.pack("<HHHHHHH", fid, 0, 0, 0, 0, date, tw))
    after = os.stat(os.path.join(disk, "empty.txt"))
    ck.check(x is not None and x.status == 0 and int(after.st_atime) == int(before.st_atime) and
             time.gmtime(after.st_mtime)[:5] == (2021, 6, 15, 12, 30),
             "set write time only: %s atime %d->%d mtime %r" %
             (err(x), before.st_atime, after.st_atime, time.gmtime(after.st_mtime)[:6]))
    call(0x04, struct.pack("<HI", fid, 0))

# CHECK_DIRECTORY.
os.makedirs(os.path.join(disk, "dir"), exist_ok=True)
ck.check(err(call(0x10, data=path("\\dir"))) == (0, 0), "check dir")
ck.check(err(call(0x10, data=path("\\odd.txt"))) == (1, 3), "check a file")
ck.check(err(call(0x10, data=path("\\nodir"))) == (1, 3), "check missing")
conn = bed.impacket_conn("INFOIMPK")
conn.login("tuser", bed.PASSWORD, "TESTDOM")
try:
    conn.getSMBServer().check_dir("DISK", "\\dir")
    ok = True
except Exception as e:
    ok = False
    print("impacket check_dir:", e)
ck.check(ok, "impacket check_dir of a directory")
try:
    conn.getSMBServer().check_dir("DISK", "\\odd.txt")
    refused = False
except Exception:
    refused = True
ck.check(refused, "impacket check_dir of a file succeeded")
conn.close()

# QUERY_INFORMATION_DISK against the share's own figures.
d = call(0x80)
if ck.check(d is not None and d.status == 0 and d.wc == 5, "disk info: %s" % str(err(d))):
    total, per, size, free = d.word(0), d.word(1), d.word(2), d.word(3)
    v = os.statvfs(disk)
    want = v.f_blocks * v.f_frsize
    got = total * per * size
    ck.check(per > 0 and size > 0 and (total == 0xFFFF or abs(got - want) <= per * size),
             "disk units %d x %d x %d for %d bytes" % (total, per, size, want))
    ck.check(free <= total, "free units %d of %d" % (free, total))

# Command 0x21: disk, label and server information.
x = call(0x21, struct.pack("<H", 0x8003))
if ck.check(x is not None and x.status == 0 and x.wc == 24, "0x21: %s" % str(err(x))):
    w = x.words
    ck.check(struct.unpack_from("<I", w, 4)[0] == 8 and struct.unpack_from("<H", w, 16)[0] == 512,
             "0x21 disk fields")
    ck.check(struct.unpack_from("<HHH", w, 24) == (1, 3, 30), "0x21 server fields")
    ck.check(x.bc == w[22] + 1 and x.data[w[22]:w[22] + 1] == b"\0", "0x21 label")

# Commands without a handler: ERRSRV 22 without words, event 6280 with the first 52 bytes.
probe = b"PROBE-0123456789-ABCDEFGHIJ"
for cmd in (0x1C, 0x20, 0x99):
    x = call(cmd, struct.pack("<HH", 0x5151, cmd), b"\x04" + probe + b"\0", mid=0x4000 + cmd)
    ck.check(x is not None and err(x) == (2, 22) and x.wc == 0 and x.bc == 0,
             "command 0x%02X: %r" % (cmd, x and (err(x), x.wc, x.bc)))
sent = bed.smb(0x99, struct.pack("<HH", 0x5151, 0x99), b"\x04" + probe + b"\0", tid=tid,
               uid=uid, mid=0x4099)[4:]
evt = os.path.join(bed.ROOT, "logs", "sysevent.evt")


def logged():
    try:
        with open(evt, "rb") as f:
            data = f.read()
    except OSError:
        return False
    return sent[:52] in data and sent[:53] not in data


ck.check(bed.wait_for(logged), "event data is not the request's first 52 bytes")
ck.check(any(e[0] == 6280 and "INFOCMDS" in e[2] for e in bed.events("System")),
         "no event 6280 naming the client")

# The escape list through the path commands.
ESCAPES = ["..\\x", "a\\..\\..\\x", "\\..", "..\\..\\etc\\passwd", "a/..\\../x", "\\.\\..",
           "./../x", "....\\..\\..", "\\\\..\\x", "//..//x", "..\\..\\outside\\marker",
           "dir\\..\\..\\..\\outside\\marker", "..\\outside"]
for p in ESCAPES:
    for cmd, words in ((0x08, b""), (0x09, struct.pack("<HI", 0x01, 1700000000) + b"\0" * 10),
                       (0x10, b"")):
        x = call(cmd, words, path(p))
        ck.check(err(x) in ((2, 4), (1, 2), (1, 3)), "0x%02X %r: %s" % (cmd, p, err(x)))
st = os.stat(marker)
ck.check(st.st_mode & 0o200 and st.st_mtime != 1700000000, "the marker outside was changed")
touched = subprocess.run(["find", outside, "-newer", marker], capture_output=True,
                         text=True).stdout.split()
ck.check(touched == [], "touched outside the share: %r" % touched)
ck.done()
