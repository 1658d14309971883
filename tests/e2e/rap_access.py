# ozkbed-args: --capture
# The access permission calls by descriptor. NetAccessGetInfo (43) of a file of share DISK named
# "C:\<dir>\f" gives the display name "C:\..." and the stored list; "\\TESTSRV\DISK" names the
# share's own descriptor, "\PIPE\X" a pipe; a 13-character share is 2310; a receive length of 0
# gives the size alone. NetAccessSetInfo (44) with an entry of rights 0 writes a denying ACE
# ahead of the allowed ones, read back by 43 and seen in the ACL store by `bedtool sd`.
# A count beyond the entries sent is refused. NetAccessAdd (45) on the file is 2225. tuser, denied READ_CONTROL by the file's descriptor,
# is refused (5); allowed to read, tuser gets the list without audit attributes. NetAccessDel
# (46) removes the stored descriptor. tshark decodes the replies as LANMAN, none malformed.
import os
from struct import pack

import bed
import rap

ck = bed.Checks()

disk = bed.path("shares", "disk")
f = os.path.join(disk, "accfile")
with open(f, "wb") as out:
    out.write(b"access\n")
dosname = "C:" + f.replace("/", "\\")

c = bed.impacket_conn("RAPACC1")
c.login("Administrator", bed.ADMIN_PASSWORD, "TESTDOM")
srv, tid = c.getSMBServer(), c.connectTree("IPC$")
t = bed.impacket_conn("RAPACC2")
t.login("tuser", bed.PASSWORD, "TESTDOM")
tsrv, ttid = t.getSMBServer(), t.connectTree("IPC$")

L1, AUX = "zWN", "B21BW"


def get(name, level=1, s=srv, i=tid, buflen=4000):
    return rap.call(s, i, 43, "zWrLh", L1 if level else "z", [name, level, buflen],
                    adesc=AUX if level else None)


def access_record(name, entries, attributes=0):
    """The level 1 record, its auxiliary records, then the resource name they point past."""
    fixed = 8 + 24 * len(entries)
    return pack("<IHH", fixed, attributes, len(entries)) + b"".join(
        n.encode().ljust(21, b"\0") + b"\0" + pack("<H", rights) for n, rights in entries) + \
        name.encode() + b"\0"


def setinfo(name, entries, attributes=0):
    data = access_record(name, entries, attributes)
    return rap.call(srv, tid, 44, "zWsTP", L1, [name, 1, 0], data, adesc=AUX).status


r = get(dosname)
ck.check(r.status == 0 and r.records and r.records[0][0].upper() == dosname.upper(),
         "get info of the file: %s %r" % (r.status, r.records))
size = r.params[0] if r.params else None
r0 = get(dosname, buflen=0)
ck.check(r0.status == 0 and r0.records == [] and r0.params == [size],
         "size only: %s %r %r" % (r0.status, r0.params, size))

st = setinfo(dosname, [("tuser", 0), ("Administrators", 0x7F)])
ck.check(st == 0, "set info: %s" % st)
ck.check(bed.bedtool("sd", f).strip() != "none", "a descriptor is stored for the file")
r = get(dosname)
entries = [(a[0].upper(), a[2]) for a in r.records[0].aux] if r.records else []
ck.check(r.status == 0 and entries == [("TUSER", 0), ("ADMINISTRATORS", 0x807F)],
         "the denying entry first: %s %r" % (r.status, entries))
r = get(dosname, s=tsrv, i=ttid)
ck.check(r.status == 5, "tuser without READ_CONTROL: %s" % r.status)

st = setinfo(dosname, [("tuser", 0x01), ("Administrators", 0x7F)])
ck.check(st == 0, "set info again: %s" % st)
r = get(dosname, s=tsrv, i=ttid)
ck.check(r.status == 0 and r.records and r.records[0][1] == 0 and
         ("TUSER", 0x01) in [(a[0].upper(), a[2]) for a in r.records[0].aux],
         "tuser with READ_CONTROL: %s %r" % (r.status, r.records))

# A count larger than the entries sent is refused and changes nothing.
short = access_record(dosname, [("tuser", 0x7F)])
short = short[:6] + pack("<H", 3) + short[8:]
r = rap.call(srv, tid, 44, "zWsTP", L1, [dosname, 1, 0], short, adesc=AUX)
r2 = get(dosname, s=tsrv, i=ttid)
# The engine refuses the request itself (an SMB error, no RAP status) when the records run out.
ck.check((r.status not in (0, None) or (r.status is None and r.smb_status != 0)) and
         r2.status == 0 and
         ("TUSER", 0x01) in [(a[0].upper(), a[2]) for a in r2.records[0].aux],
         "a count beyond the entries: %s %#x, then %s %r"
         % (r.status, r.smb_status, r2.status, r2.records))

r = rap.call(srv, tid, 45, "WsT", L1, [1], access_record(dosname, []), adesc=AUX)
ck.check(r.status == 2225, "add on an existing file: %s" % r.status)
r = rap.call(srv, tid, 46, "z", "", [dosname])
ck.check(r.status == 0 and bed.bedtool("sd", f).strip() == "none",
         "delete removes the descriptor: %s" % r.status)

r = get("\\\\TESTSRV\\DISK", level=0)
ck.check(r.status == 0 and r.records and r.records[0][0].upper().startswith("C:\\"),
         "the disk share itself: %s %r" % (r.status, r.records))
r = get("\\PIPE\\X", level=0)
ck.check(r.status == 0 and r.records and r.records[0][0].upper() == "\\PIPE\\X",
         "a pipe: %s %r" % (r.status, r.records))
r = get("\\\\TESTSRV\\ABCDEFGHIJKLM")
ck.check(r.status == 2310, "a 13-character share: %s" % r.status)
r = get(dosname, level=2)
ck.check(r.status == 124, "level 2: %s" % r.status)

t.logoff()
rap.check_capture(ck)
c.logoff()
ck.done()
