# ozkbed-args: --initial-reg
# The remote-access gate of \PIPE\winreg as scripts/initial.reg lays it down (the bed loads it
# with keldor): the SecurePipeServers\winreg key, which only administrators may read, with its
# AllowedPaths "Machine" value of four paths. tuser opens a key under an allowed path and a longer
# one beginning with it, and is refused every key outside them (the winreg key itself among
# them); the Administrator opens both kinds. impacket's reg.py lists a key of each kind the same
# way.
import subprocess

from impacket.dcerpc.v5 import rrp
from impacket.dcerpc.v5.rpcrt import DCERPCException
from impacket.dcerpc.v5.rrp import DCERPCSessionError

import bed

ck = bed.Checks()
WINREG = "SYSTEM\\CurrentControlSet\\Control\\SecurePipeServers\\winreg"
CURRENT = "Software\\Microsoft\\Windows NT\\CurrentVersion"


def status_of(fn):
    try:
        fn()
        return 0
    except (DCERPCSessionError, DCERPCException) as e:
        return e.get_error_code()


a = bed.rpc("winreg", rrp.MSRPC_UUID_RRP, admin=True, name="IMPREG06")
ahklm = rrp.hOpenLocalMachine(a)["phKey"]
allowed = rrp.hBaseRegOpenKey(a, ahklm, WINREG + "\\AllowedPaths")["phkResult"]
kind, data = rrp.hBaseRegQueryValue(a, allowed, "Machine")
paths = [p for p in data.split("\0") if p] if isinstance(data, str) else data
ck.check(kind == 7 and paths == ["System\\CurrentControlSet\\Control\\ProductOptions",
                                 "System\\CurrentControlSet\\Services\\Eventlog", CURRENT,
                                 "System\\CurrentControlSet\\Services\\Replicator"],
         "AllowedPaths Machine: %r %r" % (kind, paths))
rrp.hBaseRegCloseKey(a, allowed)

u = bed.rpc("winreg", rrp.MSRPC_UUID_RRP, name="IMPREG07")
uhklm = rrp.hOpenLocalMachine(u, 0x20019)["phKey"]


def opens(d, root, name):
    def go():
        k = rrp.hBaseRegOpenKey(d, root, name, samDesired=0x20019)["phkResult"]
        rrp.hBaseRegCloseKey(d, k)
    return status_of(go)


OUTSIDE = ("SYSTEM\\CurrentControlSet\\Services\\LanmanServer\\Parameters",
           "SYSTEM\\CurrentControlSet\\Control\\Print", WINREG, "SOFTWARE\\Microsoft")
for name, want in [(n, 0) for n in (CURRENT, CURRENT + "\\Perflib\\009")] + \
        [(n, 5) for n in OUTSIDE]:
    st = opens(u, uhklm, name)
    ck.check(st == want, "tuser opens %s: %r, want %r" % (name, st, want))
    st = opens(a, ahklm, name)
    ck.check(st == 0, "the Administrator opens %s: %r" % (name, st))
u.disconnect()
a.disconnect()

REGPY = "/usr/share/doc/python3-impacket/examples/reg.py"
for user, password in (("tuser", bed.PASSWORD), ("Administrator", bed.ADMIN_PASSWORD)):
    for key, listed in (("HKLM\\" + CURRENT, True), ("HKLM\\SOFTWARE\\Microsoft", user != "tuser")):
        r = subprocess.run(["/usr/bin/python3", REGPY, "TESTDOM/%s:%s@TESTSRV" % (user, password),
                            "-target-ip", "127.0.0.1", "-port", "139", "query", "-keyName", key],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=60)
        shown = (key + "\\") in r.stdout
        denied = "rpc_s_access_denied" in r.stdout
        ck.check(shown == listed and denied != listed,
                 "reg.py query %s as %s: %s" % (key, user, r.stdout))
ck.done()
