# ozkbed-args: --capture --reg SYSTEM\\CurrentControlSet\\Control\\SecurePipeServers\\winreg\\AllowedPaths:Machine=multi:System\\CurrentControlSet\\Control\\ProductOptions
# \PIPE\winreg with impacket's rrp module as the Administrator: the local machine key (also
# without a server name), opens, enumeration, values of three types written and read back
# unconverted, a key created with maximum allowed and deleted, key information and security,
# the fixed answers (version 5, save 50, notify 87, shutdown 50 with nothing shut down), bad
# name (161), closes giving a null handle, and a "Global" performance data query. As
# tuser: a key outside the allowed paths is refused, one under them opens. tshark finds no
# malformed winreg frame.
import os
import struct
import subprocess

import bed
from impacket.dcerpc.v5 import rrp
from impacket.dcerpc.v5.rpcrt import DCERPCException
from impacket.dcerpc.v5.rrp import DCERPCSessionError

ck = bed.Checks()


def status_of(fn):
    """The Win32 status a call ends with: 0, or its error code (impacket raises its run-time
    exception for the numbers it shares with the run time, such as 5)."""
    try:
        fn()
        return 0
    except (DCERPCSessionError, DCERPCException) as e:
        return e.get_error_code()


d = bed.rpc("winreg", rrp.MSRPC_UUID_RRP, admin=True)
hklm = rrp.hOpenLocalMachine(d)["phKey"]

req = rrp.OpenLocalMachine()
req["ServerName"] = rrp.NULL
req["samDesired"] = rrp.MAXIMUM_ALLOWED
r = d.request(req)
ck.check(r["ErrorCode"] == 0, "OpenLocalMachine without a server name")
rrp.hBaseRegCloseKey(d, r["phKey"])

services = rrp.hBaseRegOpenKey(d, hklm, "SYSTEM\\CurrentControlSet\\Services")["phkResult"]
names = []
for i in range(64):
    try:
        names.append(rrp.hBaseRegEnumKey(d, services, i)["lpNameOut"].rstrip("\0"))
    except DCERPCSessionError as e:
        ck.check(e.get_error_code() == 259, "enumeration ends with 259: %s" % e)
        break
ck.check("QuorvaneServer" in names, "sub-keys: %s" % names)

params = rrp.hBaseRegOpenKey(d, services, "QuorvaneServer\\Parameters")["phkResult"]
t, v = rrp.hBaseRegQueryValue(d, params, "MaxMessageSize")
ck.check((t, v) == (rrp.REG_DWORD, 65535), "MaxMessageSize %r %r" % (t, v))

# ---- A key made, filled and removed -----------------------------------------------------------
r = rrp.hBaseRegCreateKey(d, hklm, "SOFTWARE\\WinregTest")
made = r["phkResult"]
ck.check(r["lpdwDisposition"] == 1, "disposition %d" % r["lpdwDisposition"])
values = {"Text": (rrp.REG_SZ, "hello\0"), "Number": (rrp.REG_DWORD, 0x01020304),
          "Multi": (rrp.REG_MULTI_SZ, "a\0bc\0\0")}
for name, (typ, data) in values.items():
    ck.check(status_of(lambda: rrp.hBaseRegSetValue(d, made, name, typ, data)) == 0, "set " + name)
t, v = rrp.hBaseRegQueryValue(d, made, "Text")
ck.check(t == rrp.REG_SZ and v.rstrip("\0") == "hello", "Text %r" % v)
t, v = rrp.hBaseRegQueryValue(d, made, "Number")
ck.check(v == 0x01020304, "Number %r" % v)
t, v = rrp.hBaseRegQueryValue(d, made, "Multi")
ck.check(t == rrp.REG_MULTI_SZ and v.split("\0")[:2] == ["a", "bc"], "Multi %r" % v)
r = rrp.hBaseRegEnumValue(d, made, 0)
ck.check(r["lpValueNameOut"].rstrip("\0") in values, "enumerated %r" % r["lpValueNameOut"])
info = rrp.hBaseRegQueryInfoKey(d, made)
ck.check(info["lpcValues"] == 3, "three values: %d" % info["lpcValues"])
ck.check(info["lpcbSecurityDescriptor"] > 0, "descriptor size %d" % info["lpcbSecurityDescriptor"])
sec = rrp.hBaseRegGetKeySecurity(d, made, 0x4)
ck.check(sec["pRpcSecurityDescriptorOut"]["cbOutSecurityDescriptor"] > 20, "key security")
ck.check(status_of(lambda: rrp.hBaseRegDeleteValue(d, made, "Text")) == 0, "value deleted")
ck.check(status_of(lambda: rrp.hBaseRegQueryValue(d, made, "Text")) == 2, "deleted value gone")
r = rrp.hBaseRegCloseKey(d, made)
ck.check(r["hKey"].getData() == b"\0" * 20, "close gives a null handle")
ck.check(status_of(lambda: rrp.hBaseRegDeleteKey(d, hklm, "SOFTWARE\\WinregTest")) == 0,
         "key deleted")
ck.check(status_of(lambda: rrp.hBaseRegOpenKey(d, hklm, "SOFTWARE\\WinregTest")) == 2,
         "deleted key gone")

# ---- Fixed answers and bad names ----------------------------------------------------------------
ck.check(rrp.hBaseRegGetVersion(d, hklm)["lpdwVersion"] == 5, "version 5")
ck.check(status_of(lambda: rrp.hBaseRegSaveKey(d, hklm, "x.hiv")) == 50, "save 50")
# BaseRegNotifyChangeKeyValue (opnum 14), built by hand: the key, no subtree, filter 1, event
# 0, two empty names and no security attributes.
stub = (hklm.getData() + struct.pack("<BxxxII", 0, 1, 0) + struct.pack("<HHI", 0, 0, 0) * 2 +
        struct.pack("<I", 0))
d.call(14, stub)
answer = d.recv()
ck.check(struct.unpack("<I", answer[-4:])[0] == 87, "notify %r" % answer[-4:])
# BaseInitiateSystemShutdown (opnum 24), built by hand: no server name, no message, at once,
# forcing applications closed. The Administrator holds the remote shutdown privilege: the server
# answers that it does not shut down (50) and goes on serving.
d.call(24, struct.pack("<IIIBB", 0, 0, 0, 1, 0))
answer = d.recv()
ck.check(struct.unpack("<I", answer[-4:])[0] == 50, "shutdown %r" % answer[-4:])
ck.check(status_of(lambda: rrp.hBaseRegOpenKey(d, hklm, "\\SYSTEM")) == 161, "leading backslash")

# ---- Performance data -----------------------------------------------------------------------------
perf = rrp.hOpenPerformanceData(d)["phKey"]
req = rrp.BaseRegQueryValue()
req["hKey"] = perf
req["lpValueName"] = "Global\0"
req["lpData"] = b"\0" * 4096
req["lpcbData"] = 4096
req["lpcbLen"] = 4096
try:
    r = d.request(req)
    data = b"".join(r["lpData"])
    total, header, objects, default = struct.unpack_from("<IIII", data, 20)
    ck.check(data[:8] == "PERF".encode("utf-16le"), "PERF signature")
    ck.check(total == header + 780 and objects == 1 and default == 500,
             "block %d %d %d %d" % (total, header, objects, default))
    ck.check(r["lpType"] == 3, "binary type")
except DCERPCSessionError as e:
    ck.check(False, "Global query: %s" % e)
rrp.hBaseRegCloseKey(d, perf)

# The winreg key for administrators only (a self-relative descriptor with a DACL of one ACE:
# Administrators, all access), and a key under the allowed paths.
admins = bytes([1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 32, 2, 0, 0])
ace = struct.pack("<BBHI", 0, 0, 8 + len(admins), 0xF003F) + admins
acl = struct.pack("<BBHHH", 2, 0, 8 + len(ace), 1, 0) + ace
sd = struct.pack("<BBHIIII", 1, 0, 0x8004, 0, 0, 0, 20) + acl
winreg_key = rrp.hBaseRegOpenKey(
    d, hklm, "SYSTEM\\CurrentControlSet\\Control\\SecurePipeServers\\winreg")["phkResult"]
req = rrp.BaseRegSetKeySecurity()
req["hKey"] = winreg_key
req["SecurityInformation"] = 4
req["pRpcSecurityDescriptor"]["lpSecurityDescriptor"] = sd
req["pRpcSecurityDescriptor"]["cbInSecurityDescriptor"] = len(sd)
req["pRpcSecurityDescriptor"]["cbOutSecurityDescriptor"] = len(sd)
ck.check(status_of(lambda: d.request(req)) == 0, "winreg key for administrators only")
rrp.hBaseRegCloseKey(d, winreg_key)
opts = rrp.hBaseRegCreateKey(d, hklm, "System\\CurrentControlSet\\Control\\ProductOptions")
rrp.hBaseRegCloseKey(d, opts["phkResult"])
rrp.hBaseRegCloseKey(d, params)
rrp.hBaseRegCloseKey(d, services)
rrp.hBaseRegCloseKey(d, hklm)
d.disconnect()

# ---- The gate, as tuser -------------------------------------------------------------------------
u = bed.rpc("winreg", rrp.MSRPC_UUID_RRP)
try:
    root = rrp.hOpenLocalMachine(u, 0x20019)["phKey"]
    st = status_of(lambda: rrp.hBaseRegOpenKey(u, root, "SYSTEM\\CurrentControlSet\\Services",
                                               samDesired=0x20019))
    ck.check(st == 5, "outside the allowed paths: %d" % st)
    st = status_of(lambda: rrp.hBaseRegOpenKey(
        u, root, "System\\CurrentControlSet\\Control\\ProductOptions", samDesired=0x20019))
    ck.check(st == 0, "under the allowed paths: %d" % st)
except DCERPCSessionError as e:
    ck.check(False, "tuser's local machine key: %s" % e)
u.disconnect()

cap = bed.path("artifacts", "capture.pcapng")
if os.path.exists(cap):
    bad = subprocess.run(["tshark", "-r", cap, "-o", "tcp.analyze_sequence_numbers:FALSE", "-Y",
                          "winreg && _ws.malformed"], capture_output=True, text=True).stdout
    ck.check(not bad.strip(), "malformed winreg frames:\n" + bad[:2000])
ck.done()
