# Remote shutdown over \PIPE\winreg with samba's net (and its abort by hand): the server never
# shuts the machine down and never says it did. tuser, without the remote shutdown privilege, is
# refused (5) on the shutdown and its abort; the Administrator, whose Administrators account holds
# the privilege, learns that the request is not supported (50). The server serves on afterwards.
import struct
import subprocess

from impacket.dcerpc.v5 import rrp

import bed

ck = bed.Checks()


def net(user, password, *args):
    cmd = ["/usr/bin/net", "rpc"] + list(args) + [
        "-S", "TESTSRV", "-I", "127.0.0.1", "-p", "139", "-s", bed.conf(), "-W", "TESTDOM",
        "-U", "%s%%%s" % (user, password)]
    r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                       timeout=60)
    return r.returncode, r.stdout


for user, password, want, text in (("tuser", bed.PASSWORD, 5, "ACCESS_DENIED"),
                                  ("Administrator", bed.ADMIN_PASSWORD, 50, "NOT_SUPPORTED")):
    rc, out = net(user, password, "shutdown", "-t", "30", "-C", "bed test")
    ck.check(rc != 0 and "succeeded" not in out and text in out,
             "net rpc shutdown as %s: %d %s" % (user, rc, out))
    # net's abortshutdown speaks only \PIPE\initshutdown: the abort is sent by hand, with no
    # server name (a null unique pointer); the reply is the 32-bit status.
    d = bed.rpc("winreg", rrp.MSRPC_UUID_RRP, admin=user != "tuser", name="SHUT" + user[:4])
    d.call(25, b"\0\0\0\0")
    reply = d.recv()
    st = struct.unpack("<i", reply[-4:])[0] if len(reply) >= 4 else None
    ck.check(st == want, "BaseAbortSystemShutdown as %s: %r, want %d" % (user, st, want))
    d.disconnect()

rc, out = bed.smbclient()
ck.check(bed.served(rc, out), "the server serves on: %d %s" % (rc, out))
ck.done()
