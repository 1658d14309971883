# A controller lookup that waits for answers does not hold up the server's process: DCASK asks
# NetGetDCName (119) for OTHERDOM, a domain whose controllers nobody answers for (three rounds of
# datagrams, a second each), while LISTER's directory listings on the same process (two sessions
# to a process) are answered at once. DCASK's lookup ends with 2453 (no controller found).
import threading
import time

import bed
import rap

ck = bed.Checks()
bed.restart(reg={(bed.PROC_PARAMS, "MinVCPerProc"): 2, (bed.PROC_PARAMS, "MaxVCPerProc"): 2})
with open(bed.path("shares", "disk", "seen.txt"), "w") as f:
    f.write("x")

lister = bed.impacket_conn("LISTER", timeout=10)
lister.login("tuser", bed.PASSWORD, "TESTDOM")
asker = bed.impacket_conn("DCASK", timeout=30)
asker.login("tuser", bed.PASSWORD, "TESTDOM")
srv, tid = asker.getSMBServer(), asker.connectTree("IPC$")
same = bed.serving_pids("DCASK") == bed.serving_pids("LISTER")
ck.check(same and bed.serving_pids("LISTER"),
         "one process: DCASK %s, LISTER %s" % (bed.serving_pids("DCASK"),
                                               bed.serving_pids("LISTER")))


def listing():
    """Seconds LISTER's listing of DISK takes, and whether it saw the file."""
    t0 = time.monotonic()
    names = [f.get_longname() for f in lister.listPath("DISK", "*")]
    return time.monotonic() - t0, "seen.txt" in names


ck.check(listing()[1], "LISTER lists DISK")
answer = {}


def ask():
    t0 = time.monotonic()
    try:
        answer["reply"] = rap.call(srv, tid, 119, "zrL", "B18", ["OTHERDOM", 100])
    except Exception as x:
        answer["error"] = x
    answer["took"] = time.monotonic() - t0


t = threading.Thread(target=ask)
t.start()
time.sleep(0.5)  # the lookup now waits for answers
ck.check(t.is_alive(), "DCASK's lookup ended before its rounds: %s" % answer)
times = []
while t.is_alive() and len(times) < 5:
    try:
        took, seen = listing()
    except Exception as x:  # the process is held up: the connection timed out
        ck.check(False, "LISTER's listing while the lookup waits: %s" % x)
        break
    ck.check(seen, "LISTER's listing while the lookup waits")
    times.append(took)
t.join(60)
print("listings took", times, "lookup took", answer.get("took"))
ck.check(times and min(times) < 0.1, "LISTER's listings while the lookup waits took %s s" % times)
r = answer.get("reply")
ck.check(r is not None and r.status == 2453 and answer["took"] >= 2.5,
         "DCASK's lookup of OTHERDOM: %r" % ((answer if r is None else (r.status, answer["took"])),))
asker.logoff()
lister.logoff()
ck.done()
