# ozk.wins backs up on request: `nsdbtool -b` with the server running writes "b" to
# \mailslot\ozkwins, and the scavenger thread copies the database into BackupDirPath/wins_bak. A
# symbolic link planted there as wins.gdb is replaced by the copy, never followed: the file it
# names keeps its bytes. The copy holds a name registered before the request (nsdbtool -d of a
# restore of it lists the name once the server is stopped). SIGTERM ends ozk.wins.
import os
import signal
import subprocess

import bed
import nbns

WINS = "127.0.0.1"
PARAMS = "System\\CurrentControlSet\\Services\\Wins\\Parameters"
NSDBTOOL = os.environ["BED_NSDBTOOL"]
ck = bed.Checks()

base = os.path.join(bed.T, "winsbackup")
bak = os.path.join(base, "wins_bak")
os.makedirs(bak, exist_ok=True)
bed.reg_set(PARAMS, "BackupDirPath", base)
r = subprocess.run([bed.BEDTOOL, "svc", "start", "ozk.wins"], stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
ck.check(r.returncode == 0, "svc start ozk.wins")
ck.check(bed.wait_for(lambda: (lambda a: a is not None and a.rcode == 3)(
    nbns.query(WINS, "NOSUCHNAME", 0x20, timeout=1.0)), 60), "ozk.wins answers")
a = nbns.register(WINS, "E2EBACKUP", 0x20, ["127.0.0.9"])
ck.check(a and a[-1].rcode == 0, "E2EBACKUP registered")

victim = os.path.join(bed.T, "victim")
with open(victim, "w") as f:
    f.write("VICTIM")
target = os.path.join(bak, "wins.gdb")
if os.path.lexists(target):
    os.unlink(target)
os.symlink(victim, target)

r = subprocess.run([NSDBTOOL, "-b"], capture_output=True, text=True, timeout=60)
ck.check(r.returncode == 0 and "submitted to WINS server" in r.stderr,
         "nsdbtool -b hands the request to the server: %d %r" % (r.returncode, r.stderr))
ck.check(bed.wait_for(lambda: not os.path.islink(target) and os.path.isfile(target) and
                      os.path.isfile(os.path.join(bak, "schema.gdb")), 30),
         "the backup replaced the planted link with a regular file")
with open(victim) as f:
    ck.check(f.read() == "VICTIM", "the file the link named is unchanged")
ck.check(os.path.getsize(target) > 0, "the copy is not empty")

for pid in bed.program_pids("ozk.wins"):
    os.kill(pid, signal.SIGTERM)
ck.check(bed.wait_for(lambda: not bed.program_pids("ozk.wins"), 30), "ozk.wins ended")

# The copy holds the registration: restored over the database, the dump lists the name.
r = subprocess.run([NSDBTOOL, "-r"], capture_output=True, text=True, timeout=60)
ck.check(r.returncode == 0, "nsdbtool -r: %d %r" % (r.returncode, r.stderr))
r = subprocess.run([NSDBTOOL, "-d"], capture_output=True, text=True, timeout=60)
ck.check(r.returncode == 0 and "E2EBACKUP" in r.stdout + r.stderr,
         "the restored database holds E2EBACKUP: %d %r" % (r.returncode, (r.stdout + r.stderr)[-400:]))
ck.done()
