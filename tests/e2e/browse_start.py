# ozk.browser's start and stop on the bed host alone. Run by a user other than root it writes
# 6016 and 6321 and exits 1. As root it holds TESTDOM<1e> and its datagram name "BEDHOST#BROW"
# (the node name cut to 9 and upper-cased), reports start pending (1, code 0x12801) and, with
# nobody else, becomes master and reports running (19); a second
# browser started then leaves at once and silently, the first keeping its bit and mailslot.
# SIGTERM takes TESTDOM<1e>, TESTDOM<1d> and __MSBROWSE__<01> back and clears the bit.
# "MaintainServerList" "No" ends the browser at its first role attempt with 2550 and the
# Service Control Manager's event; "Auto" lets it become master like "Yes".
import os
import signal
import subprocess

import bed
import rap

ck = bed.Checks()
PARAMS = r"SYSTEM\CurrentControlSet\Services\Browser\Parameters"
PROG = os.path.join(bed.ROOT, "service", "ozk.browser")
MSDIR = os.path.join(bed.ROOT, "mailslot")


def pids():
    return bed.program_pids("ozk.browser")


def flags():
    return bed.scnts(bed.SC_FLAGS) & 0xFF


def start():
    # The daemon keeps the descriptors it was given: no pipes, or the run would wait for its end.
    return subprocess.run([bed.BEDTOOL, "svc", "start", "ozk.browser"], stdin=subprocess.DEVNULL,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode


def names():
    return subprocess.run(["nbtscan", "-v", "-s", ":", "127.0.0.1"], capture_output=True,
                          text=True, timeout=30).stdout


def holds(name, suffix):
    for line in names().splitlines():
        f = line.split(":")
        if len(f) >= 3 and name in f[1] and f[2][:2].lower() == "%02x" % suffix:
            return True
    return False


def stop():
    for pid in pids():
        os.kill(pid, signal.SIGTERM)
    return bed.wait_for(lambda: not pids(), 30)


def service_status():
    """BROWSER's (status, code) in ozk.ctrl's service table (NetServiceGetInfo level 1)."""
    c = bed.impacket_conn("BRSVC01", timeout=30)
    try:
        c.login("tuser", bed.PASSWORD, "TESTDOM")
        r = rap.call(c.getSMBServer(), c.connectTree("IPC$"), 96, "zWrLh", "B16WDW",
                     ["BROWSER", 1, 0x1000])
        return (r.records[0][1], r.records[0][2]) if r.status == 0 and r.records else None
    finally:
        c.close()


def browser_events():
    return [e for e in bed.events() if e[3] in ("BROWSER", "Service Control Manager")]


# Not root: 6016, then 6321 naming the service, exit 1. The user is in the group of the event
# log files (root), so that the events can be written at all.
logs = os.stat(os.path.join(bed.ROOT, "logs", "sysevent.evt"))
before = len(browser_events())
r = subprocess.run(["setpriv", "--reuid=lanman", "--regid=%d" % logs.st_gid, "--clear-groups",
                    PROG],
                   stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60,
                   env=dict(os.environ, OZK_ROOT=bed.ROOT))
ck.check(r.returncode == 1, "not root: exit %d %r" % (r.returncode, r.stderr))
ev = [(e[0] & 0xFFFF, e[2]) for e in browser_events()[before:]]
ck.check(ev[:2] == [(6016, []), (6321, ["BROWSER"])], "not root: events %r" % ev)
ck.check(not pids(), "nothing left running")

# Master alone; its names. Start pending with code 0x12801 until it takes the role (the first
# five AnnouncementRequests alone take ten seconds), then running.
ck.check(start() == 0, "svc start")
st = []
ck.check(bed.wait_for(lambda: st.append(service_status()) or st[-1] == (1, 0x12801), 10),
         "start pending: %r" % st[-1:])
ck.check(bed.wait_for(lambda: flags() & 0x04, 60), "running bit: %#x" % flags())
ck.check(bed.wait_for(lambda: st.append(service_status()) or st[-1] and st[-1][0] == 19, 20),
         "running: %r" % st[-1:])
ck.check(holds("TESTDOM", 0x1E) and holds("TESTDOM", 0x1D) and holds("__MSBROWSE__", 0x01),
         "TESTDOM<1e>, <1d> and __MSBROWSE__<01>: %s" % names())
ck.check(holds("BEDHOST#BROW", 0x00), "the datagram name BEDHOST#BROW: %s" % names())
first = pids()
ck.check(len(first) == 1, "one browser: %r" % first)

# A second browser while the bit is set leaves silently; the first keeps everything.
before = len(browser_events())
ck.check(start() == 0, "second svc start")
ck.check(bed.wait_for(lambda: pids() == first, 30), "the second one left: %r" % pids())
ck.check(len(browser_events()) == before, "silently: %r" % browser_events()[before:])
ck.check(flags() & 0x04 and os.path.exists(os.path.join(MSDIR, "browse")),
         "the first keeps its bit and mailslot: %#x" % flags())

# SIGTERM: the names and the bit go.
ck.check(stop(), "ended on SIGTERM")
ck.check(flags() & 0x04 == 0, "bit clear: %#x" % flags())
ck.check(not holds("TESTDOM", 0x1E) and not holds("TESTDOM", 0x1D) and
         not holds("__MSBROWSE__", 0x01), "names taken back: %s" % names())
ck.check(not os.path.exists(os.path.join(MSDIR, "browse")), "the mailslot deleted")

# MaintainServerList No: 2550 and the Service Control Manager's event at the first role attempt.
bed.reg_set(PARAMS, "MaintainServerList", "No")
before = len(bed.events())
ck.check(start() == 0, "svc start with No")
ended = bed.wait_for(lambda: not pids(), 60)
ck.check(ended, "the browser ends with MaintainServerList No")
ev = bed.events()[before:]
scm = [e for e in ev if e[3] == "Service Control Manager"]
ck.check(any(e[0] & 0xFFFF == 7024 and e[2][:2] == ["Computer Browser", "2550"] for e in scm),
         "the Service Control Manager's event: %r" % ev)
ck.check(any(e[0] & 0xFFFF == 2550 for e in ev), "2550 logged: %r" % ev)
ck.check(flags() & 0x04 == 0, "never running: %#x" % flags())

# Auto works like Yes.
bed.reg_set(PARAMS, "MaintainServerList", "Auto")
ck.check(start() == 0, "svc start with Auto")
ck.check(bed.wait_for(lambda: flags() & 0x04, 60), "master with Auto: %#x" % flags())
ck.check(stop(), "ended")
ck.done()
