# ozkbed-args: --capture
# The statistics and use APIs by descriptor: NetStatisticsGet2 of "server" gives the 68-byte
# record whose counters are the Scnts words, "WORKSTATION" 50; with option 1 the old values come
# back and the next call shows zeros and a start time no earlier; NetStatisticsGet with no buffer
# gives 0 bytes and the total 116; tuser is refused (5); NetUseGetInfo 2250 at level 0 and 124 at
# level 2; NetUseEnum level 1 an empty list. tshark decodes the server information and statistics
# replies as LANMAN, with no malformed frame.
import os
import struct
import subprocess

import bed
import rap

ck = bed.Checks()


def conn(user, password, name):
    c = bed.impacket_conn(name)
    c.login(user, password, "TESTDOM")
    return c, c.getSMBServer(), c.connectTree("IPC$")


ac, asrv, atid = conn("Administrator", bed.ADMIN_PASSWORD, "RAPSRVA1")
tc, tsrv, ttid = conn("tuser", bed.PASSWORD, "RAPSRVT1")

STABLE = ("SC_FILEOPENS", "SC_DEVOPENS", "SC_JOBSQUEUED", "SC_PWVIOLATIONS")
bed.bedtool("shm", "set", "Scnts", bed.SC_FILEOPENS, 41)
bed.bedtool("shm", "set", "Scnts", bed.SC_PWVIOLATIONS, 7)


def stats2(srv, tid, service="server", options=0):
    """The reply and the record's 17 double words (None without a 68-byte record)."""
    req = rap.request(122, "zDWDrLh", "B68", [service, 0, 0, options, 0x1000])
    st, params, data = rap.transact(srv, tid, req)
    r = rap.decode(params, b"", "zDWDrLh")
    r.smb_status = st
    return r, struct.unpack("<17I", data) if len(data) == 68 else None


r, dw = stats2(asrv, atid)
if ck.check(r.status == 0 and r.params == [68] and dw, "stats2 server: %s %s" % (r.status,
                                                                              r.params)):
    want = bed.scnts(*(getattr(bed, n) for n in STABLE))
    got = [dw[1], dw[2], dw[3], dw[7]]
    ck.check(got == want, "counters %r, Scnts %r" % (got, want))
    ck.check(dw[1] == 41 and dw[7] == 7, "the values set")
r, _ = stats2(asrv, atid, "WORKSTATION")
ck.check(r.status == 50, "stats2 WORKSTATION: %s" % r.status)
r, _ = stats2(tsrv, ttid)
ck.check(r.status == 5, "stats2 as tuser: %s" % r.status)

r, before = stats2(asrv, atid, options=1)
ck.check(r.status == 0 and before and before[1] == 41, "clear returns the old values: %r"
         % (before,))
r, after = stats2(asrv, atid)
ck.check(r.status == 0 and after and after[1] == 0 and after[7] == 0 and after[2] == 0,
         "after the clear: %r" % (after,))
ck.check(before and after and after[0] >= before[0], "start time %r then %r"
         % (before and before[0], after and after[0]))

r = rap.call(asrv, atid, 89, "rLeh", "B116", [0])
ck.check(r.status == 0 and r.entries == 0 and r.params == [116],
         "stats get without a buffer: %s %s %s" % (r.status, r.entries, r.params))
st, params, data = rap.transact(asrv, atid, rap.request(89, "rLeh", "B116", [0x1000]))
ck.check(st == 0 and struct.unpack_from("<HHHH", params) == (0, 0, 116, 116) and
         len(data) == 116, "stats get: %r %d bytes" % (params, len(data)))
r = rap.call(tsrv, ttid, 89, "rLeh", "B116", [0x1000])
ck.check(r.status == 5, "stats get as tuser: %s" % r.status)
r = rap.call(tsrv, ttid, 90, "", "", [])
ck.check(r.status == 5, "stats clear as tuser: %s" % r.status)

for level, want in ((0, 2250), (1, 2250), (2, 124)):
    r = rap.call(asrv, atid, 68, "zWrLh", "B9", ["X:", level, 0x400])
    ck.check(r.status == want, "use get info level %d: %s" % (level, r.status))
r = rap.call(asrv, atid, 65, "WrLeh", "B9B", [1, 0x400])
ck.check(r.status == 0 and r.entries == 0 and r.params == [0] and not r.records,
         "use enum: %s %s %s" % (r.status, r.entries, r.params))

# Server information.
rc, out = bed.netrap("server", "name")
ck.check(rc == 0 and "TESTSRV" in out, "net rap server name: %d %r" % (rc, out))
r = rap.call(tsrv, ttid, 13, "WrLh", "B16BBDz", [1, 0x400])
if ck.check(r.status == 0 and r.records, "server info 1 as tuser: %s" % r.status):
    rec = r.records[0]
    ck.check(rec[0] == "TESTSRV", "name %r" % rec[0])
    ck.check(r.params == [26 + len(rec[4] or "") + 1], "total %r for comment %r"
             % (r.params, rec[4]))
for level in (2, 3):
    r = rap.call(tsrv, ttid, 13, "WrLh", "B16", [level, 0x400])
    ck.check(r.status == 5, "server info %d as tuser: %s" % (level, r.status))
bed.bedtool("share", "add", "ADMIN$", bed.path("root"), 5, 0)
L2 = "B16BBDzDDDWWzWWWWWWWB21BzWWWWWWWWWWWWWWWWWWWWWWz"
for level, desc, fixed in ((2, L2, 134), (3, L2 + "DWz", 144)):
    st, params, data = rap.transact(asrv, atid, rap.request(13, "WrLh", desc, [level, 0x1000]))
    if not ck.check(st == 0 and len(params) >= 6 and struct.unpack_from("<H", params)[0] == 0,
                    "server info %d as Administrator: %r" % (level, params)):
        continue
    ck.check(len(data) >= fixed, "level %d record %d bytes" % (level, len(data)))
    users, security = struct.unpack_from("<H", data, 38)[0], struct.unpack_from("<H", data, 46)[0]
    admins = struct.unpack_from("<H", data, 50)[0]
    ck.check(users == bed.scnts(bed.SC_MAXCLIENTS) and security == 1 and admins == 5,
             "users %d security %d administrators %d" % (users, security, admins))
    guest = data[60:81].split(b"\0")[0]
    ck.check(guest != b"", "guest account %r" % guest)
    reqbufs, tasks = struct.unpack_from("<H", data, 108)[0], struct.unpack_from("<H", data, 114)[0]
    ck.check(reqbufs == 1000 and tasks > 0, "request buffers %d, file tasks %d" % (reqbufs, tasks))
for parm, want in ((41, 50), (18, 87)):
    r = rap.call(asrv, atid, 14, "WsTP", "", [2, parm], data=b"\x01\0")
    ck.check(r.status == want, "server set info parameter %d: %s" % (parm, r.status))
r = rap.call(asrv, atid, 15, "WrLeh", "B3", [0, 0x400])
ck.check(r.status == 0 and [x[0] for x in r.records] == ["C:"] and r.params == [1],
         "disk enum: %s %s %s" % (r.status, r.records, r.params))

import time
for size, want in ((21, 0), (20, 2123)):
    st, params, data = rap.transact(asrv, atid, rap.request(91, "rL", "DDBBBBWWBBWB", [size]))
    status = struct.unpack_from("<H", params)[0] if len(params) >= 2 else None
    ck.check(status == want, "remote TOD with %d bytes: %r" % (size, status))
    if want == 0 and len(data) >= 21:
        elapsed, = struct.unpack_from("<I", data, 0)
        tz, = struct.unpack_from("<H", data, 12)
        # The zone in minutes west of UTC, the server's as the script's (the bed's TZ).
        zone = (-time.localtime().tm_gmtoff // 60) & 0xFFFF
        ck.check(abs(elapsed - time.time()) <= 2 and tz == zone,
                 "TOD %d (now %d), zone %#x, not %#x" % (elapsed, time.time(), tz, zone))

W10 = "zzzBBzz"
r = rap.call(tsrv, ttid, 63, "WrLh", W10, [10, 0x400])
ck.check(r.status == 0 and r.records and r.records[0][0] == "TESTSRV" and
         r.records[0][2] == "TESTDOM", "wksta 10 as tuser: %s %s" % (r.status, r.records))
W0 = "WDzzzzBBDWDWWWWWWWWWWWWWWWWWWWzzW"
st, params, data = rap.transact(asrv, atid, rap.request(63, "WrLh", W0, [0, 0x400]))
ck.check(st == 0 and len(params) >= 6 and struct.unpack_from("<H", params)[0] == 0 and
         len(data) >= 82 and struct.unpack_from("<H", data, 28)[0] == 3600,
         "wksta 0 as Administrator: %r" % (params,))

# The server information and statistics replies as tshark decodes them.
cap = bed.path("artifacts", "capture.pcapng")


def tshark(*args):
    if not os.path.exists(cap):
        return ""
    return subprocess.run(["tshark", "-r", cap, "-o", "tcp.analyze_sequence_numbers:FALSE"] +
                          list(args), capture_output=True, text=True).stdout


def decoded():
    return tshark("-Y", "lanman && tcp.srcport == 139", "-V")


bed.wait_for(lambda: "NetWkstaGetInfo" in decoded(), 30)
text = decoded()
for fn in ("NetServerGetInfo", "NetStatisticsGet2", "NetWkstaGetInfo", "NetServerDiskEnum"):
    ck.check(fn in text, "tshark does not decode %s:\n%s" % (fn, text[-2000:]))
# Replies refused before the API ran carry the status alone, which tshark's decoder wants longer;
# NetStatisticsGet's parameters are bytes returned and total, which tshark takes for an entry
# count of 116 records.
bad = tshark("-Y", "_ws.malformed && tcp.srcport == 139 && !(smb.tpc == 2 && lanman.status) && "
             "!(lanman.function_code == 89)")
ck.check(bad.strip() == "", "malformed frames:\n" + bad)

ck.done()
