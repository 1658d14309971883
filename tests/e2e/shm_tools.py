# shmdump and segdrop against the running server: two clients on DISK (a crafted one that opens
# a file with OPEN_ANDX and locks a range, and an impacket one), the client, task, file,
# counter and replication sections; one request of SMB 0xE0, a mailslot transaction and the
# remote-administration call 0 each moving exactly its own counters; then segdrop refused while
# the server runs, refused to tuser after the stop, and the removal by root run twice.
import os
import pwd
import re
import struct
import subprocess

import bed

ck = bed.Checks()
SHMDUMP = os.environ["BED_SHMDUMP"]
SEGDROP = os.environ["BED_SEGDROP"]
DISK = bed.path("shares", "disk")
SCNTS_SIZE = 5536


def shmdump(*args):
    r = subprocess.run([SHMDUMP] + list(args), capture_output=True, text=True, timeout=60)
    return r.returncode, r.stdout, r.stderr


def segdrop(uid=None):
    argv = [SEGDROP]
    if uid is not None:
        argv = ["setpriv", "--reuid=%d" % uid, "--regid=%d" % uid, "--clear-groups"] + argv
    r = subprocess.run(argv, capture_output=True, text=True, timeout=60)
    return r.returncode, r.stdout


path = os.path.join(DISK, "shmlock.dat")
with open(path, "wb") as f:
    f.write(b"x" * 4096)
os.chmod(path, 0o666)
st = os.stat(path)

# IMPCLI01: open the file and lock 100 bytes at 1000.
one = bed.BreakClient("IMPCLI01")
fid, status = one.open("shmlock.dat")
ck.check(fid is not None, "open: %s" % status)
locks = struct.pack("<HII", 7, 1000, 100)
r = one.send(0x24, struct.pack("<BBHHBBIHH", 0xFF, 0, 0, fid or 0, 0, 0, 0, 0, 1), locks)
ck.check(r is not None and r.status == 0, "lock: %s" % (r and hex(r.status)))

# IMPCLI02: an impacket session with a tree on DISK.
two = bed.impacket_conn("IMPCLI02")
two.login("tuser", bed.PASSWORD, "TESTDOM")
two.connectTree("DISK")

pid1, pid2 = bed.serving_pid("IMPCLI01"), bed.serving_pid("IMPCLI02")
rc, out, err = shmdump("-c")
ck.check(rc == 0, "shmdump -c: %d %s" % (rc, err))
for name, pid in (("IMPCLI01", pid1), ("IMPCLI02", pid2)):
    ck.check(re.search(r"^     %s \(nwnum=\d+, vcnum=\d+\) on %d$" % (name, pid), out, re.M)
             is not None, "%s on %d in:\n%s" % (name, pid, out))

rc, out, err = shmdump("-t")
ck.check(rc == 0 and re.search(r"^ozk\.ctrl  \d+ \d+ cycles, \d+ tasks", out, re.M) is not None,
         "ozk.ctrl in the task list:\n%s" % out)
for pid in bed.pids():
    ck.check(re.search(r"^ozk\.srv  %d \d+ cycles, \d+ tasks\n     " % pid, out, re.M)
             is not None, "ozk.srv %d with its tasks" % pid)

rc, out, err = shmdump("-f", "-I", str(st.st_ino))
ck.check(rc == 0 and "Open files/streams (only inodes %d):" % st.st_ino in out,
         "inode filter line:\n%s" % out)
ck.check("File: dev %d, ino %d" % (st.st_dev, st.st_ino) in out and
         "Stream: dev %d, ino %d" % (st.st_dev, st.st_ino) in out, "the file's dev and inode")
ck.check(re.search(r"^   0x[0-9a-f]+ +%d +%d +0x12 .*\n\tDENY_READWRITE READWRITE$" %
                   (pid1, fid or 0), out, re.M) is not None, "the open and its mode")
ck.check(re.search(r"^   0x[0-9a-f]+ +%d +\d+ +\d+ +1000 +1100$" % pid1, out, re.M)
         is not None, "the lock's offset and end")

smbs = []
for _ in range(2):
    rc, out, err = shmdump("-n")
    m = re.search(r"^  SMBs received +(\d+)$", out, re.M)
    smbs.append(int(m.group(1)) if m else -1)
    two.listPath("DISK", "*")
ck.check(0 < smbs[0] < smbs[1], "SMBs received grows: %r" % smbs)

rc, out, err = shmdump("-C")
ck.check(rc == 0 and not out.startswith("Shared memory"), "no header lines with -C")
block = out.split("SMBs Received\n", 1)[1].split("\n\n", 1)[0] if "SMBs Received\n" in out \
    else ""
counts = {m.group(2).strip(): int(m.group(3))
          for m in re.finditer(r"^    ([0-9A-F]{2})\t\t(.{20})\t(\d+)$", block, re.M)}
expect = bed.scnts(bed.SC_SMBCOUNTS + 4 * 0x72, bed.SC_SMBCOUNTS + 4 * 0x73,
                   bed.SC_SMBCOUNTS + 4 * 0x2D)
ck.check([counts.get("negotiate protocol"), counts.get("session setup"),
          counts.get("open and X")] == expect and expect[2] >= 1,
         "SMBs Received %r against %r" % (counts, expect))

rc, out, err = shmdump("-R")
ck.check(rc == 0 and all(re.search(r"^ +%s: SyncReq'd=\d+, UpdateReq'd=\d+" % d, out, re.M)
                         for d in ("SAM", "BUILTIN", "LSA")) and
         re.search(r"^    SsiFlags=0x[0-9A-F]+ \(.*\)$", out, re.M) is not None,
         "replication control:\n%s" % out)

# Watched by an activity monitor, IMPCLI01's record lists the locked file of its DISK tree, and
# not the share again (the entries read from a memory image that shmdump saves).
def activity(name):
    img = bed.path("artifacts", "shm.img")
    rc, out, err = shmdump("-o", img)
    with open(img, "rb") as f:
        m = f.read()
    words = lambda off: struct.unpack_from("<I", m, off)[0]
    infos, slots = words(bed.SC_NUMCISTRUCTS), words(bed.SC_NUMPROCSLOTS)
    base = SCNTS_SIZE + 452 * slots + 24  # the header, the process slots, Acnts
    for i in range(infos):
        r = m[base + 200 * i:base + 200 * (i + 1)]
        if r[:16].split(b"\0")[0] == name.encode():
            return r
    return None


mon = subprocess.Popen([bed.BEDTOOL, "actmon", "watch"], stdin=subprocess.PIPE,
                       stdout=subprocess.PIPE, text=True)
mon.stdin.write("show IMPCLI01\n")
mon.stdin.flush()
ck.check(mon.stdout.readline().strip() == "1", "AM_SHOW answered")


def entries():
    r = activity("IMPCLI01")
    if r is None:
        return None
    out = []
    for k in range(5):
        e = r[40 + 32 * k:72 + 32 * k]
        if e[28]:
            share = e[:13].split(b"\0")[0].decode().upper()
            out.append((share, e[13:26].split(b"\0")[0].decode(),
                        struct.unpack_from("<H", e, 26)[0], e[28]))
    return r[17], out


one.send(0x2B, b"\x01\x00", b"ping")
want = (1, [("DISK", "shmlock.dat", 0x12, 0x0E)])
ck.check(bed.wait_for(lambda: entries() == want, timeout=20), "activity entries %r" % (entries(),))
rc, out, err = shmdump("-c")
ck.check(re.search(r"^ +IMPCLI01 on %d: \d+ utime, \d+ stime, \d+ SMBs$" % pid1, out, re.M)
         is not None, "activity monitor client line:\n%s" % out)
mon.stdin.close()
mon.wait(timeout=30)

# Each request moves exactly its own counters in the arrays (248 to 3696).
FIRST, END = bed.SC_SMBCOUNTS, bed.SC_SMBTRACE


def arrays():
    return bed.scnts(*range(FIRST, END, 4))


def moved(before, after):
    """The words that changed, less ozk.ctrl's control-message counters, which its own traffic
    with the server processes moves at any time."""
    mcp = range(bed.SC_MCPCOUNTS, bed.SC_MCPCOUNTS + 4 * 37)
    return {FIRST + 4 * i: b - a for i, (a, b) in enumerate(zip(before, after))
            if a != b and FIRST + 4 * i not in mcp}


s, setup = bed.logged_on("CNTCLI")
uid = setup.uid
ipc = bed.tree_connect(s, uid, share="IPC$", mid=3)


def transaction(name, params, data=b"", setup_words=()):
    name = name.encode("latin-1") + b"\0"
    wc = 14 + len(setup_words)
    off = 32 + 1 + 2 * wc + 2 + len(name)
    words = struct.pack("<HHHHBBHIHHHHHBB", len(params), len(data), 8, 1024, 0, 0, 0, 0, 0,
                        len(params), off, len(data), off + len(params), len(setup_words), 0)
    words += b"".join(struct.pack("<H", w) for w in setup_words)
    return bed.smb(0x25, words, name + params + data, uid=uid, tid=ipc.tid, mid=9)


before = arrays()
bed.exchange(s, bed.smb(0xE0, uid=uid, tid=ipc.tid, mid=5))
after = arrays()
ck.check(moved(before, after) == {FIRST + 4 * 0xE0: 1}, "SMB 0xE0 moved %r" % moved(before, after))

before = arrays()
bed.exchange(s, transaction("\\MAILSLOT\\NOSUCHSLOT", b"", b"hello", (1, 1, 2)))
after = arrays()
# A mailslot transaction is also one that is not remote administration.
ck.check(moved(before, after) == {FIRST + 4 * 0x25: 1, bed.SC_MAILSLOTTRANS: 1,
                                  bed.SC_NONRAPTRANS: 1},
         "mailslot transaction moved %r" % moved(before, after))

before = arrays()
share_enum = struct.pack("<H", 0) + b"WrLeh\0B13BWz\0" + struct.pack("<HH", 1, 0xFFE0)
bed.exchange(s, transaction("\\PIPE\\LANMAN", share_enum))
after = arrays()
ck.check(moved(before, after) == {FIRST + 4 * 0x25: 1, bed.SC_RAPCOUNTS: 1},
         "remote administration call 0 moved %r" % moved(before, after))
s.close()

# segdrop: refused while the server runs, refused to tuser once stopped, then removed once.
rc, out = segdrop()
ck.check(rc == 1 and re.fullmatch(r"Shared memory is in use by \d+ processes; stop the server "
                                  r"first\.\n", out) is not None, "running: %d %r" % (rc, out))
one.s.close()
two.close()
bed.bedtool("ctrl", "stop")
tuid = pwd.getpwnam("tuser").pw_uid
rc, out = segdrop(tuid)
ck.check((rc, out) == (1, "Only root can removed shared memory.\n"), "tuser: %d %r" % (rc, out))
rc, out = segdrop()
ck.check((rc, out) == (0, "Shared memory removed.\n"), "root: %d %r" % (rc, out))
rc, out = segdrop()
ck.check((rc, out) == (1, "Shared memory does not exist.\n"), "again: %d %r" % (rc, out))
rc, out, err = shmdump("-t")
ck.check((rc, err) == (1, "Can't attach to shared memory.\n"), "shmdump after: %d %r" % (rc, err))
ck.done()
