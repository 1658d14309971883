# ozkbed-args: --capture
# The installation's default signing, with the clients' own defaults: the server signs for the
# clients that ask and for no one else. rpcclient, whose IPC connections sign, gets past its
# signed session setup (to the RPC pipe it asks for); smbclient's file transfers stay unsigned;
# smbclient asked to sign transfers the same file with every reply signed.
import os
import subprocess

import bed

ck = bed.Checks()
disk = bed.path("shares", "disk")
work = bed.path("signdef")
os.makedirs(work, exist_ok=True)
src = os.path.join(work, "src.bin")
data = os.urandom(200000)
with open(src, "wb") as f:
    f.write(data)

# Each client gets a calling name of its own, by which its frames are found in the capture.
for name, variant in (("PLAINCLI", None), ("SIGNCLI", "sign")):
    back = os.path.join(work, name + ".bin")
    rc, out = bed.smbclient(["-c", "put %s %s.bin; get %s.bin %s" % (src, name, name, back)],
                            variant=variant, share="disk", name=name)
    ck.check(bed.served(rc, out) and "BAD SIG" not in out, "%s: %s" % (name, out.strip()[-300:]))
    ck.check(os.path.exists(back) and open(back, "rb").read() == data,
             "%s: the file came back as it went" % name)

r = subprocess.run(["rpcclient", "-s", bed.conf(), "-p", "139", "-I", "127.0.0.1", "-n", "RPCCLI",
                    "-W", "TESTDOM", "-U", "tuser%" + bed.PASSWORD, "-c", "srvinfo", "TESTSRV"],
                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=60)
out = r.stdout
ck.check("BAD SIG" not in out and "ACCESS_DENIED" not in out and "LOGON_FAILURE" not in out,
         "rpcclient did not get past session setup: %s" % out.strip()[-400:])
# Until the server's RPC services exist the pipe is missing; once they do srvinfo answers.
ck.check("OBJECT_NAME_NOT_FOUND" in out or "TESTSRV" in out.upper(),
         "rpcclient: %s" % out.strip()[-400:])

cap = bed.path("artifacts", "capture.pcapng")


def tshark(*args):
    if not os.path.exists(cap):
        return []
    r = subprocess.run(["tshark", "-r", cap, "-o", "tcp.analyze_sequence_numbers:FALSE"] +
                       list(args), capture_output=True, text=True)
    return [l.split("\t") for l in r.stdout.splitlines() if l.strip()]


def streams():
    """Calling name of each TCP stream's session request."""
    return {row[0]: row[1].strip().split("<")[0].strip()
            for row in tshark("-Y", "nbss.type == 0x81", "-T", "fields", "-e", "tcp.stream",
                              "-e", "nbss.calling_name") if len(row) == 2}


def replies():
    """(stream, commands, signatures) of every SMB frame the server sent."""
    return [row for row in tshark("-Y", "smb && tcp.srcport == 139", "-T", "fields",
                                  "-e", "tcp.stream", "-e", "smb.cmd", "-e", "smb.signature")
            if len(row) == 3]


def by_client():
    names = streams()
    out = {}
    for stream, cmd, sig in replies():
        out.setdefault(names.get(stream, "?"), []).append((cmd, sig))
    return out


# Several replies may share a frame: one signature each.
def set_signatures(sig):
    return [v.replace(":", "").strip("0") != "" for v in sig.split(",")]


def signed(sig):
    return all(set_signatures(sig))


def unsigned(sig):
    return not any(set_signatures(sig))


# Negotiate, session setup, tree connect and the pipe's open at least.
def complete():
    got = by_client()
    return all(len(got.get(n, [])) >= 4 for n in ("PLAINCLI", "SIGNCLI", "RPCCLI"))


# The capture writer flushes in its own time: wait for the frames rather than a fixed while.
bed.wait_for(complete, 30)
got = by_client()
ck.check(complete(), "frames missing: %s" % {n: len(v) for n, v in got.items()})
# Signing starts with the session setup reply (0x73): only the negotiate reply (0x72) goes
# unsigned on a signed connection.
plain = got.get("PLAINCLI", [])
ck.check(plain and all(unsigned(sig) for _, sig in plain),
         "smbclient's default session got signed replies: %s" %
         [c for c, sig in plain if not unsigned(sig)])
for name in ("SIGNCLI", "RPCCLI"):
    after = [(cmd, sig) for cmd, sig in got.get(name, []) if cmd != "0x72"]
    ck.check(after and all(signed(sig) for _, sig in after),
             "%s: unsigned replies after negotiate: %s" %
             (name, [c for c, s in after if not signed(s)]))
ck.done()
