# ozkbed-args: --capture
# NetServerAdminCommand (API 16) by descriptor, as Administrator: "echo hello" gives "hello\r\n"
# and the parameters (0, 7, 7); tuser is refused (5); blanks give 2315; 100 bytes of output with a
# 50-byte buffer give 234, 50 bytes and the total 100; the command runs as ozkadmin (uid 4004)
# with the administration group and no supplementary group of root, in the environment of the
# call; backslashes are doubled for the
# shell and a leading program path takes forward slashes; no output file stays in /tmp; with an
# unknown NetAdminUserName nothing runs (2315). tshark decodes the replies as LANMAN with the
# statuses read, no frame malformed.
import glob
import struct

import bed
import rap

ck = bed.Checks()


def conn(user, password, name):
    c = bed.impacket_conn(name)
    c.login(user, password, "TESTDOM")
    return c, c.getSMBServer(), c.connectTree("IPC$")


def files():
    return sorted(glob.glob("/tmp/ozkadm.*"))


left = files()


def run(srv, tid, cmd, buflen=0x1000):
    """(status, (wait, returned, total), data)."""
    st, params, data = rap.transact(srv, tid, rap.request(16, "zhrLeh", "K", [cmd, buflen]))
    if st != 0 or len(params) < 2:
        return None, None, b""
    status = struct.unpack_from("<H", params)[0]
    rest = struct.unpack_from("<3H", params, 4) if len(params) >= 10 else None
    return status, rest, data


ac, asrv, atid = conn("Administrator", bed.ADMIN_PASSWORD, "ADMCMD01")
tc, tsrv, ttid = conn("tuser", bed.PASSWORD, "ADMCMD02")

st, p, d = run(asrv, atid, "echo hello")
ck.check(st == 0 and p == (0, 7, 7) and d == b"hello\r\n", "echo: %r %r %r" % (st, p, d))
st, p, d = run(tsrv, ttid, "echo hello")
ck.check(st == 5, "as tuser: %r" % st)
st, p, d = run(asrv, atid, "   ")
ck.check(st == 2315, "blanks: %r" % st)
st, p, d = run(asrv, atid, "printf %0100d 0", buflen=50)
ck.check(st == 234 and p and p[1:] == (50, 100) and d == b"0" * 50, "100 bytes into 50: %r %r %r"
         % (st, p, d[:60]))
st, p, d = run(asrv, atid, "id -u")
ck.check(st == 0 and d == b"4004\r\n", "id -u: %r %r" % (st, d))
# The administration group (NetAdminGroupName) and ozkadmin's own groups; none of root's.
st, p, d = run(asrv, atid, "id -G")
ck.check(st == 0 and d.split() == [str(bed.scnts(bed.SC_ADMINGID)).encode()],
         "id -G: %r %r" % (st, d))
st, p, d = run(asrv, atid, "printf [%s] a\\b")
ck.check(st == 0 and d == b"[a\\b]", "backslash kept for the shell: %r %r" % (st, d))
st, p, d = run(asrv, atid, "\\bin\\echo a")
ck.check(st == 0 and d == b"a\r\n", "\\bin\\echo: %r %r" % (st, d))
st, p, d = run(asrv, atid, "env")
env = dict(l.split("=", 1) for l in d.decode(errors="replace").split("\r\n") if "=" in l)
ck.check(env.get("NotAUnixClient") == "yes" and env.get("OZKUSER", "").upper() ==
         "ADMINISTRATOR" and "PATH" in env and set(env) <= {"NotAUnixClient", "OZKUSER", "PATH",
                                                            "PWD", "SHLVL", "_", "OLDPWD"},
         "environment %r" % env)
ck.check(files() == left, "output files left: %r" % (sorted(set(files()) - set(left)),))

bed.restart(reg={(r"SYSTEM\CurrentControlSet\Services\QuorvaneServer\NetAdminParameters",
                  "NetAdminUserName"): "nosuch"})
ac, asrv, atid = conn("Administrator", bed.ADMIN_PASSWORD, "ADMCMD03")
marker = bed.path("admcmd-marker")
st, p, d = run(asrv, atid, "touch " + marker)
import os
ck.check(st == 2315 and not os.path.exists(marker), "unknown administration account: %r" % st)
ck.check(files() == left, "output files left after the refusal")

# The API replies as tshark decodes them, none malformed.
rap.check_capture(ck)
ck.done()
