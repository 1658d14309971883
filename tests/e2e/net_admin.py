# ozkbed-args: --peer
# net admin from TESTSRV to PEERSRV, logged on as the Administrator (the same password on both
# hosts): net user runs here against PEERSRV and lists PEERSRV's accounts; echo hello is run by
# PEERSRV and its output printed byte for byte as the server returns it to a direct
# NetServerAdminCommand; net user /? cannot be done through the API and is sent, the syntax
# coming from PEERSRV's own net; a password word (the Administrator's, at most 8 characters as
# the redirector keeps a connection's password) connects to ADMIN$ and the command runs; an unknown server gives 53,
# OZKUSER set and a nested net admin give 6127, logon and logoff aimed at PEERSRV 6127, a net
# send with more than four words 6045; all with status 2 when the command is refused.
import os
import struct
import subprocess

import bed
import rap

ck = bed.Checks()
C = bed.collapse
# A password of at most 8 characters: the redirector keeps no longer one for a connection.
PW = bed.client_admin_password("Adm1n-p8")
ck.check(bed.peer_run([os.environ["BED_LEDGERCTL"], "passwd", "Administrator", "--password-file",
                       bed.path("client_admin.pw")],
                      env=dict(os.environ, OZK_ROOT=bed.PEER_ROOT))[0] == 0,
         "PEERSRV's Administrator gets the same password")
# The logon is validated by the domain's logon daemon.
r = subprocess.run([bed.BEDTOOL, "svc", "start", "ozk.dmn"], stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
ck.check(r.returncode == 0 and bed.wait_for(lambda: bed.scnts(bed.SC_SERVERTYPE) & 0x08, 60),
         "ozk.dmn started: %d" % r.returncode)
rc, out, err = bed.net(["logon", "Administrator", PW])
ck.check(rc == 0, "net logon Administrator: %d %r %r" % (rc, out, err))
ck.check(os.access(os.path.join(bed.PEER_ROOT, "bin", "net"), os.X_OK),
         "net in PEERSRV's bin")


def admin(*words, env=None):
    """net admin \\\\PEERSRV WORDS as bytes: (status, stdout, stderr)."""
    e = dict(os.environ, QVNETHLP="1")
    e.update(env or {})
    r = subprocess.run([bed.NET, "admin", "\\\\PEERSRV"] + list(words), capture_output=True,
                       env=e, timeout=60)
    return r.returncode, r.stdout, r.stderr.decode(errors="replace")


rc, out, err = admin("/COMMAND", "net", "user")
ck.check(rc == 0 and b"\\\\PEERSRV" in out and b"Administrator" in out and b"tuser" in out,
         "net user lists PEERSRV's accounts: %d %r %r" % (rc, out, err))

rc, out, err = admin("/COMMAND", "echo", "hello")
ck.check(rc == 0 and out == b"hello\r\n", "echo hello from PEERSRV: %d %r %r" % (rc, out, err))
rc, listing, err = admin("/COMMAND", "ls", "-a", "/")
ck.check(rc == 0 and b"\r\n" in listing, "ls -a /: %d %r" % (rc, listing[:80]))

# The same commands as PEERSRV answers them to the call made directly.
from impacket.smbconnection import SMBConnection, SMB_DIALECT  # noqa: E402
s = SMBConnection("PEERSRV", "10.77.0.2", myName="ADMCMD01", sess_port=139,
                  preferredDialect=SMB_DIALECT, timeout=10)
s.login("Administrator", PW, "PEERDOM")
srv, tid = s.getSMBServer(), s.connectTree("IPC$")


def remote(cmd):
    st, params, data = rap.transact(srv, tid, rap.request(16, "zhrLeh", "K", [cmd, 0xFFFF]))
    return struct.unpack_from("<H", params)[0] if len(params) >= 2 else None, data


ck.check(remote("echo hello") == (0, b"hello\r\n"), "echo hello directly: %r" % (remote("echo hello"),))
st, data = remote("ls -a /")
ck.check(st == 0 and data == listing, "net admin prints the bytes the server returns")
s.logoff()

rc, out, err = admin("/COMMAND", "net", "user", "/?")
# The remote side's lines end in CR LF (the server's output filter), its standard error among them.
ck.check(b"NET USER" in out and b"\r\n" in out and "NET USER" not in err,
         "net user /? comes from PEERSRV's net: %d %r %r" % (rc, out, err))

# PEERSRV shares its installation as ADMIN$, as an administered server does.
bed.peer_bedtool("share", "add", "ADMIN$", bed.PEER_ROOT)
rc, out, err = admin(PW, "/COMMAND", "echo", "over", "ADMIN$")
ck.check(rc == 0 and out == b"over ADMIN$\r\n", "with a password word: %d %r %r" % (rc, out, err))

r = subprocess.run([bed.NET, "admin", "\\\\NOSUCH", "/COMMAND", "echo", "x"],
                   capture_output=True, text=True, timeout=120, env=dict(os.environ, QVNETHLP="1"))
ck.check(r.returncode == 2 and C(bed.msg(53)) in C(r.stderr),
         "an unknown server: %d %r" % (r.returncode, r.stderr))

rc, out, err = admin("/COMMAND", "echo", "x", env={"OZKUSER": "Administrator"})
ck.check(rc == 2 and C(bed.msg(6127)) in C(err) and b"x" not in out,
         "OZKUSER set: %d %r %r" % (rc, out, err))
rc, out, err = admin("/COMMAND", "net", "admin", "\\\\TESTSRV", "/COMMAND", "echo", "nested")
ck.check(C(bed.msg(6127)) in C(err) and b"nested" not in out,
         "a nested net admin: %d %r %r" % (rc, out, err))
for words in (["logon", "Administrator", PW], ["logoff"]):
    rc, out, err = admin("/COMMAND", "net", *words)
    ck.check(rc == 2 and C(bed.msg(6127)) in C(err), "net %s: %d %r" % (words[0], rc, err))
rc, out, err = admin("/COMMAND", "net", "send", "nobody77", "two", "words")
ck.check(rc == 2 and C(bed.msg(6045)) in C(err), "net send with five words: %d %r" % (rc, err))
ck.done()
