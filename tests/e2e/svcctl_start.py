# ozkbed-args: --reg SYSTEM\\CurrentControlSet\\Services\\QuorvaneServer\\Parameters:MaxServiceWaitTime=dword:5
# Starting NETLOGON while ozk.dmn is not running: no status report comes within ozk.ctrl's wait
# (MaxServiceWaitTime 5 s), so Samba's `net rpc service start` and impacket's RStartServiceW get
# the failure 2186 after that wait, not success, and the service stays stopped. Then a start is
# left waiting while ozk.ctrl and its servers stop: the ended server frees the waiting call's
# state (the bed fails on a LeakSanitizer report of it).
import subprocess
import threading
import time

from impacket.dcerpc.v5 import scmr
from impacket.dcerpc.v5.rpcrt import DCERPCException

import bed

ck = bed.Checks()


def net(*args):
    cmd = ["/usr/bin/net", "rpc", "service"] + list(args) + [
        "-S", "TESTSRV", "-I", "127.0.0.1", "-p", "139", "-s", bed.conf(), "-W", "TESTDOM",
        "-U", "Administrator%" + bed.ADMIN_PASSWORD]
    r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                       timeout=120)
    return r.returncode, r.stdout


def state(d, svc):
    return scmr.hRQueryServiceStatus(d, svc)["lpServiceStatus"]["dwCurrentState"]


def start(d, svc):
    """RStartServiceW's error code (0 for success) and the seconds it took."""
    t0 = time.time()
    try:
        scmr.hRStartServiceW(d, svc)
        rc = 0
    except DCERPCException as e:
        rc = getattr(e, "error_code", None)
    return rc, time.time() - t0


t0 = time.time()
rc, out = net("start", "NETLOGON")
took = time.time() - t0
ck.check(rc != 0, "net rpc service start NETLOGON without ozk.dmn failed: %d\n%s" % (rc, out))
ck.check(took < 60, "the start answered after the wait, not 60 s: %.1f s" % took)

d = bed.rpc("svcctl", scmr.MSRPC_UUID_SCMR, admin=True, name="IMPSVC02", timeout=60)
db = scmr.hROpenSCManagerW(d)["lpScHandle"]
svc = scmr.hROpenServiceW(d, db, "NETLOGON\x00")["lpServiceHandle"]
ck.check(state(d, svc) == 1, "NETLOGON stopped before the start: %r" % state(d, svc))
rc, took = start(d, svc)
ck.check(rc == 2186, "RStartServiceW of NETLOGON: %r, expected 2186" % rc)
ck.check(4 <= took < 30, "answered after ozk.ctrl's wait: %.1f s" % took)
ck.check(state(d, svc) == 1, "NETLOGON still stopped: %r" % state(d, svc))
d.disconnect()

# A start waiting for its report while the server ends.
d = bed.rpc("svcctl", scmr.MSRPC_UUID_SCMR, admin=True, name="IMPSVC03", timeout=60)
db = scmr.hROpenSCManagerW(d)["lpScHandle"]
svc = scmr.hROpenServiceW(d, db, "NETLOGON\x00")["lpServiceHandle"]
result = {}


def waiting_start():
    try:
        scmr.hRStartServiceW(d, svc)
        result["rc"] = 0
    except Exception as e:  # the connection goes with the server
        result["rc"] = e


th = threading.Thread(target=waiting_start)
th.start()
time.sleep(1.5)
ck.check(th.is_alive(), "the start waits for the service's report")
bed.bedtool("ctrl", "stop")
th.join(30)
ck.check(not th.is_alive(), "the waiting start ended with the server")
ck.check(result.get("rc") != 0, "no success from a server that ended: %r" % result.get("rc"))
bed.bedtool("ctrl", "start")
ck.done()
