# ozkbed-args: --peer --capture
# ozk.repl between the two bed hosts: TESTSRV exports dirA (TREE) and dirB (FILE integrity, TREE
# extent) from its export path, PEERSRV imports them logged on as ".\repl" (user repl on both
# hosts and a member of TESTSRV's Replicator alias, its password in PEERSRV's secret
# _sc_replicator), with ExportList PEERSRV, ImportList TESTSRV, Interval 1, GuardTime 0, Random 1
# and Pulse 1. The importer runs in TZ EST5 and the exporter in UTC: they agree only through
# the zone NetRemoteTOD gives. An lmcli on PEERSRV stands in for the domain's netlogon service.
# Rows:
# - within 20 s of starting both daemons the imported trees equal the exported ones (names, sizes,
#   modification times, DOS attributes as the UNIX group), owned by UnixFileOwner, and both
#   Imports values read "OK.RP$,\\TESTSRV,<time>,0,0";
# - a change on the exporter (a file changed, one added in a subdirectory, one deleted, a new
#   subdirectory) reaches the importer with the next scan; a local "x.rp$" in the FILE directory
#   survives, "repl.ini" is never copied;
# - while smbclient (under tmux) holds a file of PEERSRV's dirA open, a change of dirA leaves it
#   NO_SYNC.RP$ with nothing swapped and no "repllock.rp$" left (the importer's NetFileEnum to its
#   own server is allowed through the Replicator alias); once the file is closed and the exporter
#   restarted, its first scan brings dirA in step;
# - questions sent from PEERSRV to TESTSRV's REPL_MAS: 11 for dirA is answered 14, 12 for a
#   directory TESTSRV does not export 15, 17 writes event 3207 naming the directory and the
#   sender, an answer (13) sent as a question event 3215, a malformed role message on REPL_REG
#   event 3212, all warnings in the Application log; the records' texts are the replicator's;
# - tshark decodes the sync messages and answers to REPL_CLI and the questions to REPL_MAS as
#   mailslot writes, and finds nothing malformed in them.
import grp
import os
import pwd
import random
import shlex
import shutil
import struct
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
MSGPRINT = os.environ.get("BED_MSGPRINT", "")
if not LEDGERCTL:
    print("no ledgerctl in the bed")
    raise SystemExit(77)

# Path values are lowered when read: the trees live in a lower-case directory both hosts see.
base = tempfile.mkdtemp(prefix="ozkrepl", dir="/tmp")
assert base == base.lower()
EXP, IMP = os.path.join(base, "export"), os.path.join(base, "import")
os.makedirs(EXP)
os.makedirs(IMP)
os.chmod(base, 0o755)
os.chmod(EXP, 0o755)
os.chmod(IMP, 0o755)
STAMP = 1700000000  # even seconds: DOS times keep two-second steps
dos = {g: grp.getgrnam(g).gr_gid for g in ("DOS----", "DOS-a--", "DOS-a-h")}


def put(rel, data, when=STAMP, group="DOS----"):
    p = os.path.join(EXP, rel)
    os.makedirs(os.path.dirname(p), exist_ok=True)
    with open(p, "wb") as f:
        f.write(data)
    os.chmod(p, 0o644)
    os.chown(p, 0, dos[group])
    os.utime(p, (when, when))


def seal(top):
    """Directories readable by everyone, in group DOS----, their times set after their
    contents (deepest first)."""
    for d, subs, _ in sorted(os.walk(os.path.join(EXP, top)), key=lambda w: -w[0].count("/")):
        os.chmod(d, 0o755)
        os.chown(d, 0, dos["DOS----"])
        os.utime(d, (STAMP - 100, STAMP - 100))


put("dirA/a.txt", b"alpha\n" * 100)
put("dirA/Mixed Case.TXT", b"mixed", STAMP + 2, "DOS-a--")
put("dirA/sub/b.bin", random.Random(5).randbytes(70000))
put("dirA/sub/deep/c.txt", b"c", STAMP + 4, "DOS-a-h")
put("dirA/repl.ini", b"[never copied]\n")
put("dirB/one.txt", b"one\n")
put("dirB/two.txt", b"two\n" * 7)
put("dirB/sub/three.txt", b"three\n")
seal("dirA")
seal("dirB")


def snapshot(root):
    """{relative path: (kind, size, mtime, group)} below root, "repl.ini" and names with ".rp$"
    left out; the top directory's own time is not compared."""
    out = {}
    for d, subs, files in os.walk(root):
        for n in subs + files:
            if n.lower() == "repl.ini" or ".rp$" in n.lower():
                continue
            p = os.path.join(d, n)
            st = os.lstat(p)
            kind = "d" if os.path.isdir(p) else "f"
            out[os.path.relpath(p, root)] = (kind, st.st_size if kind == "f" else 0,
                                             int(st.st_mtime), grp.getgrgid(st.st_gid).gr_name)
    return out


def owners(root):
    """The owner names below root, excluding the ".rp$" files of the importer."""
    names = set()
    for d, subs, files in os.walk(root):
        for n in subs + files:
            if ".rp$" not in n.lower():
                names.add(pwd.getpwuid(os.lstat(os.path.join(d, n)).st_uid).pw_name)
    return names


def in_step(name):
    return snapshot(os.path.join(EXP, name)) == snapshot(os.path.join(IMP, name))


def imports(name):
    return bed.peer_bedtool("reg", "get", IMPORTS, name, check=False).strip()


def status_word(name):
    return imports(name).split(",")[0]


def show(name):
    e, i = snapshot(os.path.join(EXP, name)), snapshot(os.path.join(IMP, name))
    diff = ["%s: %s / %s" % (k, e.get(k), i.get(k)) for k in sorted(set(e) | set(i))
            if e.get(k) != i.get(k)]
    return "%s %s; differing: %s" % (name, imports(name), diff[:10])


# ---- Accounts: repl on both hosts, its password as PEERSRV's service secret ------------------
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
        rc, out, err = bed.peer_run(argv, env=dict(os.environ, OZK_ROOT=bed.PEER_ROOT))
    else:
        r = subprocess.run(argv, capture_output=True, text=True)
        rc, out, err = r.returncode, r.stdout, r.stderr
    ck.check(rc == 0, "ledgerctl %s on %s: %s" % (args[0], "PEERSRV" if peer else "TESTSRV",
                                                   err.strip()))


for peer in (False, True):
    ledgerctl(peer, "useradd", "repl")
    ledgerctl(peer, "passwd", "repl", "--password-file", pwfile)
ledgerctl(True, "secret", "_sc_replicator", "--password-file", pwfile)
os.unlink(pwfile)
# The export tree's ACL lets the Replicator alias read it, and the standard ACL of the open-file
# object lets it list the importer's opens: the account is a member on both hosts.
bed.bedtool("alias", "add", 552, "repl")
bed.peer_bedtool("alias", "add", 552, "repl")

# ---- Configuration and start ---------------------------------------------------------------
for key, name, value in [(PARAMS, "Replicate", 1), (PARAMS, "ExportPath", "C:" + EXP),
                         (PARAMS, "ImportPath", "C:" + IMP), (PARAMS, "ExportList", "PEERSRV"),
                         (PARAMS, "Interval", 1), (PARAMS, "GuardTime", 0),
                         (PARAMS, "Random", 1), (PARAMS, "Pulse", 1),
                         (EXPORTS, "dirA", "TREE,TREE,0,0"), (EXPORTS, "dirB", "FILE,TREE,0,0")]:
    bed.reg_set(key, name, value)
for key, name, value in [(PARAMS, "Replicate", 2), (PARAMS, "ImportPath", "C:" + IMP),
                         (PARAMS, "ImportList", "TESTSRV"), (PARAMS, "Interval", 1),
                         (PARAMS, "GuardTime", 0), (PARAMS, "Random", 1), (PARAMS, "Pulse", 1),
                         (SVC, "ObjectName", ".\\repl"),
                         (IMPORTS, "dirA", "NEVERREP.RP$,,0,0,0"),
                         (IMPORTS, "dirB", "NEVERREP.RP$,,0,0,0")]:
    bed.reg_set(key, name, value, tool=bed.peer_bedtool)
bed.peer_bedtool("share", "add", "IMPORT", IMP)


def repl_pids(root):
    return bed.program_pids("ozk.repl", root)


# The bed has no netlogon service: an lmcli on PEERSRV answers the importer's log-on request for
# PEERDOM (logged on, not validated), so the redirector takes the account to TESTSRV as it is.
responder = subprocess.Popen(bed.peer_prefix() + [bed.LMCLI], stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, text=True, bufsize=1,
                             env=dict(os.environ, OZK_ROOT=bed.PEER_ROOT))
responder.stdin.write("logonresp 1 \\\\PEERSRV\\logon.cmd\n")
responder.stdin.flush()
ck.check(responder.stdout.readline().startswith("rc=0"), "the peer's logon responder")

started = time.time()
bed.bedtool("svc", "start", "ozk.repl", "-d")
# The importer runs five hours west of its exporter: it reads TESTSRV's zone with NetRemoteTOD,
# else its checksums of the FILE directory dirB never agree with the exporter's.
rc, _, err = bed.peer_run([bed.BEDTOOL, "svc", "start", "ozk.repl", "-d"],
                          env=dict(os.environ, T=os.path.join(bed.T, "peer"),
                                   OZK_ROOT=bed.PEER_ROOT, TZ="EST5"))
ck.check(rc == 0, "svc start on PEERSRV: %s" % err)
ck.check(bed.wait_for(lambda: repl_pids(bed.ROOT) and repl_pids(bed.PEER_ROOT), 10),
         "ozk.repl runs on both hosts")


def both_ok():
    return all(status_word(n) == "OK.RP$" and in_step(n) for n in ("dirA", "dirB"))




def traces():
    """The replicators' trace lines and events of both hosts, for a failure report."""
    out = []
    for root, evs in ((bed.ROOT, bed.events), (bed.PEER_ROOT, bed.peer_events)):
        for f in sorted(os.listdir(os.path.join(root, "debug"))):
            with open(os.path.join(root, "debug", f), errors="replace") as fh:
                out += ["%s %s: %s" % (root, f, l.rstrip()) for l in fh if "repl" in l.lower()]
        for log in ("System", "Application"):
            out += ["%s %s event %r" % (root, log, e) for e in evs(log)]
    return "\n".join(out[-200:])


if not ck.check(bed.wait_for(both_ok, 20), "not in step 20 s after the start: %s; %s"
                % (show("dirA"), show("dirB"))):
    print(traces())
    ck.done()
for n in ("dirA", "dirB"):
    f = imports(n).split(",")
    ck.check(len(f) == 5 and f[1] == "\\\\TESTSRV" and f[3:] == ["0", "0"] and
             abs(int(f[2] or 0) - time.time()) < 60, "Imports %s: %s" % (n, imports(n)))
    ck.check(owners(os.path.join(IMP, n)) == {"ozkadmin"},
             "owners under %s: %s" % (n, owners(os.path.join(IMP, n))))
ck.check(not os.path.exists(os.path.join(IMP, "dirA", "repl.ini")), "repl.ini was copied")
ck.check(not any(n.endswith(".rp$") for n in os.listdir(IMP)),
         "temporaries left in the import path: %s" % os.listdir(IMP))

# ---- A change reaches the importer with the next scan ----------------------------------------
with open(os.path.join(IMP, "dirB", "x.rp$"), "w") as f:
    f.write("local")
put("dirA/a.txt", b"alpha changed\n" * 120, STAMP + 10)
put("dirA/sub/new.txt", b"new", STAMP + 12)
os.makedirs(os.path.join(EXP, "dirA", "made"))
put("dirA/made/inside.txt", b"inside", STAMP + 14)
os.unlink(os.path.join(EXP, "dirB", "one.txt"))
put("dirB/two.txt", b"two changed\n" * 9, STAMP + 16)
seal("dirA")
seal("dirB")
ck.check(bed.wait_for(both_ok, 90), "the change did not arrive: %s; %s"
         % (show("dirA"), show("dirB")))
ck.check(os.path.exists(os.path.join(IMP, "dirB", "x.rp$")), "the local x.rp$ was deleted")

# ---- A file held open through PEERSRV keeps dirA out of step ---------------------------------
holder = bed.Tmux(" ".join(shlex.quote(a) for a in [
    "smbclient", "-s", bed.conf(), "-p", "139", "-I", "10.77.0.2", "-n", "HOLDER01", "-W",
    "PEERDOM", "-U", "tuser%" + bed.PASSWORD, "//PEERSRV/IMPORT"]), name="holder")
ck.check(holder.wait("smb: \\>", 30) is not None, "no smbclient prompt")
holder.keys("open dirA\\a.txt")
screen = holder.wait("fnum", 30) or ""
ck.check("fnum" in screen, "smbclient did not open dirA\\a.txt")
fnum = screen.split("fnum")[-1].split()[0] if "fnum" in screen else "1"
before = snapshot(os.path.join(IMP, "dirA"))
put("dirA/a.txt", b"changed while open\n" * 3, STAMP + 20)
seal("dirA")


def unchecked():
    """The importer's trace that the server did not answer NetFileEnum."""
    n = 0
    for f in os.listdir(os.path.join(bed.PEER_ROOT, "debug")):
        with open(os.path.join(bed.PEER_ROOT, "debug", f), errors="replace") as fh:
            n += fh.read().count("open files not checked")
    return n


ck.check(bed.wait_for(lambda: status_word("dirA") == "NO_SYNC.RP$" or unchecked(), 90),
         "dirA with an open file: %s" % show("dirA"))
ck.check(not unchecked(), "the importer's NetFileEnum was refused: %s" % traces())
ck.check(snapshot(os.path.join(IMP, "dirA")) == before, "dirA was swapped while a file was open")
ck.check(not os.path.exists(os.path.join(IMP, "dirA", "repllock.rp$")), "repllock.rp$ left")
ck.check(not any(n.endswith(".rp$") for n in os.listdir(IMP)),
         "temporaries left in the import path: %s" % os.listdir(IMP))
prompts = holder.screen().count("smb: \\>")
holder.keys("close %s" % fnum)
ck.check(holder.wait(("smb: \\>", prompts + 1), 30) is not None, "smbclient did not close")
holder.keys("exit")
# The holder's own ending is no part of what the replicator does: a client slow to end under load
# is noted with its last screen, and closing its pane ends the session anyway.
if not bed.wait_for(lambda: holder.dead() is not None, 60):
    print("note: the holder smbclient had not ended 60 s after exit; its screen:\n%s"
          % holder.screen()[-2000:])
holder.close()
# A restarted exporter announces its directories as new a second after its start, so the next
# message comes at once instead of with the pulse of directories unchanged for an interval.
for pid in repl_pids(bed.ROOT):
    os.kill(pid, 15)
ck.check(bed.wait_for(lambda: not repl_pids(bed.ROOT), 20), "the exporter did not stop")
bed.bedtool("svc", "start", "ozk.repl", "-d")
ck.check(bed.wait_for(lambda: status_word("dirA") == "OK.RP$" and in_step("dirA"), 30),
         "dirA after the close: %s" % show("dirA"))


# ---- Questions to TESTSRV's REPL_MAS from PEERSRV; events ----------------------------------
def query(qtype, dirname, computer=b"PEERSRV", domain=b"PEERDOM"):
    return (struct.pack("<H", qtype) + computer.ljust(16, b"\0") + domain.ljust(16, b"\0") +
            dirname.ljust(260, b"\0"))


def ask(msg):
    bed.peer_bedtool("mslot", "write", r"\\TESTSRV\MAILSLOT\NET\REPL_MAS", msg.hex())


def repl_events():
    """The replicator's records in TESTSRV's Application log (where lanman.ini puts its source)."""
    return [e for e in bed.events("Application") if e[3].upper() == "REPLICATOR"]


ask(query(11, b"dirA"))
ask(query(12, b"dirZ"))
ask(query(17, b"dirA"))
ask(query(13, b"dirA"))  # an answer is no question
bed.bedtool("mslot", "write", r"\MAILSLOT\NET\REPL_REG", "0100")
ck.check(bed.wait_for(lambda: {3207, 3215, 3212} <= {e[0] for e in repl_events()}, 20),
         "replicator events: %r" % repl_events())
TEXTS = {3207: "Another server, PEERSRV, also exports the directory dirA.",
         3215: "The replicator received a message it does not know."}
for e in repl_events():
    if e[0] not in (3207, 3215, 3212):
        continue
    ck.check(e[1] == 2, "event %d of type %d, not a warning" % (e[0], e[1]))
    if e[0] == 3207:
        ck.check(e[2] == ["dirA", "PEERSRV"], "3207 strings %r" % e[2])
    if e[0] == 3215:
        ck.check(e[2] == [], "3215 strings %r" % e[2])
    if MSGPRINT and e[0] in TEXTS:
        r = subprocess.run([MSGPRINT, str(e[0])] + e[2], capture_output=True, text=True)
        ck.check(r.stdout.strip() == TEXTS[e[0]], "%d text %r" % (e[0], r.stdout))
# Every replicator event has its text, with its insertions, as the message file gives it.
NETMSG = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "lib", "core",
                      "messages", "texts", "netmsg.txt")
own = {}
with open(NETMSG) as f:
    for line in f:
        num, _, text = line.rstrip("\n").partition(" ")
        if num.isdigit() and (3206 <= int(num) <= 3222 or int(num) in (6096, 6106)):
            own[int(num)] = text
ck.check(len(own) == 16, "replicator texts in netmsg.txt: %s" % sorted(own))
for num, text in sorted(own.items()) if MSGPRINT else []:
    r = subprocess.run([MSGPRINT, str(num), "one", "two", "three"], capture_output=True, text=True)
    want = text.replace("%1", "one").replace("%2", "two").replace("%3", "three")
    ck.check(r.returncode == 0 and r.stdout.strip() == want,
             "text of %d: %r, not %r" % (num, r.stdout, want))
ck.check(repl_pids(bed.ROOT) and repl_pids(bed.PEER_ROOT), "a daemon ended")

# ---- The wire -------------------------------------------------------------------------------
CLI = 'mailslot.name contains "REPL_CLI"'
MAS = 'mailslot.name contains "REPL_MAS"'


def frames(flt):
    return [l for l in bed.tshark("-Y", flt, "-T", "fields", "-e", "frame.number").split() if l]


def payloads(flt):
    """The UDP payloads of the frames that match."""
    out = bed.tshark("-Y", flt, "-T", "fields", "-e", "udp.payload")
    return [bytes.fromhex(l.replace(":", "")) for l in out.split() if l]


ck.check(bed.wait_for(lambda: len(frames(MAS + " && ip.dst == 10.77.0.1")) >= 4, 10),
         "the questions to REPL_MAS are not in the capture")
cli = bed.tshark("-Y", CLI + " && ip.src == 10.77.0.1 && ip.dst == 10.77.0.2", "-V")
ck.check("Mailslot Name: \\MAILSLOT\\NET\\REPL_CLI" in cli and "Write Mail Slot" in cli,
         "no mailslot writes to REPL_CLI decoded:\n" + cli[-2000:])
# tshark takes every \MAILSLOT\NET mailslot for netlogon: the messages are read from the bytes.
sent = payloads(CLI + " && ip.src == 10.77.0.1 && udp.length == 542")
ck.check(any(b"\x01\x00TESTSRV\x00" in p and b"dirA\x00" in p for p in sent),
         "no sync message naming dirA in the capture")
answers = payloads(CLI + " && ip.src == 10.77.0.1 && udp.length == 479")
ck.check(any(b"\x0e\x00TESTSRV\x00" in p and b"dirA\x00" in p for p in answers) and
         any(b"\x0f\x00TESTSRV\x00" in p and b"dirZ\x00" in p for p in answers),
         "answers 14 and 15 are not on the wire")
bad = bed.tshark("-Y", "(%s || %s) && _ws.malformed" % (CLI, MAS))
ck.check(bad.strip() == "", "malformed replicator datagrams:\n" + bad)

for root in (bed.ROOT, bed.PEER_ROOT):
    for pid in repl_pids(root):
        os.kill(pid, 15)
ck.check(bed.wait_for(lambda: not repl_pids(bed.ROOT) and not repl_pids(bed.PEER_ROOT), 20),
         "ozk.repl did not stop on SIGTERM")
responder.kill()
responder.wait()
shutil.rmtree(base, ignore_errors=True)
ck.done()
