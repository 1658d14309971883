# ozkbed-args: --ini services:nvalert=nvalert --ini server:srvservices=alerter,netlogon,nvalert
# A service that may be paused but not stopped, over \PIPE\svcctl as the Administrator: the bed's
# test service (svctest) as NVALERT's program, reporting the status word 0x23. Its status shows
# the pause and continue controls only; a stop is refused with 2191, sends the program nothing
# and leaves the service running; pause and continue still reach it. Ended by its own SIGTERM,
# the program reports itself stopped.
import os
import signal

from impacket.dcerpc.v5 import scmr
from impacket.dcerpc.v5.rpcrt import DCERPCException

import bed

ck = bed.Checks()


def status_of(fn):
    try:
        fn()
        return 0
    except DCERPCException as e:
        return getattr(e, "error_code", None)


link = os.path.join(bed.ROOT, "service", "nvalert")
if not os.path.exists(link):
    os.symlink(os.path.join(bed.ROOT, "service", "svctest"), link)
with open(os.path.join(bed.ROOT, "svctest.nvalert.word"), "w") as f:
    f.write("0x23\n")
log = os.path.join(bed.ROOT, "svctest.nvalert.log")


def signals():
    return open(log).read().split() if os.path.exists(log) else []


def program_pids():
    return bed.program_pids("/service/nvalert")


d = bed.rpc("svcctl", scmr.MSRPC_UUID_SCMR, admin=True, name="IMPSVC05")
db = scmr.hROpenSCManagerW(d)["lpScHandle"]
nv = scmr.hROpenServiceW(d, db, "NVALERT\x00")["lpServiceHandle"]


def status():
    return scmr.hRQueryServiceStatus(d, nv)["lpServiceStatus"]


ck.check(scmr.hRStartServiceW(d, nv)["ErrorCode"] == 0, "start NVALERT")
ck.check(bed.wait_for(lambda: status()["dwCurrentState"] == 4, 30),
         "NVALERT running: %d" % status()["dwCurrentState"])
ck.check(status()["dwControlsAccepted"] == 2,
         "controls accepted: %d" % status()["dwControlsAccepted"])

rc = status_of(lambda: scmr.hRControlService(d, nv, scmr.SERVICE_CONTROL_STOP))
ck.check(rc == 2191, "stop of a service that cannot be stopped: %r" % rc)
st = status()
ck.check(st["dwCurrentState"] == 4 and st["dwControlsAccepted"] == 2,
         "unchanged after the refused stop: state %d, controls %d"
         % (st["dwCurrentState"], st["dwControlsAccepted"]))
r = scmr.hRControlService(d, nv, scmr.SERVICE_CONTROL_INTERROGATE)
ck.check(r["ErrorCode"] == 0 and r["lpServiceStatus"]["dwCurrentState"] == 4,
         "interrogate after the refused stop: %d" % r["lpServiceStatus"]["dwCurrentState"])
ck.check(signals() == [], "the refused stop signals nothing: %r" % signals())

# Pause and continue still reach the program; a stop of the paused service is refused too.
ck.check(status_of(lambda: scmr.hRControlService(d, nv, scmr.SERVICE_CONTROL_PAUSE)) == 0,
         "pause")
ck.check(bed.wait_for(lambda: status()["dwCurrentState"] == 7, 30),
         "paused: %d" % status()["dwCurrentState"])
rc = status_of(lambda: scmr.hRControlService(d, nv, scmr.SERVICE_CONTROL_STOP))
ck.check(rc == 2191 and status()["dwCurrentState"] == 7,
         "stop of the paused service: %r, state %d" % (rc, status()["dwCurrentState"]))
ck.check(status_of(lambda: scmr.hRControlService(d, nv, scmr.SERVICE_CONTROL_CONTINUE)) == 0,
         "continue")
ck.check(bed.wait_for(lambda: status()["dwCurrentState"] == 4, 30),
         "running again: %d" % status()["dwCurrentState"])
ck.check(signals() == ["SIGSYS", "SIGUSR2"], "signals: %r" % signals())

# The program ended by its own signal reports not installed: the service shows stopped.
pids = program_pids()
ck.check(len(pids) == 1, "one NVALERT program: %r" % pids)
for p in pids:
    os.kill(p, signal.SIGTERM)
ck.check(bed.wait_for(lambda: status()["dwCurrentState"] == 1, 30),
         "stopped after its own end: %d" % status()["dwCurrentState"])
scmr.hRCloseServiceHandle(d, nv)
scmr.hRCloseServiceHandle(d, db)
d.disconnect()
ck.done()
