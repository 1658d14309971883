# ozkbed-args: --capture
# Service control over \PIPE\svcctl with impacket's scmr as the Administrator: the database opens
# (absent or "ServicesActive" name; "ServicesFailed" 1065; the name in lower case 123), the
# enumeration of ozk.ctrl's service rows (SERVER running, NVALERT stopped, the state groups, a
# buffer of size 0: 234 and the bytes needed), the service opens (81 characters 123, an unknown
# 80-character name 1060), status, configuration, display and key names (length 10: 122 and a
# string of maximum count 22), control 6 (87), the
# lock-status query (13 bytes: 122), display-name lengths whose string sizes do not fit (a fault
# before the manager), the refused create, and close; tshark decodes the svcctl traffic without
# a malformed frame.
from impacket.dcerpc.v5 import scmr
from impacket.dcerpc.v5.rpcrt import DCERPCException

import bed

ck = bed.Checks()


def code(e):
    return getattr(e, "error_code", None)


def fails(what, fn, expected):
    try:
        fn()
        ck.check(False, "%s: succeeded, expected %d" % (what, expected))
    except DCERPCException as e:
        ck.check(code(e) == expected if isinstance(expected, int) else expected in str(e),
                 "%s: %r %s, expected %s" % (what, code(e), e, expected))


d = bed.rpc("svcctl", scmr.MSRPC_UUID_SCMR, admin=True, name="IMPSVC01")

r = scmr.hROpenSCManagerW(d)
db = r["lpScHandle"]
ck.check(r["ErrorCode"] == 0, "open with no database name")
r2 = scmr.hROpenSCManagerW(d, lpDatabaseName="ServicesActive\x00")
ck.check(r2["ErrorCode"] == 0, "open ServicesActive")
scmr.hRCloseServiceHandle(d, r2["lpScHandle"])
fails("ServicesFailed", lambda: scmr.hROpenSCManagerW(d, lpDatabaseName="ServicesFailed\x00"),
      1065)
fails("servicesactive", lambda: scmr.hROpenSCManagerW(d, lpDatabaseName="servicesactive\x00"),
      123)

# The whole list: ozk.ctrl's rows with their states.
r = scmr.hREnumServicesStatusW(d, db, dwServiceType=0x3F, dwServiceState=3)
names = {e["lpServiceName"][:-1]: e["ServiceStatus"]["dwCurrentState"] for e in r}
for n in ("SERVER", "EVENTLOG", "NVALERT"):
    ck.check(n in names, "enumeration lists %s: %r" % (n, sorted(names)))
ck.check(names.get("SERVER") == 4, "SERVER running: %r" % names.get("SERVER"))
ck.check(names.get("NVALERT") == 1, "NVALERT stopped: %r" % names.get("NVALERT"))
active = scmr.hREnumServicesStatusW(d, db, dwServiceType=0x3F, dwServiceState=1)
inactive = scmr.hREnumServicesStatusW(d, db, dwServiceType=0x3F, dwServiceState=2)
ck.check(all(e["ServiceStatus"]["dwCurrentState"] != 1 for e in active) and
         all(e["ServiceStatus"]["dwCurrentState"] == 1 for e in inactive) and
         len(active) + len(inactive) == len(r),
         "state groups: %d active, %d inactive of %d" % (len(active), len(inactive), len(r)))

# Buffer size 0: 234 and the bytes needed of every entry.
req = scmr.REnumServicesStatusW()
req["hSCManager"] = db
req["dwServiceType"] = 0x3F
req["dwServiceState"] = 3
req["cbBufSize"] = 0
req["lpResumeIndex"] = 0
try:
    d.request(req)
    ck.check(False, "buffer size 0 succeeded")
except DCERPCException as e:
    ck.check(code(e) == 234, "buffer size 0: %r" % code(e))
    needed_all = e.get_packet()["pcbBytesNeeded"]
    ck.check(needed_all > 36 * len(r), "bytes needed of all: %d" % needed_all)

try:
    scmr.hROpenServiceW(d, db, "A" * 81 + "\x00")
    ck.check(False, "81 characters opened")
except DCERPCException as e:
    ck.check(code(e) == 123, "81 characters: %r" % code(e))
fails("unknown 80", lambda: scmr.hROpenServiceW(d, db, "A" * 80 + "\x00"), 1060)

svc = scmr.hROpenServiceW(d, db, "SERVER\x00")["lpServiceHandle"]
st = scmr.hRQueryServiceStatus(d, svc)["lpServiceStatus"]
ck.check(st["dwCurrentState"] == 4 and st["dwControlsAccepted"] == 7 and
         st["dwWaitHint"] == 30000, "SERVER status: %d %d" % (st["dwCurrentState"],
                                                              st["dwControlsAccepted"]))
nv = scmr.hROpenServiceW(d, db, "NVALERT\x00")["lpServiceHandle"]
cfg = scmr.hRQueryServiceConfigW(d, nv)["lpServiceConfig"]
ck.check(cfg["lpDisplayName"] == "NvAlert\x00" and cfg["dwStartType"] in (2, 3),
         "NVALERT configuration: %r %r" % (cfg["lpDisplayName"], cfg["dwStartType"]))
r = scmr.hRGetServiceDisplayNameW(d, db, "nvalert\x00", 100)
ck.check(r["lpDisplayName"] == "NvAlert\x00", "display name: %r" % r["lpDisplayName"])
# Length 10: too small for NvAlert (122, its UTF-16 length 14), and the string travels with the
# maximum count 2 x (10 + 1) = 22 that the stub reserved.
try:
    scmr.hRGetServiceDisplayNameW(d, db, "NVALERT\x00", 10)
    ck.check(False, "display name into 10 succeeded")
except DCERPCException as e:
    p = e.get_packet()
    ck.check(code(e) == 122 and p["lpcchBuffer"] == 14 and
             p.fields["lpDisplayName"].fields["MaximumCount"] == 22,
             "display name into 10: %r %r %r" % (code(e), p["lpcchBuffer"],
                                                 p.fields["lpDisplayName"].fields.get("MaximumCount")))
r = scmr.hRGetServiceKeyNameW(d, db, "NVALERT\x00", 100)
# impacket names the returned key name lpDisplayName.
ck.check(r["lpDisplayName"] == "NVALERT\x00", "key name: %r" % r["lpDisplayName"])
fails("control 6", lambda: scmr.hRControlService(d, svc, 6), 87)
ck.check(scmr.hRCloseServiceHandle(d, nv)["ErrorCode"] == 0, "close service")
scmr.hRCloseServiceHandle(d, svc)
r = scmr.hRQueryServiceLockStatusW(d, db, 14)
ck.check(r["ErrorCode"] == 0 and r["lpLockStatus"]["fIsLocked"] == 0, "lock status")
fails("lock status 13", lambda: scmr.hRQueryServiceLockStatusW(d, db, 13), 122)

# Name queries whose length would size a string beyond 32 bits (or a reservation beyond the
# kit's bound) fault before the manager: 1734, invalid bound on the wire.
for length in (0xFFFFFFFF, 0x40000000):
    fails("display name length %#x" % length,
          lambda: scmr.hRGetServiceDisplayNameW(d, db, "SERVER\x00", length),
          "nca_s_fault_invalid_bound")

fails("create", lambda: scmr.hRCreateServiceW(d, db, "NEWSVC\x00", "NEWSVC\x00",
                                              lpBinaryPathName="x\x00"), 5)
r = scmr.hRCloseServiceHandle(d, db)
ck.check(r["ErrorCode"] == 0, "close database")
# A closed handle is no handle of the association: refused before any manager runs.
try:
    scmr.hRQueryServiceLockStatusW(d, db, 14)
    ck.check(False, "a closed handle answered")
except DCERPCException as e:
    print("closed handle: %r" % code(e))
d.disconnect()

# The capture is written behind the traffic: wait for the last reply to be in it.
bed.wait_for(lambda: "CreateServiceW response" in bed.tshark("-Y", "svcctl"), 30)
ck.check("CreateServiceW response" in bed.tshark("-Y", "svcctl"), "svcctl frames decoded")
bad = bed.tshark("-Y", "svcctl && _ws.malformed")
ck.check(not bad.strip(), "malformed svcctl frames:\n" + bad)
ck.done()
