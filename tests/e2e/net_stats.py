# ozkbed-args: --lp
# net stats, config and version against the bed's server: the started services under 4379 and
# 4378; the server statistics after smbclient traffic (4624 with the computer name, 4625, the
# sessions accepted and kilobytes moved), cleared by net stats server /CLEAR; the configuration
# lines; /SRVCOMMENT seen by impacket's srvs.hNetrServerGetInfo level 101, /AUTODISCONNECT:-1
# stored as -1, /AUTODISCONNECT:70000 and /SRVHIDDEN:maybe refused with 3952, /SRVHIDDEN taken;
# net version on this server (6556 with "4.0.3 - ", 6557). The server's level-2 information
# counts the administrators by ADMIN$, which the script shares first.
import subprocess

from impacket.dcerpc.v5 import srvs

import bed

ck = bed.Checks()
C = bed.collapse


def has(text, *pieces):
    t = C(text)
    return all(C(p) in t for p in pieces)


def value(out, label):
    for line in out.splitlines():
        if line.startswith(label):
            return line[len(label):].strip()
    return None


rc, out, err = bed.net(["stats"])
ck.check(rc == 0 and has(out, bed.msg(4379)) and "SERVER" in out, "net stats: %d %r %r"
         % (rc, out, err))
rc, out, err = bed.net(["config"])
ck.check(rc == 0 and has(out, bed.msg(4378)) and "SERVER" in out, "net config: %d %r %r"
         % (rc, out, err))

# Traffic: a file of 3000 bytes up and down.
src = bed.path("artifacts", "stats.in")
with open(src, "wb") as f:
    f.write(b"x" * 3000)
for c in ("put %s stats.txt" % src, "get stats.txt %s.back" % src):
    subprocess.run(["smbclient", "-s", bed.path("client.conf"), "//TESTSRV/disk", "-I", "127.0.0.1",
                    "-U", "tuser%" + bed.PASSWORD, "-c", c], capture_output=True, timeout=60)
rc, out, err = bed.net(["stats", "server"])
accepted = value(out, "Sessions accepted")
sent = value(out, "Kilobytes sent")
ck.check(rc == 0 and has(out, bed.msg(4624, "TESTSRV")) and accepted and int(accepted) >= 2
         and sent and int(sent) >= 3, "net stats server: %d %r %r" % (rc, out, err))
rc, out, err = bed.net(["stats", "server", "/CLEAR"])
ck.check(rc == 0, "net stats server /CLEAR: %d %r %r" % (rc, out, err))
rc, out, err = bed.net(["stats", "server"])
# Only net's own session and its few requests since the clear.
ck.check(rc == 0 and int(value(out, "Kilobytes received") or 99) < 3 and
         int(value(out, "Sessions accepted") or 99) <= 1,
         "cleared statistics: %d %r" % (rc, out))
rc, out, err = bed.net(["stats", "/CLEAR"])
ck.check(rc == 0, "net stats /CLEAR: %d %r %r" % (rc, out, err))

# (The bed's server adds shares only with --lp.)
bed.ADMIN_PASSWORD = bed.client_admin_password()
admin = bed.rpccli(["logon Administrator %s TESTDOM" % bed.ADMIN_PASSWORD,
                     "srv.shareadd \\\\TESTSRV ADMIN$ - remote_admin"])  # ADMIN$ takes no path
ck.check(len(admin) == 2 and admin[1].get("rc") == "0x00000000", "ADMIN$ shared: %s" % admin)
rc, out, err = bed.net(["config", "server"])
ck.check(rc == 0 and value(out, "Server name") == "\\\\TESTSRV" and value(out, "Software version"),
         "net config server: %d %r %r" % (rc, out, err))
rc, out, err = bed.net(["config", "server", "/SRVCOMMENT:Test box"])
ck.check(rc == 0, "/SRVCOMMENT: %d %r %r" % (rc, out, err))
d = bed.rpc("srvsvc", srvs.MSRPC_UUID_SRVS, admin=True, name="IMPADM01")
info = srvs.hNetrServerGetInfo(d, 101)["InfoStruct"]["ServerInfo101"]
ck.check(str(info["sv101_comment"]).rstrip("\0") == "Test box", "impacket's comment: %r"
         % info["sv101_comment"])
d.disconnect()
rc, out, err = bed.net(["config", "server", "/AUTODISCONNECT:-1"])
# The server keeps "never" as -1 in the registry; the running server takes the value at its next
# start (its registry trigger refreshes the comment, the interval and Hidden only).
stored = bed.bedtool("reg", "get", "SYSTEM\\CurrentControlSet\\Services\\LanmanServer\\Parameters",
                     "AutoDisconnect").strip()
ck.check(rc == 0 and stored == "4294967295", "/AUTODISCONNECT:-1: %d, stored %r" % (rc, stored))
for sw in ("/AUTODISCONNECT:70000", "/SRVHIDDEN:maybe"):
    rc, out, err = bed.net(["config", "server", sw])
    ck.check(rc == 2 and has(err, bed.msg(3952, sw.split(":")[0])), "%s: %d %r" % (sw, rc, err))
rc, out, err = bed.net(["config", "server", "/SRVHIDDEN"])
rc2, out2, _ = bed.net(["config", "server"])
ck.check(rc == 0 and value(out2, "Server hidden") == C(bed.msg(4300)), "/SRVHIDDEN: %d %r"
         % (rc, out2))
bed.net(["config", "server", "/SRVHIDDEN:no"])

rc, out, err = bed.net(["version"])
ck.check(rc == 0 and "4.0.3 - " in out and has(out, bed.msg(6557)), "net version: %d %r %r"
         % (rc, out, err))
ck.done()
