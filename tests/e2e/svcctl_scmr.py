# ozkbed-args: --capture
# Service control over \PIPE\svcctl with impacket's scmr as the Administrator: the database opens
# (absent or "ServicesActive" name; "ServicesFailed" 1065; the name in lower case 123), a service
# name of 81 characters (123), the lock-status query (13 bytes: 122), display-name lengths whose
# string sizes do not fit (fault before the manager), the refused create, and
# close; tshark decodes the svcctl traffic without a malformed frame. The operations that read
# the service table wait for the call tasks' exchange with ozk.ctrl.
from struct import unpack_from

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

try:
    scmr.hROpenServiceW(d, db, "A" * 81 + "\x00")
    ck.check(False, "81 characters opened")
except DCERPCException as e:
    ck.check(code(e) == 123, "81 characters: %r" % code(e))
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
