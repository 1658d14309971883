# ozkbed-args: --peer-role bdc
# Replication pull of a backup controller: PEERSRV, a backup of TESTDOM (bed.peer_join: its
# database provisioned with TESTSRV's domain SID and no accounts), sets up the secure channel with
# nltool (entry 0 of its shared client sessions) and pulls TESTSRV's account and builtin
# databases in full; a user made on TESTSRV afterwards arrives with the deltas under TESTSRV's
# RID, and so does a new password of tuser, with which the replicated tuser logs on at PEERSRV.
# The LSA database is pulled too, a secret made on TESTSRV arriving with its deltas; a user
# created at PEERSRV by a client is refused with 0xC00000DE. 2100 changes on TESTSRV pass what
# its change log holds: the deltas call answers 0xC0000134 and a full sync brings PEERSRV level.
# A secret stored at PEERSRV by a client is refused with 0xC00000DE as well (the LSA side). At
# the end ledgerfsck's dumps of the account, builtin and LSA files agree on both hosts but for
# what is each server's own (role, replica source, next IID and the IIDs of secrets, logon
# statistics, its machine secret, the UNIX name map), and with PEERSRV's server stopped ledgerfsck -s finds its database
# clean.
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


def rids(server, *names):
    """The RIDs of names in TESTDOM's account domain as server answers; [] when it does not."""
    out = bed.rpccli(["logon Administrator %s TESTDOM" % admin, "sam.connect \\\\" + server,
                      "sam.opendomain " + sid, "sam.lookupnames " + " ".join(names)])
    if len(out) != 4 or out[3].get("rc") != "0x00000000":
        return out
    return out[3].get("rids", "").split(",")


sid = bed.peer_join()
admin = bed.client_admin_password()

rc, o, e = peer([NLTOOL, "setup", "TESTSRV"])
f = fields(o)
ck.check(rc == 0 and f.get("state") == "2" and f.get("status") == "0x00000000",
         "nltool setup TESTSRV: %d %r %r" % (rc, o, e))

# ---- The full sync ---------------------------------------------------------------------------
rc, o, e = peer([NLTOOL, "sync", "TESTSRV", "0", "1"])
f = fields(o)
ck.check(rc == 0 and f.get("sync0") == "0x00000000" and f.get("sync1") == "0x00000000",
         "nltool sync TESTSRV 0 1: %d %r %r" % (rc, o, e))
want = rids("TESTSRV", "Administrator", "tuser")
got = rids("PEERSRV", "Administrator", "tuser")
ck.check(len(want) == 2 and got == want, "RIDs on PEERSRV %s, on TESTSRV %s" % (got, want))

# The LSA database too; then nothing newer, and a secret made on TESTSRV comes with the deltas.
rc, o, e = peer([NLTOOL, "sync", "TESTSRV", "2"])
ck.check(rc == 0 and fields(o).get("sync2") == "0x00000000",
         "nltool sync TESTSRV 2: %d %r %r" % (rc, o, e))
rc, o, e = peer([NLTOOL, "deltas", "TESTSRV", "2"])
f = fields(o)
ck.check(rc == 0 and f.get("deltas") == "0x00000000", "nltool deltas TESTSRV 2: %d %r %r"
         % (rc, o, e))
lsa_serial = int(f.get("serial", "0"))
secfile = bed.path("e2e_secret.pw")
with open(secfile, "w") as fh:
    fh.write("S3cret-Value\n")
os.chmod(secfile, 0o600)
r = subprocess.run([os.environ["BED_LEDGERCTL"], "secret", "E2ESECRET", "--password-file",
                    secfile], capture_output=True, text=True)
ck.check(r.returncode == 0, "ledgerctl secret on TESTSRV: %r" % r.stderr)
rc, o, e = peer([NLTOOL, "deltas", "TESTSRV", "2"])
f = fields(o)
ck.check(rc == 0 and f.get("deltas") == "0x00000000" and int(f.get("serial", "0")) > lsa_serial,
         "the secret's delta: %d %r %r (before: %d)" % (rc, o, e, lsa_serial))

# A backup takes no changes from its clients: the primary holds the databases.
out = bed.rpccli(["logon Administrator %s TESTDOM" % admin, "sam.connect \\\\PEERSRV",
                  "sam.opendomain " + sid, "sam.createuser nlrepl2"])
ck.check(len(out) == 4 and out[3].get("rc") == "0xc00000de",
         "a user created at PEERSRV: %s" % out)
out = bed.rpccli(["logon Administrator %s TESTDOM" % admin, "lsa.open \\\\PEERSRV",
                  "lsa.store E2EPEER peer-value", "lsa.retrieve E2EPEER"])
ck.check(len(out) == 4 and out[2].get("rc") == "0xc00000de" and
         out[3].get("rc") != "0x00000000", "a secret stored at PEERSRV: %s" % out)

# ---- Deltas ----------------------------------------------------------------------------------
out = bed.rpccli(["logon Administrator %s TESTDOM" % admin, "sam.connect \\\\TESTSRV",
                  "sam.opendomain " + sid, "sam.createuser nlrepl1"])
new = out[3].get("rid") if len(out) == 4 and out[3].get("rc") == "0x00000000" else None
ck.check(new, "nlrepl1 on TESTSRV: %s" % out)
ck.check(rids("PEERSRV", "nlrepl1") != [new], "nlrepl1 on PEERSRV before the deltas")
rc, o, e = peer([NLTOOL, "deltas", "TESTSRV", "0"])
f = fields(o)
ck.check(rc == 0 and f.get("deltas") == "0x00000000", "nltool deltas TESTSRV 0: %d %r %r"
         % (rc, o, e))
ck.check(rids("PEERSRV", "nlrepl1") == [new], "nlrepl1 on PEERSRV: %s, TESTSRV's RID %s"
         % (rids("PEERSRV", "nlrepl1"), new))

# ---- A password set on TESTSRV is the one PEERSRV takes -------------------------------------
NEWPW = "N3w-Tuser-Pw"
pwfile = bed.path("tuser_new.pw")
with open(pwfile, "w") as fh:
    fh.write(NEWPW + "\n")
os.chmod(pwfile, 0o600)
r = subprocess.run([os.environ["BED_LEDGERCTL"], "passwd", "tuser", "--password-file", pwfile],
                   capture_output=True, text=True)
ck.check(r.returncode == 0, "ledgerctl passwd tuser on TESTSRV: %r" % r.stderr)
rc, o, e = peer([NLTOOL, "deltas", "TESTSRV", "0"])
ck.check(rc == 0 and fields(o).get("deltas") == "0x00000000",
         "nltool deltas after the password: %d %r %r" % (rc, o, e))


def peer_logon(password):
    r = subprocess.run(["smbclient", "-s", bed.conf(), "-p", "139", "-I", "10.77.0.2", "-n",
                        "CLIENT01", "-W", "TESTDOM", "-U", "tuser%" + password,
                        "//PEERSRV/IPC$", "-c", "exit"], stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT, text=True, timeout=60)
    return r.returncode, r.stdout


# ---- The replicated tuser logs on at PEERSRV with its new password ---------------------------
rc, o, e = peer([NLTOOL, "map", "tuser", "tuser"])
ck.check(rc == 0, "nltool map tuser tuser: %d %r %r" % (rc, o, e))
rc, o = peer_logon(NEWPW)
ck.check(rc == 0, "TESTDOM\\tuser at PEERSRV, the new password: %d %r" % (rc, o))
rc, o = peer_logon(bed.PASSWORD)
ck.check(rc != 0 and "NT_STATUS_LOGON_FAILURE" in o, "the old password: %d %r" % (rc, o))

# ---- More changes than the change log holds: a full sync again -------------------------------
lines = ["logon Administrator %s TESTDOM" % admin, "sam.connect \\\\TESTSRV",
         "sam.opendomain " + sid, "sam.createuser nlbulk"]
lines += ["sam.setcontrol %s" % ("0x210" if i % 2 else "0x10") for i in range(2100)]
out = bed.rpccli(lines, timeout=280)
bad = [x for x in out[3:] if x.get("rc") != "0x00000000"]
ck.check(len(out) == len(lines) and not bad, "2100 changes on TESTSRV: %d results, %s"
         % (len(out), bad[:3]))
rc, o, e = peer([NLTOOL, "deltas", "TESTSRV", "0"])
ck.check(fields(o).get("deltas") == "0xc0000134", "deltas past the log: %d %r %r" % (rc, o, e))
rc, o, e = peer([NLTOOL, "sync", "TESTSRV", "0"])
ck.check(rc == 0 and fields(o).get("sync0") == "0x00000000",
         "nltool sync TESTSRV 0 again: %d %r %r" % (rc, o, e))
ck.check(rids("PEERSRV", "nlbulk") == rids("TESTSRV", "nlbulk"), "nlbulk on both")
rc, o, e = peer([NLTOOL, "deltas", "TESTSRV", "0"])
ck.check(rc == 0 and fields(o).get("deltas") == "0x00000000",
         "deltas after the sync: %d %r %r" % (rc, o, e))

# ---- Both hosts' databases agree; PEERSRV's is clean -----------------------------------------
FSCK = os.environ["BED_LEDGERFSCK"]
OWN = re.compile(r"\s*(ModifiedCountAtLastPromotion|SecretCount|NextIid|ServerRole|LsaServerRole|"
                 r"LastLogon|LastLogoff|LogonCount|BadPasswordCount|LastBadPasswordTime):")


def dump(on_peer, opt):
    """ledgerfsck's dump of one file without what is each server's own."""
    if on_peer:
        rc, text, err = peer([FSCK, opt])
    else:
        rc, text, err = bed.run([FSCK, opt])
    ck.check(rc == 0, "ledgerfsck %s on %s: %d %r" % (opt, "PEERSRV" if on_peer else "TESTSRV",
                                                        rc, err))
    kept = []
    for block in text.split("\n\n"):
        if "$MACHINE.ACC" in block or "UnixName:" in block:
            continue
        lines, skip = [], 0
        for line in block.splitlines():
            if skip:
                skip -= 1
            elif line.strip() in ("Replica:", "ReplicaSource:", "ReplicaAccountName:"):
                skip = 3
            elif OWN.match(line):
                pass
            elif not ("CurrentValueSetTime:" in block and "InternalId:" in line):
                # A secret's IID is taken where it is made: this server's own secret came first.
                lines.append(line)
        kept.append("\n".join(lines))
    return kept


for opt in ("-a", "-b", "-l"):
    mine, theirs = dump(False, opt), dump(True, opt)
    if mine != theirs:
        import difflib
        diff = list(difflib.unified_diff("\n\n".join(mine).splitlines(),
                                         "\n\n".join(theirs).splitlines(), lineterm="", n=1))
        ck.check(False, "ledgerfsck %s: the hosts differ:\n%s" % (opt, "\n".join(diff[:60])))
bed.peer_bedtool("ctrl", "stop")
rc, o, e = peer([FSCK, "-s"])
ck.check(rc == 0, "ledgerfsck -s on PEERSRV: %d %r %r" % (rc, o, e))
bed.peer_bedtool("ctrl", "start")
ck.done()
