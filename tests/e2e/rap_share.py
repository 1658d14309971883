# ozkbed-args: --lp
# NetShareGetInfo (API 1) by descriptor: level 2 of DISK as Administrator gives the path as "C:"
# and the share's directory ($T/shares/disk) in backslash form, the current uses as ozk.ctrl counts them (two more
# clients on DISK raise them by 2) and the total of the fixed part and its texts; level 0 the name
# alone, level 1 the remark; a buffer of 0 the total without a record; 502 the level-2 record
# with a total of 0. tuser is refused level 2 (65) and given level 1. An unknown share gives
# 2310, a name of 13 characters 87, level 3 124.
# NetShareAdd (API 3) at level 2 as Administrator makes the share and its directory, as tuser 65,
# at level 1 124; NetShareDel (API 4) with a reserved word of 1 gives 87, with 0 deletes it (then
# 2310). NetShareSetInfo (API 2) of it: a password set and cleared by eight blanks, nine
# characters 87, level 1 parameter 5 87, the remark changed; tuser 65. NetShareCheck (API 5) of the disk share's directory in "C:" form gives type 0, of
# "ozknone" 2311. NetShareEnum (API 0) lists every share at levels 0 to 2.
import os
from struct import pack

import bed
import rap

ck = bed.Checks()
L0, L1, L2 = "B13", "B13BWz", "B13BWzWWWzB9B"


def conn(user, password, name, share="IPC$"):
    c = bed.impacket_conn(name)
    c.login(user, password, "TESTDOM")
    return c, c.getSMBServer(), c.connectTree(share)


def getinfo(srv, tid, name, level, desc, buflen=0x1000):
    return rap.call(srv, tid, 1, "zWrLh", desc, [name, level, buflen])


ac, asrv, atid = conn("Administrator", bed.ADMIN_PASSWORD, "RAPSHRA1")
tc, tsrv, ttid = conn("tuser", bed.PASSWORD, "RAPSHRT1")
want_path = "C:" + os.path.join(bed.T, "shares", "disk").replace("/", "\\")

r = getinfo(asrv, atid, "DISK", 2, L2)
ok = ck.check(r.status == 0 and len(r.records) == 1, "level 2: %s %r" % (r.status, r.records))
if ok:
    name, pad, typ, remark, perm, maxuses, cur, path, passwd, pad2 = r.records[0]
    ck.check(name.upper() == "DISK" and typ == 0, "name and type: %r %r" % (name, typ))
    ck.check(path.lower() == want_path.lower(), "path %r, want %r" % (path, want_path))
    ck.check(passwd == "", "no password sent: %r" % passwd)
    total = 40 + len(remark or "") + 1 + len(path) + 1
    ck.check(r.params == [total], "total %r, want %d" % (r.params, total))
    before = cur
    # Two more clients on DISK: ozk.ctrl counts their trees.
    more = [conn("tuser", bed.PASSWORD, "RAPSHRU%d" % i, "DISK") for i in (1, 2)]
    counted = []

    def raised():
        rr = getinfo(asrv, atid, "DISK", 2, L2)
        counted.append(rr.records[0][6] if rr.records else None)
        return rr.records and rr.records[0][6] == before + 2

    ck.check(bed.wait_for(raised, 30), "current uses %d then %r" % (before, counted[-1:]))
    for c, _, _ in more:
        c.logoff()

r = getinfo(asrv, atid, "disk", 0, L0)
ck.check(r.status == 0 and r.params == [13] and r.records and r.records[0][0].upper() == "DISK",
         "level 0 (name in any case): %s %r %r" % (r.status, r.params, r.records))
r1 = getinfo(tsrv, ttid, "DISK", 1, L1)
if ck.check(r1.status == 0 and len(r1.records) == 1, "level 1 as tuser: %s" % r1.status):
    remark = r1.records[0][3] or ""
    ck.check(r1.params == [20 + len(remark) + 1], "level 1 total %r" % r1.params)
r = getinfo(asrv, atid, "DISK", 2, L2, buflen=0)
ck.check(r.status == 0 and not r.records and r.params and r.params[0] > 40,
         "buffer 0: %s %r %r" % (r.status, r.params, r.records))
r = getinfo(asrv, atid, "DISK", 502, L2)
ck.check(r.status == 0 and r.params == [0] and len(r.records) == 1,
         "level 502: %s %r" % (r.status, r.params))

for srv, tid, name, level, want, what in (
        (tsrv, ttid, "DISK", 2, 65, "level 2 as tuser"),
        (asrv, atid, "NOSUCHSHARE", 1, 2310, "an unknown share"),
        (asrv, atid, "ABCDEFGHIJKLM", 1, 87, "a name of 13 characters"),
        (asrv, atid, "DISK", 3, 124, "level 3")):
    r = getinfo(srv, tid, name, level, L1)
    ck.check(r.status == want and not r.records, "%s: %s" % (what, r.status))

new_dir = os.path.join(bed.T, "shares", "disk", "newshare")
new_path = "C:" + new_dir.replace("/", "\\")


def add(srv, tid, level=2, name="NEW"):
    data = rap.record(L2, [name, 0, 0, "remark", 0, 0xFFFF, 0, new_path, b"", 0])
    return rap.call(srv, tid, 3, "WsT", L2, [level], data=data)


def setinfo(srv, tid, name, level, parmnum, value):
    return rap.call(srv, tid, 2, "zWsTP", L2 if level == 2 else L1, [name, level, parmnum],
                    data=value)


def delete(srv, tid, name, reserved=0):
    return rap.call(srv, tid, 4, "zW", "", [name, reserved])


r = add(tsrv, ttid)
ck.check(r.status == 65, "share add as tuser: %s" % r.status)
r = add(asrv, atid, level=1)
ck.check(r.status == 124, "share add at level 1: %s" % r.status)
r = add(asrv, atid, name="")
ck.check(r.status == 87, "share add without a name: %s" % r.status)
r = add(asrv, atid)
if ck.check(r.status == 0, "share add: %s" % r.status):
    ck.check(os.path.isdir(new_dir), "the share's directory made")
    g = getinfo(asrv, atid, "NEW", 2, L2)
    ck.check(g.status == 0 and g.records and g.records[0][3] == "remark" and
             g.records[0][7].lower() == new_path.lower(), "the new share: %s %r"
             % (g.status, g.records))
    # NetShareSetInfo (API 2): the password through parameter 9 (eight blanks clear it, nine
    # characters are refused), the remark through 4, parameter 5 at level 1 refused.
    for level, parm, value, want, what in (
            (2, 9, b"pw\0", 0, "a password"),
            (2, 9, b"        \0", 0, "eight blanks"),
            (2, 9, b"123456789\0", 87, "nine characters"),
            (1, 5, pack("<H", 1), 87, "level 1 parameter 5"),
            (2, 4, b"changed\0", 0, "the remark")):
        r = setinfo(asrv, atid, "NEW", level, parm, value)
        ck.check(r.status == want, "share set info, %s: %s" % (what, r.status))
    r = setinfo(tsrv, ttid, "NEW", 2, 4, b"mine\0")
    ck.check(r.status == 65, "share set info as tuser: %s" % r.status)
    g = getinfo(asrv, atid, "NEW", 1, L1)
    ck.check(g.status == 0 and g.records and g.records[0][3] == "changed",
             "the remark set: %s %r" % (g.status, g.records))
    r = delete(asrv, atid, "NEW", reserved=1)
    ck.check(r.status == 87, "share delete with reserved 1: %s" % r.status)
    r = delete(tsrv, ttid, "NEW")
    ck.check(r.status == 65, "share delete as tuser: %s" % r.status)
    r = delete(asrv, atid, "NEW")
    ck.check(r.status == 0, "share delete: %s" % r.status)
    g = getinfo(asrv, atid, "NEW", 1, L1)
    ck.check(g.status == 2310, "the deleted share: %s" % g.status)

for device, want, wtype, what in ((want_path, 0, 0, "the disk share's directory"),
                                  ("ozknone", 2311, None, "ozknone")):
    r = rap.call(asrv, atid, 5, "zh", "", [device])
    ck.check(r.status == want and (wtype is None or r.params == [wtype]),
             "share check of %s: %s %r" % (what, r.status, r.params))

# NetShareEnum (API 0): every share with its count; a buffer of 0 the count alone (234); level 2
# as tuser 65; smbclient in LANMAN2 mode lists the shares through it.
r = rap.call(tsrv, ttid, 0, "WrLeh", L1, [1, 0x1000])
names = sorted(rec[0].upper() for rec in r.records)
ck.check(r.status == 0 and {"DISK", "IPC$"} <= set(names) and r.params == [len(names)],
         "share enum level 1: %s %r %r" % (r.status, r.params, names))
r = rap.call(asrv, atid, 0, "WrLeh", L2, [2, 0x1000])
disk = [rec for rec in r.records if rec[0].upper() == "DISK"]
ck.check(r.status == 0 and disk and disk[0][7].lower() == want_path.lower(),
         "share enum level 2: %s %r" % (r.status, disk))
r = rap.call(asrv, atid, 0, "WrLeh", L0, [0, 0])
ck.check(r.status == 234 and not r.records and r.params == [len(names)],
         "share enum, buffer 0: %s %r" % (r.status, r.params))
r = rap.call(tsrv, ttid, 0, "WrLeh", L2, [2, 0x1000])
ck.check(r.status == 65, "share enum level 2 as tuser: %s" % r.status)
# `net rap share` exits with the number of shares it was given.
rc, out = bed.netrap("share", user="Administrator")
ck.check(rc == len(names) and "DISK" in out.upper() and "IPC$" in out.upper(),
         "net rap share: %s %s" % (rc, out))

ac.logoff()
tc.logoff()
ck.done()
