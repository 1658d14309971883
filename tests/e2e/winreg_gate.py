# The remote-access gate of \PIPE\winreg as tuser, its rules one by one, while the Administrator
# builds the keys it reads: without a SecurePipeServers\winreg key the gate checks read control
# on the nearest existing ancestor (first one tuser may read, then SecurePipeServers made for
# administrators only); the default user's keys under the current-user root open ungated; with
# the winreg key and its AllowedPaths, a key under an entry opens, and so does a longer name
# that begins with the entry's text (the prefix rule), while others are refused.
import struct

from impacket.dcerpc.v5 import rrp
from impacket.dcerpc.v5.rpcrt import DCERPCException
from impacket.dcerpc.v5.rrp import DCERPCSessionError

import bed

ck = bed.Checks()

CONTROL = "SYSTEM\\CurrentControlSet\\Control"
PIPES = CONTROL + "\\SecurePipeServers"
ADMINS = bytes([1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 32, 2, 0, 0])


def status_of(fn):
    try:
        fn()
        return 0
    except (DCERPCSessionError, DCERPCException) as e:
        return e.get_error_code()


def admins_only(d, key):
    ace = struct.pack("<BBHI", 0, 0, 8 + len(ADMINS), 0xF003F) + ADMINS
    acl = struct.pack("<BBHHH", 2, 0, 8 + len(ace), 1, 0) + ace
    sd = struct.pack("<BBHIIII", 1, 0, 0x8004, 0, 0, 0, 20) + acl
    req = rrp.BaseRegSetKeySecurity()
    req["hKey"] = key
    req["SecurityInformation"] = 4
    req["pRpcSecurityDescriptor"]["lpSecurityDescriptor"] = sd
    req["pRpcSecurityDescriptor"]["cbInSecurityDescriptor"] = len(sd)
    req["pRpcSecurityDescriptor"]["cbOutSecurityDescriptor"] = len(sd)
    return status_of(lambda: d.request(req))


def create(d, root, name):
    k = rrp.hBaseRegCreateKey(d, root, name)["phkResult"]
    return k


a = bed.rpc("winreg", rrp.MSRPC_UUID_RRP, admin=True, name="IMPREG04")
ahklm = rrp.hOpenLocalMachine(a)["phKey"]
u = bed.rpc("winreg", rrp.MSRPC_UUID_RRP, name="IMPREG05")
uhklm = rrp.hOpenLocalMachine(u, 0x20019)["phKey"]


def tuser_opens(name, root=None):
    def go():
        k = rrp.hBaseRegOpenKey(u, root or uhklm, name, samDesired=0x20019)["phkResult"]
        rrp.hBaseRegCloseKey(u, k)
    return status_of(go)


services = "SYSTEM\\CurrentControlSet\\Services"
ck.check(status_of(lambda: rrp.hBaseRegOpenKey(a, ahklm, PIPES)) == 2, "no SecurePipeServers yet")
st = tuser_opens(services)
ck.check(st == 0, "no winreg key, an ancestor tuser may read: %d" % st)

# The nearest existing ancestor of the winreg key, for administrators only: tuser is refused.
pipes = create(a, ahklm, PIPES)
ck.check(admins_only(a, pipes) == 0, "SecurePipeServers for administrators only")
st = tuser_opens(services)
ck.check(st == 5, "no winreg key, an ancestor tuser may not read: %d" % st)

# The default user's keys are never gated.
acu = rrp.hOpenCurrentUser(a)["phKey"]
rrp.hBaseRegCloseKey(a, create(a, acu, "Software"))
ucu = rrp.hOpenCurrentUser(u, 0x20019)["phKey"]
st = tuser_opens("Software", ucu)
ck.check(st == 0, "Software of the default user: %d" % st)

# The winreg key with its allowed paths: an entry and the prefix rule admit, others do not.
winreg = create(a, pipes, "winreg")
allowed = create(a, winreg, "AllowedPaths")
entry = (CONTROL + "\\ProductOptions").replace("SYSTEM", "System")
rrp.hBaseRegSetValue(a, allowed, "Machine", rrp.REG_MULTI_SZ, entry + "\0\0")
for name in (CONTROL + "\\ProductOptions", CONTROL + "\\ProductOptionsMore"):
    rrp.hBaseRegCloseKey(a, create(a, ahklm, name))
for name, want in ((CONTROL + "\\ProductOptions", 0), (CONTROL + "\\ProductOptionsMore", 0),
                   (services, 5), (CONTROL, 5)):
    st = tuser_opens(name)
    ck.check(st == want, "%s: %d, want %d" % (name, st, want))

for k in (allowed, winreg, pipes):
    rrp.hBaseRegCloseKey(a, k)
u.disconnect()
a.disconnect()
ck.done()
