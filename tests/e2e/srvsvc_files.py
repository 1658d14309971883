# One open file and one client session by name through the server service, across server
# processes. With one client per ozk.srv process, two impacket clients of tuser (HOLDER01,
# HOLDER02) hold a file of DISK open each and an Administrator client asks over \PIPE\srvsvc from
# a process of its own. NetrFileGetInfo gives each holder's open at level 3 ("C:" path, tuser,
# the id NetrFileEnum lists) and at level 2; level 1 → 124; an id whose two low bits are 0 (4 and
# 8 alike) → 2314. NetrFileClose of HOLDER01's open → 0, its process closes it (the holder's next
# read fails) and the open is gone from the list; a second close → 2314. NetrSessionDel with a
# null client name and a user name → 87; of "\\HOLDER02" → 0, and that session ends (its next
# request fails and the session list no longer names it); of an unknown client → 2312.
import os
import time

import bed

from impacket.dcerpc.v5 import srvs
from impacket.dcerpc.v5.rpcrt import DCERPCException

bed.restart(reg={(bed.PROC_PARAMS, "MinVCPerProc"): 1, (bed.PROC_PARAMS, "MaxVCPerProc"): 1})
ck = bed.Checks()
disk = bed.path("shares", "disk")
for name in ("a.txt", "b.txt"):
    with open(os.path.join(disk, name), "w") as f:
        f.write("held open\n")
    os.chmod(os.path.join(disk, name), 0o666)

holders = {}
for cname, fname in (("HOLDER01", "a.txt"), ("HOLDER02", "b.txt")):
    c = bed.impacket_conn(cname)
    c.login("tuser", bed.PASSWORD, "TESTDOM")
    tid = c.connectTree("DISK")
    fid = c.openFile(tid, fname)
    holders[cname] = (c, tid, fid, fname)
d = bed.rpc("srvsvc", srvs.MSRPC_UUID_SRVS, admin=True, name="ADMCLI01")
ck.check(len(bed.pids()) >= 3, "one process per client: %r" % bed.pids())


def call(fn, *args):
    """(status, response) of an srvs call; the response of a refused call may be None."""
    try:
        return 0, fn(*args)
    except DCERPCException as e:
        return e.get_error_code(), e.get_packet()


def text(v):
    return str(v).rstrip("\x00")


def listed():
    """{upper-case path: file id} of NetrFileEnum level 3."""
    st, r = call(srvs.hNetrFileEnum, d, srvs.NULL, srvs.NULL, 3)
    buf = r["InfoStruct"]["FileInfo"]["Level3"]["Buffer"] if r is not None else None
    return {text(e["fi3_path_name"]).upper(): e["fi3_id"] for e in (buf or [])}


def wanted(name):
    return ("C:" + os.path.join(disk, name).replace("/", "\\")).upper()


ids = listed()
for cname, (_, _, _, fname) in holders.items():
    fid = ids.get(wanted(fname))
    ck.check(fid is not None and fid & 3 != 0, "%s listed: %r" % (fname, ids))
    if fid is None:
        continue
    st, r = call(srvs.hNetrFileGetInfo, d, fid, 3)
    info = r["InfoStruct"]["FileInfo3"] if st == 0 else None
    ck.check(st == 0 and info["fi3_id"] == fid and
             text(info["fi3_path_name"]).upper() == wanted(fname) and
             text(info["fi3_username"]).lower() == "tuser" and info["fi3_permissions"] != 0,
             "getinfo 3 of %s (%s): %s %r" % (fname, cname, st, info))
    st, r = call(srvs.hNetrFileGetInfo, d, fid, 2)
    ck.check(st == 0 and r["InfoStruct"]["FileInfo2"]["fi2_id"] == fid,
             "getinfo 2 of %s: %s" % (fname, st))
    st, _ = call(srvs.hNetrFileGetInfo, d, fid, 1)
    ck.check(st == 124, "getinfo level 1: %s" % st)
for bad in (4, 8):
    st, _ = call(srvs.hNetrFileGetInfo, d, bad, 3)
    ck.check(st == 2314, "getinfo id %d: %s" % (bad, st))
    st, _ = call(srvs.hNetrFileClose, d, bad)
    ck.check(st == 2314, "close id %d: %s" % (bad, st))

# The close: the owner closes the open after the answer; its holder's reads then fail.
c, tid, fid, fname = holders["HOLDER01"]
target = ids.get(wanted(fname))
st, _ = call(srvs.hNetrFileClose, d, target)
ck.check(st == 0, "close of %s: %s" % (fname, st))
ck.check(wanted(fname) not in listed(), "closed open still listed")
closed = False
for _ in range(200):
    try:
        c.readFile(tid, fid, 0, 4)
    except Exception as e:  # the handle is gone: invalid handle
        closed = "INVALID_HANDLE" in str(e) or "0xc0000008" in str(e).lower() or "badfid" in \
            str(e).lower()
        ck.check(closed, "holder's read after the close: %s" % e)
        break
    time.sleep(0.05)
ck.check(closed, "the holder's open was never closed")
st, _ = call(srvs.hNetrFileClose, d, target)
ck.check(st == 2314, "second close: %s" % st)

# Session deletion.
st, _ = call(srvs.hNetrSessionDel, d, srvs.NULL, "tuser\0")
ck.check(st == 87, "null client name with a user name: %s" % st)
st, _ = call(srvs.hNetrSessionDel, d, "\\\\NOBODY99\0", srvs.NULL)
ck.check(st == 2312, "unknown client: %s" % st)
st, _ = call(srvs.hNetrSessionDel, d, "\\\\HOLDER02\0", srvs.NULL)
ck.check(st == 0, "delete HOLDER02: %s" % st)
c2, tid2, fid2, _ = holders["HOLDER02"]
ended = False
for _ in range(200):
    try:
        c2.readFile(tid2, fid2, 0, 4)
    except Exception:
        ended = True
        break
    time.sleep(0.05)
ck.check(ended, "HOLDER02's session still serves requests")
names = []
for _ in range(200):
    st, r = call(srvs.hNetrSessionEnum, d, srvs.NULL, srvs.NULL, 10)
    buf = r["InfoStruct"]["SessionInfo"]["Level10"]["Buffer"] if r is not None else None
    names = [text(e["sesi10_cname"]).upper() for e in (buf or [])]
    if "HOLDER02" not in names:
        break
    time.sleep(0.05)
ck.check("HOLDER02" not in names and "ADMCLI01" in names, "sessions after the deletion: %r" % names)

try:
    c.logoff()
except Exception:
    pass
d.disconnect()
ck.done()
