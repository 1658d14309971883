# NetConnectionEnum (API 9) across server processes: with one client per ozk.srv process, two
# impacket clients of tuser (RAPFIL01, RAPFIL02) hold a file of DISK open each; an Administrator
# client asks from a process of its own. By share DISK, level 1 names both clients with one open
# and one user each, and the total available is the number of records; by "\\RAPFIL01" its tree
# of DISK; a share name of 13 characters → 87; an unknown share → 2310; level 2 → 124.
# NetFileEnum (API 10) level 1 below DISK's directory lists both opens with "C:" paths, and so
# does NetFileEnum2 (API 112) at level 3. A third client's open holding 300 byte-range locks is
# reported with 255 (the 16-bit field's cap) by API 10 level 1, API 112 level 3 and
# NetFileGetInfo2 (API 124) level 3, all answered by the holder's process through ozk.ctrl.
import os
import struct

import bed
import rap

bed.restart(reg={(bed.PROC_PARAMS, "MinVCPerProc"): 1, (bed.PROC_PARAMS, "MaxVCPerProc"): 1})
ck = bed.Checks()
disk = bed.path("shares", "disk")
holders = []
for cname, fname in (("RAPFIL01", "a.txt"), ("RAPFIL02", "b.txt")):
    with open(os.path.join(disk, fname), "w") as f:
        f.write("held open\n")
    os.chmod(os.path.join(disk, fname), 0o666)
    c = bed.impacket_conn(cname)
    c.login("tuser", bed.PASSWORD, "TESTDOM")
    tid = c.connectTree("DISK")
    holders.append((c, tid, c.openFile(tid, fname)))
ac = bed.impacket_conn("RAPFILA1")
ac.login("Administrator", bed.ADMIN_PASSWORD, "TESTDOM")
asrv, atid = ac.getSMBServer(), ac.connectTree("IPC$")
ck.check(len(bed.pids()) >= 3, "one process per client: %r" % bed.pids())

L0, L1 = "W", "WWWWDzz"


def conns(qualifier, level=1):
    return rap.call(asrv, atid, 9, "zWrLeh", L1 if level else L0, [qualifier, level, 0x1000])


r = conns("DISK")
users = sorted((rec[5] or "").lower() for rec in r.records)
nets = sorted((rec[6] or "").upper() for rec in r.records)
ck.check(r.status == 0 and nets == ["RAPFIL01", "RAPFIL02"] and users == ["tuser", "tuser"] and
         all(rec[2] == 1 and rec[3] == 1 for rec in r.records) and r.params == [len(r.records)],
         "connections to DISK: %s %r %r" % (r.status, r.params, r.records))
r = conns("\\\\RAPFIL01")
ck.check(r.status == 0 and [(rec[6] or "").upper() for rec in r.records] == ["DISK"],
         "connections of RAPFIL01: %s %r" % (r.status, r.records))
r = conns("DISK", level=0)
ck.check(r.status == 0 and len(r.records) == 2, "level 0: %s %r" % (r.status, r.records))
for q, level, want, what in (("ABCDEFGHIJKLM", 1, 87, "a share name of 13 characters"),
                             ("NOSUCH", 1, 2310, "an unknown share"),
                             ("DISK", 2, 124, "level 2")):
    r = rap.call(asrv, atid, 9, "zWrLeh", L1, [q, level, 0x1000])
    ck.check(r.status == want and not r.records, "%s: %s" % (what, r.status))

# NetFileEnum (API 10) below the share's directory: both holders' opens, from either process.
base = "C:" + disk.replace("/", "\\")
r = rap.call(asrv, atid, 10, "zWrLeh", "WWWzz", [base, 1, 0x1000])
paths = sorted((rec[3] or "").upper() for rec in r.records)
want = sorted((base + "\\" + n).upper() for n in ("a.txt", "b.txt"))
ck.check(r.status == 0 and paths == want and r.params == [2] and
         all(rec[0] & 3 and (rec[4] or "").lower() == "tuser" for rec in r.records),
         "file enum level 1: %s %r %r" % (r.status, r.params, r.records))
r = rap.call(asrv, atid, 10, "zWrLeh", "W", [base, 0, 0])
ck.check(r.status in (0, 234) and not r.records and r.params == [2],
         "file enum, buffer 0: %s %r" % (r.status, r.params))
r = rap.call(asrv, atid, 10, "zWrLeh", "W", [base, 2, 0x1000])
ck.check(r.status == 124, "file enum level 2: %s" % r.status)

# NetFileEnum2 (API 112) level 3: both opens with 32-bit ids; the key's first four bytes come
# back unchanged; level 4 → 124; a resume handle of 0xFFFFFFFF → 5.
key = b"\x11\x22\x33\x44" + b"\0" * 4
r = rap.call(asrv, atid, 112, "zzWrLehb8g8", "DWWzz", [base, "", 3, 0x1000, key])
paths = sorted((rec[3] or "").upper() for rec in r.records)
ck.check(r.status == 0 and paths == want and r.params[0] == 0 and
         bytes(r.params[1])[:4] == key[:4] and all(rec[0] & 3 for rec in r.records),
         "file enum2 level 3: %s %r %r" % (r.status, r.params, r.records))
r = rap.call(asrv, atid, 112, "zzWrLehb8g8", "DWWzz", [base, "", 4, 0x1000, key])
ck.check(r.status == 124, "file enum2 level 4: %s" % r.status)
r = rap.call(asrv, atid, 112, "zzWrLehb8g8", "D", [base, "", 2, 0x1000, b"\0" * 4 + b"\xff" * 4])
ck.check(r.status == 5, "file enum2 resume 0xFFFFFFFF: %s" % r.status)

# 300 locks on one open: its records show 255.
with open(os.path.join(disk, "c.txt"), "w") as f:
    f.write("locked\n")
os.chmod(os.path.join(disk, "c.txt"), 0o666)
locker = bed.DiskClient("RAPFIL03", ck)
x = locker.cmd(0x2D, struct.pack("<BBHHHHHIHIII", 0xFF, 0, 0, 0, 0x42, 0x16, 0, 0, 0x01, 0, 0, 0),
               b"c.txt\0")
ck.check(x is not None and x.status == 0, "open of c.txt: %s" % (x and hex(x.status)))
cfid = x.word(2) if x and x.status == 0 else 0
ranges = b"".join(struct.pack("<HII", 1, 2 * i, 1) for i in range(300))
x = locker.cmd(0x24, struct.pack("<BBHHBBIHH", 0xFF, 0, 0, cfid, 0, 0, 0, 0, 300), ranges)
ck.check(x is not None and x.status == 0, "300 locks: %s" % (x and hex(x.status)))
cbase = base + "\\c.txt"
r = rap.call(asrv, atid, 10, "zWrLeh", "WWWzz", [cbase, 1, 0x1000])
ck.check(r.status == 0 and [rec[2] for rec in r.records] == [255],
         "file enum level 1 of the locked open: %s %r" % (r.status, r.records))
r = rap.call(asrv, atid, 112, "zzWrLehb8g8", "DWWzz", [cbase, "", 3, 0x1000, key])
ck.check(r.status == 0 and [rec[2] for rec in r.records] == [255],
         "file enum2 level 3 of the locked open: %s %r" % (r.status, r.records))
if r.records:
    i = rap.call(asrv, atid, 124, "DWrLh", "DWWzz", [r.records[0][0], 3, 0x1000])
    ck.check(i.status == 0 and [rec[2] for rec in i.records] == [255],
             "file info level 3 of the locked open: %s %r" % (i.status, i.records))
locker.cmd(0x04, struct.pack("<HI", cfid, 0))

for c, tid, fid in holders:
    c.closeFile(tid, fid)
    c.logoff()
ac.logoff()
ck.done()
