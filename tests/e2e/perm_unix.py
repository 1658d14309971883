# UNIX permission checks of a real logon (tuser) on a scratch tree: group bits from the group
# file, execute by the read bit, search permission above, IgnoreUnixPermissions, and which
# objects are test-opened under the user's ids (strace of the serving process shows the calls
# made between switching to tuser and back).
import os
import pwd
import shutil
import time

import bed
import impacket.smb
from impacket.smbconnection import SessionError

ck = bed.Checks()
DISK = bed.path("shares", "disk")
FILE_PARAMS = r"SYSTEM\CurrentControlSet\Services\QuorvaneServer\FileServiceParameters"
DENIED = 0xC0000022
TUSER = pwd.getpwnam("tuser")
GRP, OTHER = 4242, 4243

# tuser is a member of GRP in the group file only (not its primary group).
with open("/etc/group", "a") as f:
    f.write("permgrp:x:%d:tuser\npermoth:x:%d:\n" % (GRP, OTHER))


def make(name, mode, uid=0, gid=0, kind="f"):
    p = os.path.join(DISK, name)
    os.makedirs(os.path.dirname(p), exist_ok=True)
    if kind == "f":
        with open(p, "w") as f:
            f.write("data")
    elif kind == "d":
        os.makedirs(p, exist_ok=True)
    elif kind == "p":
        os.mkfifo(p)
    elif kind == "c":
        os.mknod(p, 0o020000 | 0o600, os.makedev(1, 3))
    os.chown(p, uid, gid)
    os.chmod(p, mode)


def connect(name):
    c = bed.impacket_conn(name)
    c.login("tuser", bed.PASSWORD, "TESTDOM")
    s = c.getSMBServer()
    return c, s, s.tree_connect_andx("\\\\TESTSRV\\DISK")


def open_status(s, tid, name, access):
    """0 when OPEN_ANDX (open existing) with the access mode succeeds, else its status."""
    try:
        fid = s.open_andx(tid, name, 0x01, access)[0]
        s.close(tid, fid)
        return 0
    except (SessionError, impacket.smb.SessionError) as e:
        return bed.status_of(e)


STRACE = shutil.which("strace")
if not STRACE:
    print("no strace here: the rows on what is test-opened are left out")


def traced(pid, fn):
    """fn's result and the calls the process made while its effective uid was tuser's:
    [(call, path)]; None without strace."""
    if not STRACE:
        return fn(), None
    log = bed.path("artifacts", "perm_strace.txt")
    p = bed.strace(pid, "openat,open,faccessat,faccessat2,access,setresuid", log)
    if not ck.check(p is not None, "strace did not attach to %d" % pid):
        return fn(), []
    r = fn()
    time.sleep(0.3)
    p.terminate()
    p.wait()
    calls, user = [], False
    with open(log) as f:
        for line in f:
            if "setresuid(" in line:
                user = "setresuid(-1, %d," % TUSER.pw_uid in line
            elif user and '"' in line:
                call = line.split()[1].split("(")[0]
                calls.append((call, line.split('"')[1]))
    return r, calls


make("grp_member", 0o640, 0, GRP)
make("grp_member_rw", 0o660, 0, GRP)
make("grp_other", 0o640, 0, OTHER)
make("own_ro", 0o444, TUSER.pw_uid, TUSER.pw_gid)
make("closed", 0o700, 0, 0, "d")
make("closed/inner", 0o644)
make("ro_root", 0o444)
make("private", 0o600)
make("plain", 0o644)
make("dir", 0o755, 0, 0, "d")
make("fifo", 0o666, 0, 0, "p")
make("nulldev", 0o666, 0, 0, "c")

# Access modes: 0 read, 1 write, 2 read/write, 3 execute.
rows = [
    ("group-file member reads by the group bits", "grp_member", 0, 0),
    ("group bits give no write", "grp_member", 1, DENIED),
    ("group-file member writes by the group bits", "grp_member_rw", 2, 0),
    ("no member of the file's group", "grp_other", 0, DENIED),
    ("execute on an own 0444 file", "own_ro", 3, 0),
    ("write on an own 0444 file", "own_ro", 1, DENIED),
    ("no search permission above", "closed\\inner", 0, DENIED),
    ("other may not write", "plain", 1, DENIED),
]
c, s, tid = connect("PERMCLI1")
for what, name, access, want in rows:
    got = open_status(s, tid, name, access)
    ck.check(got == want, "%s: %s access %d -> %#x, want %#x" % (what, name, access, got, want))


def probes(calls, name):
    """The calls on the share's object: "open" or "access"; None without strace."""
    if calls is None:
        return None
    kinds = {"openat": "open", "open": "open"}
    return [kinds.get(call, "access") for call, p in calls if p == os.path.join(DISK, name)]


pid = bed.serving_pid("PERMCLI1")
for name, access, want_calls, want in [
    # A regular file is test-opened; a FIFO and a device are decided by an access call.
    ("plain", 0, ["open"], 0),
    ("fifo", 1, ["access"], 0),
    ("nulldev", 2, ["access"], 0),
]:
    start = time.time()
    got, calls = traced(pid, lambda: open_status(s, tid, name, access))
    ck.check(time.time() - start < 5, "%s: the check blocked" % name)
    ck.check(got == want, "%s: status %#x" % (name, got))
    seen = probes(calls, name)
    ck.check(seen is None or seen == want_calls, "%s: calls under tuser's ids %s, want %s" % (name, seen, want_calls))
c.close()

bed.restart(reg={(FILE_PARAMS, "IgnoreUnixPermissions"): 1})
c, s, tid = connect("PERMCLI2")
for what, name, access, want in [
    ("ignore: writing a 0444 file refused", "ro_root", 1, DENIED),
    ("ignore: reading a 0444 file allowed", "ro_root", 0, 0),
    ("ignore: writing someone's 0600 file allowed", "private", 2, 0),
    ("ignore: no member of the file's group", "grp_other", 0, 0),
]:
    got = open_status(s, tid, name, access)
    ck.check(got == want, "%s: %#x, want %#x" % (what, got, want))
c.close()

bed.restart(reg={(FILE_PARAMS, "IgnoreUnixPermissions"): 0, (FILE_PARAMS, "UseUnixLocks"): 1})
c, s, tid = connect("PERMCLI3")
pid = bed.serving_pid("PERMCLI3")
got, calls = traced(pid, lambda: open_status(s, tid, "plain", 0))
ck.check(got == 0, "UseUnixLocks: reading plain %#x" % got)
ck.check(calls is None or "open" not in probes(calls, "plain"),
         "UseUnixLocks: a file was test-opened: %s" % probes(calls, "plain"))
ck.check(open_status(s, tid, "private", 0) == DENIED, "UseUnixLocks: the bits still decide")
got, calls = traced(pid, lambda: c.listPath("disk", "\\dir\\*"))
ck.check(calls is None or "open" in probes(calls, "dir"),
         "UseUnixLocks: the directory was not test-opened: %s" % probes(calls, "dir"))
c.close()
ck.done()
