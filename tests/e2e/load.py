# Load and faults: maxclients 100 under 150 parallel logons, logon cycles that leave ozk.ctrl's
# descriptors and memory flat, and a killed server process that leaves the others serving.
import os
import signal
import threading

import bed
from impacket.smbconnection import SessionError

ck = bed.Checks()


def ctrl_pid():
    for d in os.listdir("/proc"):
        if d.isdigit():
            try:
                with open("/proc/%s/comm" % d) as f:
                    if f.read().strip() == "ozk.ctrl":
                        return int(d)
            except OSError:
                pass
    return 0


def fds_rss(pid):
    n = len(os.listdir("/proc/%d/fd" % pid))
    with open("/proc/%d/status" % pid) as f:
        rss = [int(l.split()[1]) for l in f if l.startswith("VmRSS:")][0]
    return n, rss


# 150 at once against maxclients 100 (the bed's default).
N = 150
results = [None] * N
conns = [None] * N
gate = threading.Barrier(N + 1, timeout=120)


def one(i):
    try:
        c = bed.impacket_conn("LOAD%03d" % i, timeout=30)
        c.login("tuser", bed.PASSWORD, "TESTDOM")
        conns[i] = c
        results[i] = 0
    except Exception as e:
        try:
            results[i] = bed.status_of(e)
        except Exception:
            results[i] = repr(e)
    gate.wait()


threads = [threading.Thread(target=one, args=(i,)) for i in range(N)]
for t in threads:
    t.start()
gate.wait()
for t in threads:
    t.join()
ok = results.count(0)
refused = results.count(0xC00000D0)
ck.check(ok == 100 and refused == 50,
         "%d logged on, %d refused; others: %s" % (ok, refused,
                                                   [r for r in results if r not in (0, 0xC00000D0)]))
for c in conns:
    if c:
        c.close()
ck.check(bed.wait_for(lambda: bed.scnts(bed.SC_TOTALVCS, bed.SC_CLIENTS) == [0, 0], 30),
         "VCs/clients after the load: %s" % bed.scnts(bed.SC_TOTALVCS, bed.SC_CLIENTS))
ck.check(bed.wait_for(lambda: len(bed.pids()) == 1, 30), "server processes left: %s" % bed.pids())

# Logon cycles: ozk.ctrl keeps no descriptor and grows no memory per client.
cp = ctrl_pid()


def cycles(n):
    for i in range(n):
        c = bed.impacket_conn("CYCLE")
        c.login("tuser", bed.PASSWORD, "TESTDOM")
        c.logoff()
        c.close()


cycles(50)
bed.wait_for(lambda: bed.scnts(bed.SC_CLIENTS) == 0, 10)
fd0, rss0 = fds_rss(cp)
cycles(500)
bed.wait_for(lambda: bed.scnts(bed.SC_CLIENTS) == 0, 10)
# The last client's descriptors may be closed a moment after its count is: a leak never is.
bed.wait_for(lambda: fds_rss(cp)[0] <= fd0, 5)
fd1, rss1 = fds_rss(cp)
ck.check(fd1 <= fd0, "ozk.ctrl descriptors %d -> %d over 500 logons" % (fd0, fd1))
# A sanitizer's quarantine keeps freed memory resident: RSS says nothing there.
with open("/proc/%d/maps" % cp) as f:
    sanitized = "libasan" in f.read()
ck.check(sanitized or rss1 - rss0 < 1024, "ozk.ctrl RSS %d -> %d kB over 500 logons" % (rss0, rss1))

# kill -9 of one client's server process: the other's keeps serving, the first logs on again.
bed.restart(reg={(bed.PROC_PARAMS, "MinVCPerProc"): 1, (bed.PROC_PARAMS, "MaxVCPerProc"): 1})
a = bed.impacket_conn("KILLA")
a.login("tuser", bed.PASSWORD, "TESTDOM")
b = bed.impacket_conn("KILLB")
b.login("tuser", bed.PASSWORD, "TESTDOM")
pa, pb = bed.serving_pid("KILLA"), bed.serving_pid("KILLB")
ck.check(pa and pb and pa != pb, "KILLA and KILLB not in two processes: %d %d" % (pa, pb))
if pa and pa != pb:
    os.kill(pa, signal.SIGKILL)
    ck.check(bed.wait_for(lambda: pa not in bed.pids(), 5), "the killed process stays")
    try:
        b.connectTree("IPC$")
        code = 0
    except SessionError as e:
        code = e.getErrorCode()
    except Exception as e:
        code = repr(e)
    ck.check(isinstance(code, int), "KILLB after the kill: %s" % code)
    a2 = bed.impacket_conn("KILLA")
    a2.login("tuser", bed.PASSWORD, "TESTDOM")
    a2.logoff()
    a2.close()
a.close()
b.close()
ck.done()
