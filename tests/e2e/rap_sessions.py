# Sessions and open files of remote administration across two server processes (one virtual
# circuit each): NetSessionGetInfo (API 7) of a client another process serves is answered by
# that process, its open file counted; NetFileGetInfo2 (API 124) level 3 of that process's open
# comes through ozk.ctrl too, with the "C:" path; NetFileClose2 (API 125) closes it there (its
# holder's next read fails); NetSessionDel (API 8) by "//NAME" ends the other client's session.
# Bad forms: a name without the two slashes 2312, level 1 as tuser 5 (level 0 is anyone's), an
# id with its low two bits 0 2314; APIs 21 and 92 answer no entries. NetSessionEnum (API 6) lists
# the sessions of both processes (level 1 as tuser 5, level 3 124).
import os
from struct import unpack_from

import bed
import rap

bed.restart(reg={(bed.PROC_PARAMS, "MinVCPerProc"): 1, (bed.PROC_PARAMS, "MaxVCPerProc"): 1})
ck = bed.Checks()


def conn(user, password, name, share="IPC$"):
    c = bed.impacket_conn(name)
    c.login(user, password, "TESTDOM")
    return c, c.getSMBServer(), c.connectTree(share)


ac, asrv, atid = conn("Administrator", bed.ADMIN_PASSWORD, "RAPSESA1")
tc, tsrv, ttid = conn("tuser", bed.PASSWORD, "RAPSEST1")
other, osrv, otid = conn("tuser", bed.PASSWORD, "CLIENT02", "DISK")
ck.check(bed.wait_for(lambda: bed.serving_pid("CLIENT02") not in (0, bed.serving_pid("RAPSESA1")),
                      10), "CLIENT02 served by another process")
disk = bed.path("shares", "disk")
with open(os.path.join(disk, "held.txt"), "w") as f:
    f.write("held open\n")
os.chmod(os.path.join(disk, "held.txt"), 0o666)
fid = other.openFile(otid, "held.txt")


def getinfo(srv, tid, name, level, desc):
    return rap.call(srv, tid, 7, "zWrLh", desc, [name, level, 0x1000])


r = getinfo(asrv, atid, "\\\\CLIENT02", 1, "zzWWWDDD")
if ck.check(r.status == 0 and r.records, "session info of CLIENT02: %s" % r.status):
    cname, user, trees, opens, users, secs, idle, flags = r.records[0]
    ck.check(cname == "CLIENT02" and user.lower() == "tuser", "names %r %r" % (cname, user))
    ck.check(trees == 1 and opens == 1 and users == 1, "trees %d opens %d users %d"
             % (trees, opens, users))
for name, level, srv, tid, want, what in (
        ("CLIENT02", 0, asrv, atid, 2312, "a name without slashes"),
        ("\\\\NOBODY", 0, asrv, atid, 2312, "an unknown client"),
        ("\\\\CLIENT02", 1, tsrv, ttid, 5, "level 1 as tuser"),
        ("//CLIENT02", 0, tsrv, ttid, 0, "level 0 as tuser"),
        ("\\\\CLIENT02", 3, asrv, atid, 124, "level 3")):
    r = getinfo(srv, tid, name, level, "z")
    ck.check(r.status == want, "session info, %s: %s" % (what, r.status))

# The open's id: the server's own enumeration is another unit's; bedtool lists the table.
ids = []
for line in bed.bedtool("shm", "Opens").splitlines():
    parts = line.split()
    if len(parts) == 4 and int(parts[1]) == bed.serving_pid("CLIENT02"):
        ids.append(int(parts[0], 0))
if ck.check(ids, "the open in the open-file table"):
    fileid = ((ids[0] << 2) | (ids[0] >> 30)) & 0xFFFFFFFF
    r = rap.call(asrv, atid, 124, "DWrLh", "DWWzz", [fileid, 3, 0x1000])
    if ck.check(r.status == 0 and r.records, "file info level 3: %s" % r.status):
        _, perm, locks, path, user = r.records[0]
        ck.check(path.lower().endswith("\\held.txt") and path[:2] == "C:", "path %r" % path)
        ck.check(user.lower() == "tuser" and locks == 0, "user %r locks %d" % (user, locks))
    r = rap.call(asrv, atid, 125, "D", "", [fileid & ~3])
    ck.check(r.status == 2314, "close of an id with low bits 0: %s" % r.status)
    r = rap.call(tsrv, ttid, 125, "D", "", [fileid])
    ck.check(r.status == 5, "close as tuser: %s" % r.status)
    r = rap.call(asrv, atid, 125, "D", "", [fileid])
    ck.check(r.status == 0, "file close: %s" % r.status)

    def read_fails():
        try:
            other.readFile(otid, fid, 0, 4)
            return False
        except Exception:
            return True

    ck.check(bed.wait_for(read_fails, 10), "the holder's read fails after the close")

for api in (21, 92):
    r = rap.call(asrv, atid, api, "WrLeh", "B16", [0, 0x100])
    ck.check(r.status == 0 and r.entries == 0 and not r.records, "API %d: %s %r"
             % (api, r.status, r.entries))

# NetSessionEnum (API 6) lists the sessions of both processes; levels 1 and 2 need the right.
r = rap.call(asrv, atid, 6, "WrLeh", "zzWWWDDDz", [2, 0x1000])
names = sorted((rec[0] or "").upper() for rec in r.records)
ck.check(r.status == 0 and {"RAPSESA1", "RAPSEST1", "CLIENT02"} <= set(names) and
         r.params == [len(names)], "session enum level 2: %s %r %r" % (r.status, r.params, names))
rec = [x for x in r.records if (x[0] or "").upper() == "CLIENT02"]
# Its open was closed above: no opens, no trees or users counted in this form.
ck.check(rec and (rec[0][1] or "").lower() == "tuser" and rec[0][2:5] == [0, 0, 0],
         "CLIENT02's record (user, trees, opens, users): %r" % rec)
r = rap.call(tsrv, ttid, 6, "WrLeh", "zzWWWDDD", [1, 0x1000])
ck.check(r.status == 5, "session enum level 1 as tuser: %s" % r.status)
r = rap.call(tsrv, ttid, 6, "WrLeh", "z", [0, 0x1000])
ck.check(r.status == 0 and len(r.records) >= 3, "session enum level 0 as tuser: %s %r"
         % (r.status, r.records))
r = rap.call(asrv, atid, 6, "WrLeh", "z", [3, 0x1000])
ck.check(r.status == 124, "session enum level 3: %s" % r.status)
rc, out = bed.netrap("session", user="Administrator")
ck.check("CLIENT02" in out.upper() and "RAPSEST1" in out.upper(), "net rap session: %s %s"
         % (rc, out))

r = rap.call(asrv, atid, 8, "zW", "", ["//CLIENT02", 0])
ck.check(r.status == 0, "session delete: %s" % r.status)


def closed():
    try:
        other.listPath("DISK", "*")
        return False
    except Exception:
        return True


ck.check(bed.wait_for(closed, 10), "CLIENT02's connection is closed")
r = rap.call(asrv, atid, 8, "zW", "", ["CLIENT02", 0])
ck.check(r.status == 2312, "session delete without slashes: %s" % r.status)
ac.logoff()
tc.logoff()
ck.done()
