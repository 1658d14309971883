# ozkbed-args: --peer-role member
# The machine password of a member server against a real primary: PEERSRV (joined to TESTDOM)
# and TESTSRV both hold "peersrv" as PEERSRV$'s password, which equals the server's name and so is
# due at the first check; LogonQuery is 1 second. With DisablePasswordChange 1 the password checks
# pass by (each LogonQuery round clears DEFERAUTH first, which shows the round ran) and the
# secret stays; with 0 it is changed at the next round and sent to TESTSRV. Once TESTSRV's server
# has been restarted, the member's channel no longer stands: a change due then fails, and the
# member writes 3224 with the account and the status.
import os
import subprocess

import bed

ck = bed.Checks()
PEER_ENV = dict(os.environ, T=os.path.join(bed.T, "peer"), OZK_ROOT=bed.PEER_ROOT,
                BED_SERVER_ADDR="10.77.0.2", BED_SERVER_NAME="PEERSRV")
CTL = os.environ["BED_LEDGERCTL"]
DEFERAUTH = 0x04


def peer_scnts(off):
    return int(bed.peer_bedtool("shm", "Scnts", off).split()[0]) & 0xFFFFFFFF


def peer_set(off, value):
    bed.peer_bedtool("shm", "set", "Scnts", off, value)


def secret():
    return bed.peer_bedtool("secret", "$MACHINE.ACC").strip()


def password_file(value):
    f = bed.path("peersrv.pw")
    with open(f, "w") as out:
        out.write(value + "\n")
    os.chmod(f, 0o600)
    return f


def set_peer_secret(value):
    rc, out, err = bed.peer_run([CTL, "secret", "$MACHINE.ACC", "--password-file",
                                 password_file(value)], env=dict(os.environ,
                                                                 OZK_ROOT=bed.PEER_ROOT))
    return rc == 0 or ck.check(False, "peer secret: %d %s" % (rc, err))


def start_dmn(prefix, env=None):
    return subprocess.run(prefix + [bed.BEDTOOL, "svc", "start", "ozk.dmn"], env=env,
                          stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL, timeout=60).returncode


def rounds(n):
    """Waits for n LogonQuery rounds of the member: each clears a DEFERAUTH set before it."""
    for _ in range(n):
        peer_set(bed.SC_SSIFLAGS, peer_scnts(bed.SC_SSIFLAGS) | DEFERAUTH)
        if not bed.wait_for(lambda: not peer_scnts(bed.SC_SSIFLAGS) & DEFERAUTH, 30):
            return False
    return True


def events_3224():
    out = []
    for line in bed.peer_bedtool("events", "System").splitlines():
        f = line.split("\t")
        if int(f[0]) == 3224:
            out.append(f[3:])
    return out


bed.peer_join()
r = subprocess.run([CTL, "passwd", "PEERSRV$", "--password-file", password_file("peersrv")],
                   capture_output=True, text=True)
ck.check(r.returncode == 0, "PEERSRV$'s password on TESTSRV: %d %s" % (r.returncode, r.stderr))
set_peer_secret("peersrv")
named = secret()
peer_set(bed.SC_LOGONQUERY, 1)
peer_set(bed.SC_DISABLEPASSWORDCHANGE, 1)

ck.check(start_dmn([]) == 0, "ozk.dmn on TESTSRV")
ck.check(bed.wait_for(lambda: bed.scnts(bed.SC_SERVERTYPE) & 0x08, 60), "TESTSRV's netlogon")
ck.check(start_dmn(bed.peer_prefix(), PEER_ENV) == 0, "ozk.dmn on PEERSRV")
ck.check(bed.wait_for(lambda: peer_scnts(bed.SC_SERVERTYPE) & 0x100, 60), "the member started")

# DisablePasswordChange 1: rounds pass, the password that equals the name stays.
ck.check(rounds(3), "LogonQuery rounds on the member")
ck.check(secret() == named, "DisablePasswordChange 1: the secret kept")
ck.check(events_3224() == [], "no 3224 while the change is disabled: %r" % events_3224())

# 0: changed at the next round (the primary took it: nothing written).
peer_set(bed.SC_DISABLEPASSWORDCHANGE, 0)
ck.check(bed.wait_for(lambda: secret() != named, 60), "DisablePasswordChange 0: a new password")
ck.check(rounds(2) and events_3224() == [], "the change taken: %r" % events_3224())

# TESTSRV's server restarted: the member's channel is gone on TESTSRV's side; a change due then
# fails and is written as 3224.
peer_set(bed.SC_DISABLEPASSWORDCHANGE, 1)
ck.check(rounds(1), "a round with the change disabled again")
bed.bedtool("ctrl", "stop")
bed.bedtool("ctrl", "start")
set_peer_secret("peersrv")
peer_set(bed.SC_DISABLEPASSWORDCHANGE, 0)
ck.check(bed.wait_for(lambda: events_3224(), 90), "3224 after a refused change")
ev = events_3224()
ck.check(ev and ev[0][0] == "PEERSRV$" and ev[0][1].startswith("0x") and
         ev[0][1] != "0xc000006a", "3224's account and status: %r" % ev)
ck.done()
