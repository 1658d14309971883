# ozkbed-args: --peer-role member
# A pass-through logon that waits for its controller does not hold up the member server's
# process: PEERSRV (a member of TESTDOM, four sessions to a process) serves LISTER, logged on as
# its own Administrator, while TESTSRV's server processes are stopped (SIGSTOP) and CLIENT01's
# logon as TESTDOM\tuser waits for TESTSRV's answer in the same process. LISTER's directory
# listings are answered at once, and so is LOCAL02's logon as PEERSRV's Administrator in that
# process (it needs no controller). CLIENT02's pass-through logon there waits its turn behind
# CLIENT01's; once TESTSRV runs again both logons complete.
import os
import re
import signal
import subprocess
import time

import bed
from impacket.smb import SMB_DIALECT
from impacket.smbconnection import SMBConnection

ck = bed.Checks()
NLTOOL = bed.NLTOOL
ENV = dict(os.environ, OZK_ROOT=bed.PEER_ROOT)
PEER_ADMIN = "Adm1n-Peer"


def peer(argv, stdin=""):
    return bed.peer_run(argv, stdin=stdin, env=ENV)


def logon_cmd(calling):
    return ["smbclient", "-s", bed.conf(), "-p", "139", "-I", "10.77.0.2", "-n", calling,
            "-W", "TESTDOM", "-U", "tuser%" + bed.PASSWORD, "//PEERSRV/IPC$", "-c", "exit"]


def serving(name):
    """The pids of PEERSRV's processes serving a calling name."""
    out = []
    for line in bed.peer_bedtool("shm", "Clientname").splitlines():
        n, pid = line.rsplit(" ", 1)
        if n.strip() == name:
            out.append(int(pid))
    return out


admin = bed.client_admin_password()
out = bed.rpccli(["logon Administrator %s TESTDOM" % admin, "lsa.open \\\\TESTSRV",
                  "lsa.lookupnames tuser"])
look = out[2] if len(out) == 3 else {}
tuser_sid = "%s-%s" % (look.get("dsid0"), look.get("rid0"))
ck.check(tuser_sid.startswith("S-1-5-21-"), "tuser on TESTSRV: %s" % out)
bed.peer_join(PEER_ADMIN)
rc, o, e = peer([NLTOOL, "map", tuser_sid, "tuser"])
ck.check(rc == 0, "nltool map: %d %r %r" % (rc, o, e))
bed.peer_restart(reg={(bed.PROC_PARAMS, "MinVCPerProc"): 4,
                      (bed.PROC_PARAMS, "MaxVCPerProc"): 4})
rc, o, e = peer([NLTOOL, "setup", "TESTSRV"])
ck.check(rc == 0 and dict(re.findall(r"(\w+)=(\S+)", o)).get("state") == "2",
         "nltool setup TESTSRV: %d %r %r" % (rc, o, e))
with open(os.path.join(bed.T, "peer", "shares", "disk", "seen.txt"), "w") as f:
    f.write("x")

lister = SMBConnection("PEERSRV", "10.77.0.2", myName="LISTER", sess_port=139, timeout=10,
                       preferredDialect=SMB_DIALECT)
lister.login("Administrator", PEER_ADMIN, "PEERSRV")


def listing():
    """Seconds LISTER's listing of DISK takes, and whether it saw the file."""
    t0 = time.monotonic()
    names = [f.get_longname() for f in lister.listPath("DISK", "*")]
    return time.monotonic() - t0, "seen.txt" in names


ck.check(listing()[1], "LISTER lists DISK")
r = subprocess.run(logon_cmd("CLIENT00"), capture_output=True, text=True, timeout=60)
ck.check(r.returncode == 0, "TESTDOM\\tuser at PEERSRV: %d %r" % (r.returncode, r.stdout))

stopped = bed.program_pids("ozk.srv") + bed.program_pids("ozk.ctrl")
ck.check(stopped, "TESTSRV's server processes")
for p in stopped:
    os.kill(p, signal.SIGSTOP)
waiting = second = None
try:
    waiting = subprocess.Popen(logon_cmd("CLIENT01"), stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, text=True)
    ck.check(bed.wait_for(lambda: serving("CLIENT01"), 10), "CLIENT01 reached PEERSRV")
    time.sleep(1.5)  # its pass-through now waits for TESTSRV
    ck.check(waiting.poll() is None, "CLIENT01's logon ended before TESTSRV answered")
    same = serving("CLIENT01") == serving("LISTER")
    ck.check(same, "one process: CLIENT01 %s, LISTER %s" % (serving("CLIENT01"),
                                                            serving("LISTER")))
    times = []
    for _ in range(3):
        try:
            took, seen = listing()
        except Exception as x:  # the process is held up: the connection timed out
            took, seen = 99.0, False
            ck.check(False, "LISTER's listing while the logon waits: %s" % x)
            break
        ck.check(seen, "LISTER's listing while the logon waits")
        times.append(took)
    print("listings took", times)
    ck.check(times and min(times) < 0.1,
             "LISTER's listings while the logon waits took %s s" % times)
    t0 = time.monotonic()
    try:
        local = SMBConnection("PEERSRV", "10.77.0.2", myName="LOCAL02", sess_port=139,
                              timeout=10, preferredDialect=SMB_DIALECT)
        local.login("Administrator", PEER_ADMIN, "PEERSRV")
        took = time.monotonic() - t0
        print("LOCAL02's logon took", took)
        ck.check(serving("LOCAL02") == serving("LISTER"),
                 "one process: LOCAL02 %s, LISTER %s" % (serving("LOCAL02"), serving("LISTER")))
        ck.check(took < 1.0, "LOCAL02's logon while the pass-through waits took %.2f s" % took)
        local.logoff()
        local.close()
    except Exception as x:  # the logon waited behind the pass-through: the connection timed out
        ck.check(False, "LOCAL02's logon while the pass-through waits: %s" % x)
    second = subprocess.Popen(logon_cmd("CLIENT02"), stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True)
    ck.check(bed.wait_for(lambda: serving("CLIENT02"), 10), "CLIENT02 reached PEERSRV")
    time.sleep(1)
    ck.check(serving("CLIENT02") == serving("LISTER"),
             "one process: CLIENT02 %s, LISTER %s" % (serving("CLIENT02"), serving("LISTER")))
    ck.check(waiting.poll() is None and second.poll() is None,
             "a logon ended before TESTSRV answered: %s %s" % (waiting.poll(), second.poll()))
    took, seen = listing()
    ck.check(seen and took < 0.1, "LISTER's listing while two logons wait took %.3f s" % took)
finally:
    for p in stopped:
        os.kill(p, signal.SIGCONT)
for name, p in (("CLIENT01", waiting), ("CLIENT02", second)):
    if p:
        o, _ = p.communicate(timeout=60)
        ck.check(p.returncode == 0,
                 "%s's logon once TESTSRV runs again: %d %r" % (name, p.returncode, o))
lister.logoff()
ck.done()
