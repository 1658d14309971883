# impacket's SMB1 layer against the open and close commands: OPEN_ANDX by file state x open
# function (status, action, what happens to the file), directories, missing directory parts,
# truncation of read-only and hidden files, named pipes on IPC$, the core OPEN, and the core
# TREE_CONNECT.
import os

import bed
import impacket.smb

ck = bed.Checks()
DISK = bed.path("shares", "disk")
DOS_HIDDEN_GID = 4111  # group DOS---h: the hidden attribute
COLLISION, NOTFOUND, ISDIR, PATHINVALID = 0xC0000035, 0xC0000034, 0xC00000BA, 0xC0000039
TYPEMISMATCH, NOATTR, DENIED = 0xC0000024, 0xC0000098, 0xC0000022

c = bed.impacket_conn("OPENIMP1")
c.login("tuser", bed.PASSWORD, "TESTDOM")
s = c.getSMBServer()
tid = s.tree_connect_andx("\\\\TESTSRV\\DISK")


def put(name, data=b"0123456789", mode=0o666, gid=None):
    p = os.path.join(DISK, name)
    with open(p, "wb") as f:
        f.write(data)
    if gid is not None:
        os.chown(p, 0, gid)
    os.chmod(p, mode)
    return p


def attempt(fn):
    """fn's result, or the status of the SessionError it raised."""
    try:
        return fn()
    except impacket.smb.SessionError as e:
        return bed.status_of(e)


# state, open function, status, action, size afterwards (None: no file)
rows = [
    ("existing", 0x00, COLLISION, None, 10),
    ("existing", 0x10, COLLISION, None, 10),
    ("existing", 0x01, 0, 1, 10),
    ("existing", 0x11, 0, 1, 10),
    ("existing", 0x02, 0, 3, 0),
    ("existing", 0x12, 0, 3, 0),
    ("missing", 0x00, NOTFOUND, None, None),
    ("missing", 0x01, NOTFOUND, None, None),
    ("missing", 0x02, NOTFOUND, None, None),
    ("missing", 0x10, 0, 2, 0),
    ("missing", 0x11, 0, 2, 0),
    ("missing", 0x12, 0, 2, 0),
]
for state, fn, want, action, size in rows:
    name = "st_%s_%02x.txt" % (state, fn)
    p = os.path.join(DISK, name)
    if state == "existing":
        put(name)
    r = attempt(lambda: s.open_andx(tid, name, fn, 0x42))
    what = "%s file, open function %#04x" % (state, fn)
    if want:
        ck.check(r == want, "%s: %s, want %#x" % (what, r, want))
    elif ck.check(isinstance(r, tuple), "%s: status %s" % (what, r)):
        ck.check(r[7] & 0x7FFF == action, "%s: action %#x, want %d" % (what, r[7], action))
        ck.check(r[8] == 0, "%s: ServerFid %d" % (what, r[8]))
        s.close(tid, r[0])
    got = os.path.getsize(p) if os.path.exists(p) else None
    ck.check(got == size, "%s: size afterwards %s, want %s" % (what, got, size))

os.makedirs(os.path.join(DISK, "adir"), exist_ok=True)
put("readonly.txt", mode=0o444)
put("hidden.txt", gid=DOS_HIDDEN_GID)
for what, name, fn, access, want in [
    ("a directory", "adir", 0x01, 0x40, ISDIR),
    ("a missing directory part", "nodir\\f.txt", 0x11, 0x42, PATHINVALID),
    ("truncating a read-only file", "readonly.txt", 0x02, 0x41, NOATTR),
    ("truncating a hidden file without the hidden attribute", "hidden.txt", 0x02, 0x42, NOATTR),
]:
    r = attempt(lambda: s.open_andx(tid, name, fn, access))
    ck.check(r == want, "%s: %s, want %#x" % (what, r, want))
ck.check(os.path.getsize(os.path.join(DISK, "readonly.txt")) == 10, "the read-only file changed")
ck.check(os.path.getsize(os.path.join(DISK, "hidden.txt")) == 10, "the hidden file changed")

# Read-only file attribute and the access granted by the core OPEN: 7 words.
r = attempt(lambda: s.open(tid, "readonly.txt", 0, 0x40))
if ck.check(isinstance(r, tuple), "core OPEN of a read-only file: %s" % (r,)):
    ck.check(r[1] & 0x01, "core OPEN: attributes %#x lack read-only" % r[1])
    ck.check(r[4] == 0, "core OPEN: access %#x, want 0" % r[4])
    s.close(tid, r[0])
r = attempt(lambda: s.open(tid, "st_existing_01.txt", 0, 0x42))
if ck.check(isinstance(r, tuple), "core OPEN for reading and writing: %s" % (r,)):
    ck.check(r[4] == 2 and r[3] == 10, "core OPEN: access %#x size %d" % (r[4], r[3]))
    s.close(tid, r[0])
ck.check(attempt(lambda: s.open(tid, "adir", 0, 0x40)) == ISDIR, "core OPEN of a directory")

# Closing an unknown FID succeeds.
ck.check(attempt(lambda: s.close(tid, 0x7777)) in (None, True),
         "CLOSE of an unknown FID failed")

# Named pipes on IPC$: OPEN_ANDX with a fail-if-exists function is a type mismatch; the core
# OPEN never opens a pipe.
ipc = s.tree_connect_andx("\\\\TESTSRV\\IPC$")
for fn in (0x00, 0x10):
    r = attempt(lambda: s.open_andx(ipc, "\\PIPE\\srvsvc", fn, 0x42))
    ck.check(r == TYPEMISMATCH, "pipe with open function %#x: %s" % (fn, r))
r = attempt(lambda: s.open_andx(ipc, "\\PIPE\\srvsvc", 0x01, 0x42))
if isinstance(r, tuple):
    # impacket's OPEN_ANDX asks for no additional information (flags 0): the type stays 0.
    ck.check(r[5] == 0, "pipe file type %d" % r[5])
    s.close(ipc, r[0])
else:
    print("no srvsvc pipe served here (%s); the pipe open is left out" % r)
r = attempt(lambda: s.open(ipc, "\\PIPE\\srvsvc", 0, 0x42))
ck.check(r == TYPEMISMATCH or r == (2, 2), "core OPEN of a pipe: %s" % (r,))

# The core TREE_CONNECT answers with a TID that works.
t70 = attempt(lambda: s.tree_connect("\\\\TESTSRV\\DISK"))
if ck.check(isinstance(t70, int) and t70 > 0, "TREE_CONNECT (0x70): %s" % (t70,)):
    r = attempt(lambda: s.open_andx(t70, "st_existing_01.txt", 0x01, 0x40))
    ck.check(isinstance(r, tuple), "an open on the 0x70 tree: %s" % (r,))
    if isinstance(r, tuple):
        s.close(t70, r[0])
c.logoff()
c.close()
ck.done()
