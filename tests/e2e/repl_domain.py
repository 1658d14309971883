# ozkbed-args: --peer --peer-ini workstation:domain=TESTDOM --capture
# ozk.repl between the two bed hosts of one domain, without lists: PEERSRV is made a member of
# TESTDOM, TESTSRV exports dirA (TREE) with no ExportList and PEERSRV imports it with no
# ImportList, so the exporter's messages go to the domain name and the importer accepts them as
# from its own domain. The importer logs on as ".\repl" (user repl on both hosts, a member of the
# Replicator alias on both, its password in PEERSRV's secret _sc_replicator). Rows:
# - dirA arrives on PEERSRV in step and its Imports value reads "OK.RP$,\\TESTSRV,<time>,0,0";
# - a change on the exporter arrives with the next scan;
# - the exporter's sync messages went to the domain group name TESTDOM<00>, not to PEERSRV.
import os
import random
import shutil
import subprocess
import tempfile
import time

import bed

ck = bed.Checks()
SVC = r"SYSTEM\CurrentControlSet\Services\Replicator"
PARAMS = SVC + r"\Parameters"
EXPORTS = SVC + r"\Exports"
IMPORTS = SVC + r"\Imports"
LEDGERCTL = os.environ.get("BED_LEDGERCTL", "")
if not LEDGERCTL:
    print("no ledgerctl in the bed")
    raise SystemExit(77)

# Path values are lowered when read: the trees live in a lower-case directory both hosts see.
base = tempfile.mkdtemp(prefix="ozkrepl", dir="/tmp")
assert base == base.lower()
EXP, IMP = os.path.join(base, "export"), os.path.join(base, "import")
for d in (base, EXP, IMP):
    os.makedirs(d, exist_ok=True)
    os.chmod(d, 0o755)
STAMP = 1700000000  # even seconds: DOS times keep two-second steps


def put(rel, data, when=STAMP):
    p = os.path.join(EXP, rel)
    os.makedirs(os.path.dirname(p), exist_ok=True)
    with open(p, "wb") as f:
        f.write(data)
    os.chmod(p, 0o644)
    os.utime(p, (when, when))


def seal():
    for d, _, _ in sorted(os.walk(os.path.join(EXP, "dirA")), key=lambda w: -w[0].count("/")):
        os.chmod(d, 0o755)
        os.utime(d, (STAMP - 100, STAMP - 100))


def snapshot(root):
    """{relative path: (size, mtime)} below root, the importer's ".rp$" names left out."""
    out = {}
    for d, subs, files in os.walk(root):
        for n in subs + files:
            if ".rp$" in n.lower():
                continue
            st = os.lstat(os.path.join(d, n))
            out[os.path.relpath(os.path.join(d, n), root)] = (
                0 if os.path.isdir(os.path.join(d, n)) else st.st_size, int(st.st_mtime))
    return out


def imports():
    return bed.peer_bedtool("reg", "get", IMPORTS, "dirA", check=False).strip()


def in_step():
    return (imports().split(",")[0] == "OK.RP$" and
            snapshot(os.path.join(EXP, "dirA")) == snapshot(os.path.join(IMP, "dirA")))


put("dirA/a.txt", b"alpha\n" * 100)
put("dirA/sub/b.bin", random.Random(7).randbytes(20000), STAMP + 2)
seal()

# ---- Accounts ------------------------------------------------------------------------------
password = "".join(random.SystemRandom().choice("abcdefghjkmnpqrstuvwxyz23456789")
                   for _ in range(12))
for top in (bed.T, os.path.join(bed.T, "peer")):
    with open(os.path.join(top, "bed", "passwd"), "a") as f:
        f.write("repl:x:4010:4010:directory replicator:/nonexistent:/bin/false\n")
    with open(os.path.join(top, "bed", "group"), "a") as f:
        f.write("repl:x:4010:\n")
pwfile = os.path.join(bed.T, "bed", "repl.pw")
with open(pwfile, "w") as f:
    f.write(password + "\n")
os.chmod(pwfile, 0o600)


def ledgerctl(peer, *args):
    argv = [LEDGERCTL] + list(args)
    if peer:
        rc, _, err = bed.peer_run(argv, env=dict(os.environ, OZK_ROOT=bed.PEER_ROOT))
    else:
        r = subprocess.run(argv, capture_output=True, text=True)
        rc, err = r.returncode, r.stderr
    ck.check(rc == 0, "ledgerctl %s on %s: %s" % (args[0], "PEERSRV" if peer else "TESTSRV",
                                                   err.strip()))


for peer in (False, True):
    ledgerctl(peer, "useradd", "repl")
    ledgerctl(peer, "passwd", "repl", "--password-file", pwfile)
ledgerctl(True, "secret", "_sc_replicator", "--password-file", pwfile)
os.unlink(pwfile)
bed.bedtool("alias", "add", 552, "repl")
bed.peer_bedtool("alias", "add", 552, "repl")

# ---- Configuration without lists and start -------------------------------------------------
for key, name, value in [(PARAMS, "Replicate", 1), (PARAMS, "ExportPath", "C:" + EXP),
                         (PARAMS, "ImportPath", "C:" + IMP), (PARAMS, "Interval", 1),
                         (PARAMS, "GuardTime", 0), (PARAMS, "Random", 1), (PARAMS, "Pulse", 1),
                         (EXPORTS, "dirA", "TREE,TREE,0,0")]:
    bed.reg_set(key, name, value)
for key, name, value in [(PARAMS, "Replicate", 2), (PARAMS, "ImportPath", "C:" + IMP),
                         (PARAMS, "Interval", 1), (PARAMS, "GuardTime", 0), (PARAMS, "Random", 1),
                         (PARAMS, "Pulse", 1), (SVC, "ObjectName", ".\\repl"),
                         (IMPORTS, "dirA", "NEVERREP.RP$,,0,0,0")]:
    bed.reg_set(key, name, value, tool=bed.peer_bedtool)

# No netlogon service in the bed: an lmcli on PEERSRV answers the importer's log-on request.
responder = subprocess.Popen(bed.peer_prefix() + [bed.LMCLI], stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, text=True, bufsize=1,
                             env=dict(os.environ, OZK_ROOT=bed.PEER_ROOT))
responder.stdin.write("logonresp 1 \\\\PEERSRV\\logon.cmd\n")
responder.stdin.flush()
ck.check(responder.stdout.readline().startswith("rc=0"), "the peer's logon responder")

bed.bedtool("svc", "start", "ozk.repl", "-d")
rc, _, err = bed.peer_run([bed.BEDTOOL, "svc", "start", "ozk.repl", "-d"],
                          env=dict(os.environ, T=os.path.join(bed.T, "peer"),
                                   OZK_ROOT=bed.PEER_ROOT))
ck.check(rc == 0, "svc start on PEERSRV: %s" % err)


def traces():
    out = []
    for root in (bed.ROOT, bed.PEER_ROOT):
        for f in sorted(os.listdir(os.path.join(root, "debug"))):
            with open(os.path.join(root, "debug", f), errors="replace") as fh:
                out += ["%s %s: %s" % (root, f, l.rstrip()) for l in fh if "repl" in l.lower()]
    return "\n".join(out[-100:])


if not ck.check(bed.wait_for(in_step, 30), "dirA not in step: %s\n%s" % (imports(), traces())):
    ck.done()
f = imports().split(",")
ck.check(len(f) == 5 and f[1] == "\\\\TESTSRV" and f[3:] == ["0", "0"] and
         abs(int(f[2] or 0) - time.time()) < 60, "Imports dirA: %s" % imports())

put("dirA/a.txt", b"alpha changed\n" * 50, STAMP + 10)
put("dirA/sub/new.txt", b"new", STAMP + 12)
seal()
ck.check(bed.wait_for(in_step, 60), "the change did not arrive: %s" % imports())

# The sync messages (opcode 1 from TESTSRV) went to the domain's group name on the subnet.
sent = bed.tshark("-Y", 'mailslot.name contains "REPL_CLI" && ip.src == 10.77.0.1', "-T",
                  "fields", "-e", "nbdgm.destination_name")
names = {l.strip() for l in sent.split("\n") if l.strip()}
ck.check(names and all(n.upper().startswith("TESTDOM<00>") for n in names),
         "REPL_CLI datagrams from TESTSRV went to %s" % names)



def repl_pids(root):
    return bed.program_pids("ozk.repl", root)


for root in (bed.ROOT, bed.PEER_ROOT):
    for pid in repl_pids(root):
        os.kill(pid, 15)
ck.check(bed.wait_for(lambda: not repl_pids(bed.ROOT) and not repl_pids(bed.PEER_ROOT), 20),
         "ozk.repl did not stop on SIGTERM")
responder.kill()
responder.wait()
shutil.rmtree(base, ignore_errors=True)
ck.done()
