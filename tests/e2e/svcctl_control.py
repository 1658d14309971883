# ozkbed-args: --ini services:nvalert=nvalert --ini server:srvservices=alerter,netlogon,nvalert
# Service start, control and delete over \PIPE\svcctl with impacket's scmr as the Administrator,
# with the bed's test service (svctest) as NVALERT's program: the start runs it and it reports
# running; interrogate, pause (paused), continue (running) and stop (stopped) reach it as its
# signals; a control of a stopped service is refused as ozk.ctrl refuses it. The status handle
# call answers 6 whatever it is given; the database lock is taken and given back; the service-bits
# call answers 31 in both forms, the A form echoing its string. RDeleteService of NVALERT, listed in srvservices, takes it out
# of the running server's list only (lanman.ini keeps it until the next configuration write,
# which then writes the list without it), and the service stays in the enumeration. A connection
# dropped with open handles and a held lock leaves no handle record behind.
import os
import re
import socket
import struct

from impacket.dcerpc.v5 import scmr
from impacket.dcerpc.v5.rpcrt import DCERPCException

import bed

ck = bed.Checks()


def code(e):
    return getattr(e, "error_code", None)


def status_of(fn):
    try:
        fn()
        return 0
    except DCERPCException as e:
        return code(e)


def srvservices():
    with open(bed.LANMAN_INI) as f:
        m = re.search(r"(?im)^\s*srvservices\s*=\s*(.*)$", f.read())
    return [e.strip().lower() for e in re.split(r"[,\s]+", m.group(1)) if e.strip()] if m else None


link = os.path.join(bed.ROOT, "service", "nvalert")
if not os.path.exists(link):
    os.symlink(os.path.join(bed.ROOT, "service", "svctest"), link)
log = os.path.join(bed.ROOT, "svctest.nvalert.log")


def signals():
    return open(log).read().split() if os.path.exists(log) else []


d = bed.rpc("svcctl", scmr.MSRPC_UUID_SCMR, admin=True, name="IMPSVC02")
db = scmr.hROpenSCManagerW(d)["lpScHandle"]
nv = scmr.hROpenServiceW(d, db, "NVALERT\x00")["lpServiceHandle"]


def state():
    return scmr.hRQueryServiceStatus(d, nv)["lpServiceStatus"]["dwCurrentState"]


ck.check(state() == 1, "NVALERT stopped before the start: %d" % state())
ck.check(scmr.hRStartServiceW(d, nv)["ErrorCode"] == 0, "start NVALERT")
ck.check(bed.wait_for(lambda: state() == 4, 30), "NVALERT running: %d" % state())
st = scmr.hRQueryServiceStatus(d, nv)["lpServiceStatus"]
ck.check(st["dwControlsAccepted"] == 7, "controls accepted: %d" % st["dwControlsAccepted"])
r = scmr.hRControlService(d, nv, scmr.SERVICE_CONTROL_INTERROGATE)
ck.check(r["ErrorCode"] == 0 and r["lpServiceStatus"]["dwCurrentState"] == 4,
         "interrogate: %d" % r["lpServiceStatus"]["dwCurrentState"])
ck.check(signals() == [], "interrogate signals nothing: %r" % signals())
for control, want_state, want_signals in ((scmr.SERVICE_CONTROL_PAUSE, 7, ["SIGSYS"]),
                                          (scmr.SERVICE_CONTROL_CONTINUE, 4,
                                           ["SIGSYS", "SIGUSR2"]),
                                          (scmr.SERVICE_CONTROL_STOP, 1,
                                           ["SIGSYS", "SIGUSR2", "SIGTERM"])):
    rc = status_of(lambda: scmr.hRControlService(d, nv, control))
    ck.check(rc == 0, "control %d: %r" % (control, rc))
    ck.check(bed.wait_for(lambda: signals() == want_signals, 10),
             "control %d signals %r" % (control, signals()))
    ck.check(bed.wait_for(lambda: state() == want_state, 30),
             "control %d: state %d, want %d" % (control, state(), want_state))
rc = status_of(lambda: scmr.hRControlService(d, nv, scmr.SERVICE_CONTROL_STOP))
ck.check(rc == 2184, "stop of a stopped service: %r" % rc)

# No operation issues a status handle: RSetServiceStatus answers 6 for any value.
# The handle is 32 bits here (impacket's request takes a context handle): a hand-built request.
for handle in (0, 1, 0xFFFFFFFF):
    d.call(7, struct.pack("<8I", handle, 0x10, 4, 7, 0, 0, 0, 0))
    rep = d.recv()
    ck.check(struct.unpack("<I", rep[-4:])[0] == 6, "set service status %#x: %s"
             % (handle, rep.hex()))

lock = scmr.hRLockServiceDatabase(d, db)
ck.check(lock["ErrorCode"] == 0, "lock the database")
ck.check(scmr.hRUnlockServiceDatabase(d, lock["lpLock"])["ErrorCode"] == 0, "unlock it")

# RI_ScSetServiceBitsW (opnum 10) and A (opnum 22): the status handle, the bits, set, update
# immediately, and for the A form a null string; both 31.
for opnum in (10, 22):
    stub = struct.pack("<IIIII", 0, 0x20, 1, 1, 0)
    d.call(opnum, stub)
    rep = d.recv()
    ck.check(len(rep) >= 4 and struct.unpack("<I", rep[-4:])[0] == 31,
             "service bits opnum %d: %s" % (opnum, rep.hex()))
# The A form's [in,out] string comes back as it was sent.
d.call(22, struct.pack("<IIIIIIII", 0, 0x20, 1, 1, 0x20000, 4, 0, 4) + b"abc\0")
rep = d.recv()
ck.check(struct.unpack("<I", rep[-4:])[0] == 31 and rep[4:20] == struct.pack("<III", 4, 0, 4) +
         b"abc\0", "service bits A with a string: %s" % rep.hex())

# Delete: the running server's list loses NVALERT, lanman.ini keeps it, the service stays.
ck.check("nvalert" in (srvservices() or []), "srvservices before: %r" % srvservices())
ck.check(scmr.hRDeleteService(d, nv)["ErrorCode"] == 0, "delete NVALERT")
ck.check("nvalert" in (srvservices() or []), "lanman.ini after the delete: %r" % srvservices())
names = [e["lpServiceName"][:-1] for e in
         scmr.hREnumServicesStatusW(d, db, dwServiceType=0x3F, dwServiceState=3)]
ck.check("NVALERT" in names, "NVALERT still listed: %r" % names)
# The next configuration write carries the running server's list: without NVALERT.
rep = scmr.hROpenServiceW(d, db, "REPLICATOR\x00")["lpServiceHandle"]
scmr.hRChangeServiceConfigW(d, rep, dwStartType=scmr.SERVICE_AUTO_START)
after = srvservices() or []
ck.check("replicator" in after and "nvalert" not in after, "srvservices written: %r" % after)
scmr.hRChangeServiceConfigW(d, rep, dwStartType=scmr.SERVICE_DEMAND_START)
scmr.hRCloseServiceHandle(d, rep)
scmr.hRCloseServiceHandle(d, nv)
scmr.hRCloseServiceHandle(d, db)
d.disconnect()

# A connection dropped with a database handle, a service handle and a held lock: the rundowns
# free the handle records (the bed's stop finds no leak in ozk.srv), and the server goes on.
x = bed.rpc("svcctl", scmr.MSRPC_UUID_SCMR, admin=True, name="IMPSVC03")
xdb = scmr.hROpenSCManagerW(x)["lpScHandle"]
scmr.hROpenServiceW(x, xdb, "NVALERT\x00")
ck.check(scmr.hRLockServiceDatabase(x, xdb)["ErrorCode"] == 0, "lock before the drop")
sock = x.get_rpc_transport().get_smb_connection().getSMBServer().get_socket()
sock.shutdown(socket.SHUT_RDWR)
sock.close()
y = bed.rpc("svcctl", scmr.MSRPC_UUID_SCMR, admin=True, name="IMPSVC04")
ydb = scmr.hROpenSCManagerW(y)["lpScHandle"]
ck.check(scmr.hRLockServiceDatabase(y, ydb)["ErrorCode"] == 0, "lock after the drop")
y.disconnect()
ck.done()
