# ozkbed-args: --initial-reg
# The remote-access gate of \PIPE\winreg as scripts/initial.reg lays it down (the bed loads it
# with keldor): the SecurePipeServers\winreg key (AdminsFullControl) with its AllowedPaths
# "Machine" value of four paths; tuser opens a key under an allowed path and a longer one
# beginning with it. (AdminsFullControl lets Everyone read the winreg key, so the gate passes
# tuser whatever the paths: the refusals of keys outside them are winreg_gate's, on keys it
# makes for administrators only.)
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


def tuser_opens(name):
    def go():
        k = rrp.hBaseRegOpenKey(u, uhklm, name, samDesired=0x20019)["phkResult"]
        rrp.hBaseRegCloseKey(u, k)
    return status_of(go)


for name in (CURRENT, CURRENT + "\\Perflib\\009"):
    st = tuser_opens(name)
    ck.check(st == 0, "tuser opens %s: %r" % (name, st))
u.disconnect()
a.disconnect()
ck.done()
