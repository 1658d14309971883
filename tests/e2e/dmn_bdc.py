# ozkbed-args: --peer-role bdc --reg SYSTEM\\CurrentControlSet\\Services\\Netlogon\\Parameters:Pulse=dword:60 --reg SYSTEM\\CurrentControlSet\\Services\\Netlogon\\Parameters:Randomize=dword:5
# Two servers' ozk.dmn: TESTSRV the primary, PEERSRV a new backup of TESTDOM (bed.peer_join).
# PEERSRV's ozk.dmn finds TESTSRV by the primary query, brings its secure channel up, changes
# its new machine password at TESTSRV and pulls the three databases in full; a user made on
# TESTSRV reaches PEERSRV with the next change announcement (Pulse 60 and Randomize 5 seconds),
# and a password set on TESTSRV, announced at once (108), is the one tuser logs on with at
# PEERSRV; the replication control block ends clear. impacket's nrpc authenticates as PEERSRV$
# at TESTSRV with the hash of PEERSRV's new "$MACHINE.ACC" and not with the first one. Change announcements and
# start-up announcements naming EVILPDC, sent to PEERSRV, leave its primary and its channel as
# they were, and the next real announcement is still followed. The replication recorded TESTSRV
# as PEERSRV's primary (srvposition -p), so promote on PEERSRV asks TESTSRV, which answers: it
# refuses with the running-PDC text and leaves NETLOGON running.
import json
import os
import struct
import subprocess

import bed
import nlclient
from impacket import ntlm
from impacket.dcerpc.v5 import nrpc

ck = bed.Checks()
HERE = os.path.dirname(os.path.abspath(__file__))
PEER_ENV = dict(os.environ, T=os.path.join(bed.T, "peer"), OZK_ROOT=bed.PEER_ROOT,
                BED_SERVER_ADDR="10.77.0.2", BED_SERVER_NAME="PEERSRV")


def text_at(words):
    raw = b"".join(struct.pack("<I", w & 0xFFFFFFFF) for w in words)
    return raw.split(b"\0")[0].decode()


def peer_scnts(*offsets):
    vals = [int(v) for v in bed.peer_bedtool("shm", "Scnts", *offsets).split()]
    return vals[0] if len(offsets) == 1 else vals


def peer_primary():
    return text_at(peer_scnts(*[bed.SC_PRIMARYNAME + 4 * i for i in range(4)]))


def peer_repl():
    """(SyncReq'd, UpdateReq'd) of SAM, BUILTIN and LSA on PEERSRV, and its SsiFlags."""
    words = peer_scnts(*[bed.SC_REPLCONTROL + 16 * i for i in range(3)])
    return [(w & 0xFF, (w >> 8) & 0xFF) for w in words], peer_scnts(bed.SC_SSIFLAGS)


def rids(server, *names):
    out = bed.rpccli(["logon Administrator %s TESTDOM" % admin, "sam.connect \\\\" + server,
                      "sam.opendomain " + sid, "sam.lookupnames " + " ".join(names)])
    if len(out) != 4 or out[3].get("rc") != "0x00000000":
        return []
    return out[3].get("rids", "").split(",")


def start_dmn(prefix, env=None):
    # The daemon keeps the descriptors it is given: none of ours, or the run waits for its end.
    return subprocess.run(prefix + [bed.BEDTOOL, "svc", "start", "ozk.dmn"], env=env,
                          stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL, timeout=60).returncode


def authenticates(nthash):
    """Whether PEERSRV$ authenticates at TESTSRV's \\PIPE\\NETLOGON with this NT hash."""
    d = bed.rpc("netlogon", nrpc.MSRPC_UUID_NRPC, admin=True)
    try:
        cc = os.urandom(8)
        sc = nrpc.hNetrServerReqChallenge(d, "\\\\TESTSRV\x00", "PEERSRV\x00", cc)["ServerChallenge"]
        key = nrpc.ComputeSessionKeyStrongKey("", cc, sc, nthash)
        cred = nrpc.ComputeNetlogonCredential(cc, key)
        r = nrpc.hNetrServerAuthenticate2(
            d, "\\\\TESTSRV\x00", "PEERSRV$\x00",
            nrpc.NETLOGON_SECURE_CHANNEL_TYPE.ServerSecureChannel, "PEERSRV\x00", cred, 0x4004)
        return r["ServerCredential"] == nrpc.ComputeNetlogonCredential(sc, key)
    except nrpc.DCERPCSessionError:
        return False
    finally:
        d.disconnect()


def announce_now():
    """108 to TESTSRV's ozk.dmn: its change announcement goes out at once."""
    bed.bedtool("mslot", "write", r"\MAILSLOT\NET\NETLOGON", struct.pack("<H", 108).hex())


sid = bed.peer_join()
admin = bed.client_admin_password()
bed.ADMIN_PASSWORD = admin  # bed.rpc's Administrator logs on with it from now on
with open(bed.path("machine.pw")) as f:
    first_hash = ntlm.compute_nthash(f.read().strip())

ck.check(start_dmn([]) == 0, "ozk.dmn on TESTSRV")
ck.check(bed.wait_for(lambda: bed.scnts(bed.SC_SERVERTYPE) & 0x08, 60), "TESTSRV's netlogon")
ck.check(start_dmn(bed.peer_prefix(), PEER_ENV) == 0, "ozk.dmn on PEERSRV")
ck.check(bed.wait_for(lambda: peer_scnts(bed.SC_SERVERTYPE) & 0x10, 60),
         "PEERSRV's netlogon as a backup: %#x" % peer_scnts(bed.SC_SERVERTYPE))
ck.check(peer_primary() == "TESTSRV", "PEERSRV's primary: %r" % peer_primary())

# The first replication: a full one (a new account), after the machine password change.
want = rids("TESTSRV", "Administrator", "tuser")
ck.check(bed.wait_for(lambda: rids("PEERSRV", "Administrator", "tuser") == want, 90),
         "the accounts on PEERSRV: %s, TESTSRV's %s" % (rids("PEERSRV", "tuser"), want))
ck.check(bed.wait_for(lambda: peer_repl()[1] & 0x11 == 0, 60), "NEWACC and SYNCDELTA clear: %r"
         % (peer_repl(),))
new_hash = bytes.fromhex(bed.peer_bedtool("secret", "$MACHINE.ACC").strip())
ck.check(new_hash != first_hash, "PEERSRV's machine password changed")

# A user made on TESTSRV reaches PEERSRV with the next announcement.
out = bed.rpccli(["logon Administrator %s TESTDOM" % admin, "sam.connect \\\\TESTSRV",
                  "sam.opendomain " + sid, "sam.createuser dmnrepl1"])
new = out[3].get("rid") if len(out) == 4 and out[3].get("rc") == "0x00000000" else None
ck.check(new, "dmnrepl1 on TESTSRV: %s" % out)
ck.check(bed.wait_for(lambda: rids("PEERSRV", "dmnrepl1") == [new], 60 + 5 + 30),
         "dmnrepl1 on PEERSRV within Pulse + Randomize: %s" % rids("PEERSRV", "dmnrepl1"))

# A new password of tuser on TESTSRV: tuser logs on at PEERSRV with it.
NEWPW = "N3w-Dmn-Pw"
pwfile = bed.path("tuser_dmn.pw")
with open(pwfile, "w") as fh:
    fh.write(NEWPW + "\n")
os.chmod(pwfile, 0o600)
r = subprocess.run([os.environ["BED_LEDGERCTL"], "passwd", "tuser", "--password-file", pwfile],
                   capture_output=True, text=True)
ck.check(r.returncode == 0, "ledgerctl passwd tuser: %r" % r.stderr)
announce_now()
rc, o, e = bed.peer_run([bed.NLTOOL, "map", "tuser", "tuser"], env=dict(os.environ,
                                                                         OZK_ROOT=bed.PEER_ROOT))
ck.check(rc == 0, "nltool map tuser tuser: %d %r %r" % (rc, o, e))


def peer_logon(password):
    r = subprocess.run(["smbclient", "-s", bed.conf(), "-p", "139", "-I", "10.77.0.2", "-n",
                        "CLIENT01", "-W", "TESTDOM", "-U", "tuser%" + password,
                        "//PEERSRV/IPC$", "-c", "exit"], stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT, text=True, timeout=60)
    return r.returncode


ck.check(bed.wait_for(lambda: peer_logon(NEWPW) == 0, 60 + 5 + 30),
         "tuser logs on at PEERSRV with TESTSRV's new password")
ck.check(bed.wait_for(lambda: peer_repl()[0][:3] == [(0, 0)] * 3 and not peer_repl()[1] & 0x10,
                     30), "PEERSRV's replication control clear: %r" % (peer_repl(),))

# Forged announcements naming EVILPDC: the primary and the channel stay.
words_before = peer_repl()
forged = [nlclient.change_announce("EVILPDC", "TESTDOM", [999, 999, 999], [1, 1, 1],
                                   bytes.fromhex("0104000000000005150000000100000002000000"
                                                 "03000000")),
          nlclient.primary_start("EVILPDC", "TESTDOM")]
steps = [{"send": f.hex(), "to": "PEERSRV", "suffix": 0} for f in forged]
r = subprocess.run(["/usr/bin/python3", os.path.join(HERE, "nlclient.py"), "--send-only", "EVIL",
                    "10.77.0.1", "10.77.0.2"], input=json.dumps(steps), capture_output=True,
                   text=True, timeout=60)
ck.check(r.returncode == 0, "nlclient --send-only: %r" % r.stderr)
# The frames are taken in order with the next real work: a user made now still replicates.
out = bed.rpccli(["logon Administrator %s TESTDOM" % admin, "sam.connect \\\\TESTSRV",
                  "sam.opendomain " + sid, "sam.createuser dmnrepl2"])
new2 = out[3].get("rid") if len(out) == 4 and out[3].get("rc") == "0x00000000" else None
announce_now()
ck.check(bed.wait_for(lambda: rids("PEERSRV", "dmnrepl2") == [new2], 60 + 5 + 30),
         "dmnrepl2 on PEERSRV after the forged frames: %s" % rids("PEERSRV", "dmnrepl2"))
ck.check(peer_primary() == "TESTSRV", "PEERSRV's primary after EVILPDC: %r" % peer_primary())

# The replication recorded TESTSRV as the primary: promote asks it and refuses.
TOOLS = os.path.dirname(os.path.dirname(os.environ["BED_ACCTLINK"]))
ENV = dict(os.environ, OZK_ROOT=bed.PEER_ROOT)
r = subprocess.run(bed.peer_prefix() + [os.path.join(TOOLS, "srvposition", "srvposition"), "-p"],
                   env=ENV, capture_output=True, text=True, timeout=60)
ck.check((r.returncode, r.stdout) == (0, "TESTSRV\n"), "srvposition -p on PEERSRV: %d %r %r" %
         (r.returncode, r.stdout, r.stderr))
r = subprocess.run(bed.peer_prefix() + [os.path.join(TOOLS, "promote", "promote")], env=ENV,
                   capture_output=True, text=True, timeout=120)
ck.check((r.returncode, r.stdout, r.stderr) ==
         (255, "", "Cannot promote when the current PDC is running.\n"),
         "promote while TESTSRV answers: %d %r %r" % (r.returncode, r.stdout, r.stderr))
ck.check(peer_scnts(bed.SC_SERVERTYPE) & 0x10 and bed.program_pids("ozk.dmn", bed.PEER_ROOT),
         "PEERSRV's NETLOGON untouched: %#x" % peer_scnts(bed.SC_SERVERTYPE))

# Last, as it takes PEERSRV's channel at TESTSRV over: the new machine password is the one
# TESTSRV knows.
ck.check(authenticates(new_hash), "PEERSRV$ authenticates at TESTSRV with the new hash")
ck.check(not authenticates(first_hash), "and not with the first one")
ck.done()
