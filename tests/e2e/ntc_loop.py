# 10,000 NT CREATE ANDX + CLOSE round trips on one impacket session: the serving ozk.srv's
# resident size and open descriptors stay flat. The first round makes the file (owned by the
# client's user, so that GENERIC_ALL is granted on it); the others overwrite it.
import os

import bed

ck = bed.Checks()


def sanitized():
    for p in bed.pids():
        with open("/proc/%d/maps" % p) as f:
            if "libasan" in f.read():
                return True
    return False


# A sanitizer build keeps freed memory in quarantine, which the resident size would show as
# growth: the servers are restarted without one.
if sanitized() and "quarantine_size_mb=0" not in os.environ.get("ASAN_OPTIONS", ""):
    opts = os.environ.get("ASAN_OPTIONS", "")
    os.environ["ASAN_OPTIONS"] = (opts + ":" if opts else "") + \
        "quarantine_size_mb=0:thread_local_quarantine_size_kb=0"
    bed.restart()

c = bed.impacket_conn("IMPNTC03")
c.login("tuser", bed.PASSWORD, "TESTDOM")
tid = c.connectTree("disk")
pid = bed.serving_pid("IMPNTC03")
if not pid:
    print("no serving ozk.srv found")
    raise SystemExit(1)


def rss_kb():
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def fds():
    """The serving process's descriptors: number -> what it refers to."""
    out = {}
    for n in os.listdir("/proc/%d/fd" % pid):
        try:
            out[n] = os.readlink("/proc/%d/fd/%s" % (pid, n))
        except OSError:
            pass
    return out


def nfds():
    return len(fds())


def rounds(n):
    for _ in range(n):
        fid = c.createFile(tid, "loop.txt")
        c.closeFile(tid, fid)


rounds(1000)
rss0, before = rss_kb(), fds()
fds0 = len(before)
rounds(9000)
# CLOSE replies before the file's descriptor is closed, so the last round's may still be open
# for a moment: the count must come back within a few seconds; a leak never would.
bed.wait_for(lambda: nfds() <= fds0, 5)
rss1, after = rss_kb(), fds()
fds1 = len(after)
print("RSS %d -> %d kB, descriptors %d -> %d" % (rss0, rss1, fds0, fds1))
ck.check(fds1 <= fds0, "descriptors grew from %d to %d: %s" %
         (fds0, fds1, sorted(set(after.values()) - set(before.values()))))
ck.check(rss1 - rss0 < 2048, "RSS grew by %d kB" % (rss1 - rss0))
c.close()
ck.done()
