# ozkbed-args: --peer-role member --capture
# Pass-through logon of a member server: PEERSRV, a member of TESTDOM (bed.peer_join), sets up
# the secure channel with nltool (entry 0 of its shared client sessions, as netlogon start would)
# and its server processes then send TESTDOM's logons to TESTSRV: tuser (its TESTDOM SID mapped
# to the UNIX tuser on PEERSRV) logs on with NTLMv2 and NTLM, a wrong password is refused and
# counts on TESTSRV, and with TESTSRV's server stopped the logon finds no logon server. The
# capture on nbv0 decodes as netlogon (the channel set-up and the SAM logons) with nothing
# malformed, and tuser's password forms never cross in the clear.
import os
import re
import subprocess

import bed

ck = bed.Checks()
NLTOOL = bed.NLTOOL
ENV = dict(os.environ, OZK_ROOT=bed.PEER_ROOT)


def peer(argv, stdin=""):
    return bed.peer_run(argv, stdin=stdin, env=ENV)


def fields(text):
    return dict(re.findall(r"(\w+)=(\S+)", text))


def peer_logon(password=bed.PASSWORD, variant=None):
    """smbclient to \\\\PEERSRV as TESTDOM\\tuser; (exit code, output)."""
    cmd = ["smbclient", "-s", bed.conf(variant), "-p", "139", "-I", "10.77.0.2", "-n", "CLIENT01",
           "-W", "TESTDOM", "-U", "tuser%" + password, "//PEERSRV/IPC$", "-c", "exit"]
    r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                       timeout=60)
    return r.returncode, r.stdout


# ---- PEERSRV becomes a member of TESTDOM -----------------------------------------------------
admin = bed.client_admin_password()
out = bed.rpccli(["logon Administrator %s TESTDOM" % admin, "lsa.open \\\\TESTSRV",
                  "lsa.lookupnames tuser"])
look = out[2] if len(out) == 3 else {}
tuser_sid = "%s-%s" % (look.get("dsid0"), look.get("rid0"))
ck.check(look.get("mapped") == "1" and tuser_sid.startswith("S-1-5-21-"),
         "tuser on TESTSRV: %s" % out)
bed.peer_join()
rc, o, e = peer([NLTOOL, "map", tuser_sid, "tuser"])
ck.check(rc == 0, "nltool map %s tuser: %d %r %r" % (tuser_sid, rc, o, e))

# Without a channel (netlogon not started) the member refuses TESTDOM's logons.
rc, o = peer_logon()
ck.check(rc != 0 and "NT_STATUS_NETLOGON_NOT_STARTED" in o, "a logon before the channel: %d %r" % (rc, o))

rc, o, e = peer([NLTOOL, "setup", "TESTSRV"])
f = fields(o)
ck.check(rc == 0 and f.get("state") == "2" and f.get("status") == "0x00000000",
         "nltool setup TESTSRV: %d %r %r" % (rc, o, e))


def bad_count():
    """tuser's bad password count on TESTSRV."""
    out = bed.rpccli(["logon Administrator %s TESTDOM" % admin, "sam.connect \\\\TESTSRV",
                      "sam.opendomain " + look.get("dsid0", ""),
                      "sam.openuser " + look.get("rid0", "0"), "sam.queryuser 21"])
    return int(out[4].get("badpw", -1)) if len(out) == 5 else out


# ---- Pass-through ----------------------------------------------------------------------------
for variant in (None, "ntlmv1"):
    rc, o = peer_logon(variant=variant)
    ck.check(rc == 0, "TESTDOM\\tuser at PEERSRV (%s): %d %r" % (variant or "NTLMv2", rc, o))

ck.check(bad_count() == 0, "TESTSRV's bad password count before: %s" % bad_count())
rc, o = peer_logon(password="Wr0ng-Password")
ck.check(rc != 0 and "NT_STATUS_LOGON_FAILURE" in o, "a wrong password: %d %r" % (rc, o))
# The failure was TESTSRV's: its tuser counts it.
ck.check(bad_count() == 1, "TESTSRV's bad password count: %s" % bad_count())
# The channel is still good after the refusal.
rc, o = peer_logon()
ck.check(rc == 0, "TESTDOM\\tuser after the refusal: %d %r" % (rc, o))

# ---- No logon server -------------------------------------------------------------------------
bed.bedtool("ctrl", "stop")
rc, o = peer_logon()
ck.check(rc != 0 and "NT_STATUS_NO_LOGON_SERVERS" in o,
         "TESTSRV's server stopped: %d %r" % (rc, o))
bed.bedtool("ctrl", "start")

# ---- The wire ----------------------------------------------------------------------------------
from impacket import ntlm  # noqa: E402

def netlogon_frames():
    return bed.tshark("-Y", "rpc_netlogon")


ck.check(bed.wait_for(lambda: "NetrLogonSamLogon" in netlogon_frames() and
                      "NetrServerAuthenticate2" in netlogon_frames(), 30),
         "tshark shows the channel set-up and the SAM logons:\n" + netlogon_frames()[-1500:])
bad = bed.tshark("-Y", "rpc_netlogon && _ws.malformed")
ck.check(bad.strip() == "", "malformed netlogon frames:\n" + bad)
with open(bed.path("artifacts", "capture.pcapng"), "rb") as fh:
    raw = fh.read()
for what, key in (("NT", ntlm.compute_nthash(bed.PASSWORD)),
                  ("LM", ntlm.compute_lmhash(bed.PASSWORD))):
    ck.check(key not in raw, "tuser's %s password form crosses in the clear" % what)
ck.done()
