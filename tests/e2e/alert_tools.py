# alertraise and logview beside a running server: an ADMIN alert raised by alertraise reaches a
# test mailslot registered with ozk.alerter; a print alert with the print-log mask's information
# bit writes the print event (0x4000000A with its seven strings) into the System log, which
# logview shows; logview -c clears the running server's log through its event-log service
# (empty for impacket's even, no backup file made).
import os
import struct
import subprocess

import bed
from impacket.dcerpc.v5 import even

ck = bed.Checks()
ALERTRAISE, LOGVIEW = os.environ["BED_ALERTRAISE"], os.environ["BED_LOGVIEW"]
MSDIR = os.path.join(bed.ROOT, "mailslot")


def run(*argv):
    r = subprocess.run(list(argv), stdin=subprocess.DEVNULL, capture_output=True, text=True,
                       timeout=60)
    return r.returncode, r.stdout, r.stderr


r = subprocess.run([bed.BEDTOOL, "svc", "start", "ozk.alerter"], stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
ck.check(r.returncode == 0, "svc start: %d" % r.returncode)
ck.check(bed.wait_for(lambda: bed.scnts(bed.SC_FLAGS) & 0x08, 30), "the alerter runs")

reader = subprocess.Popen([bed.BEDTOOL, "mslot", "read", r"\MAILSLOT\TESTRCV", "30000"],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
ck.check(bed.wait_for(lambda: os.path.exists(os.path.join(MSDIR, "testrcv")), 30),
         "the test mailslot made")
bed.bedtool("mslot", "write", r"\mailslot\ozkalert",
            (b"t" + b"ADMIN".ljust(16, b"\0") + rb"\MAILSLOT\TESTRCV".ljust(256, b"\0") +
             struct.pack("<H", 1000)).hex())
rc, out, err = run(ALERTRAISE, "-e", "admin", "-s", "e2etest", "-t", "disk check")
ck.check(rc == 0 and err == "Successfully sent admin alert\n", "admin alert: %d %r" % (rc, err))
out, err = reader.communicate(timeout=60)
rec = bytes.fromhex(out.strip()) if reader.returncode == 0 else b""
ck.check(rec[4:] == (b"ADMIN".ljust(18, b"\0") + b"E2ETEST".ljust(18, b"\0") +
                     struct.pack("<HH", 0xFFFF, 1) + b"disk check\0"),
         "TESTRCV got %r (%r)" % (rec, err))

bed.bedtool("shm", "set", "Scnts", bed.SC_PRINTLOGMASK, 4)
bed.bedtool("shm", "set", "Scnts", bed.SC_NETPOPUP, 0)
rc, out, err = run(ALERTRAISE, "-e", "printing", "-s", "spooler", "-r", "client01", "-u", "bob",
                   "-q", "q1", "-d", "lp1", "-j", "42", "-a", "c", "-m", "1700000000", "-z",
                   "2048", "-t", "printed")
ck.check(rc == 0 and err == "", "print event: %d %r" % (rc, err))
# The bed lists identifiers by their low 16 bits; the description below tells the full one.
prints = [e for e in bed.events("System") if e[0] == 0x000A and e[3] == "Print"]
ck.check(len(prints) == 1 and prints[0][1] == 4 and prints[0][3] == "Print" and
         prints[0][2] == ["42", "", "BOB", "q1", "lp1", "2048", ""], "the print event: %r" % prints)

env = dict(os.environ, TZ="UTC", LC_TIME="C")
r = subprocess.run([LOGVIEW, "system"], capture_output=True, text=True, env=env, timeout=60)
ck.check(r.returncode == 0, "logview system: %d %r" % (r.returncode, r.stderr))
lines = [l for l in r.stdout.splitlines() if l[22:39] == "Print            "]
ck.check(len(lines) == 1 and lines[0][39:66] == "Information         10     ",
         "the print event listed: %r" % r.stdout[-800:])
r = subprocess.run([LOGVIEW, "-d", "system"], capture_output=True, text=True, env=env, timeout=60)
ck.check("DESCRIPTION: Job 42 of BOB in queue q1 was printed on lp1; 2048 bytes." in r.stdout,
         "its description: %r" % r.stdout[-1500:])

# The running server's log is cleared through its event-log service: empty afterwards for even
# too, and no backup file made.
logs = sorted(os.listdir(os.path.join(bed.ROOT, "logs")))
rc, out, err = run(LOGVIEW, "-c", "-y", "system")
ck.check(rc == 0 and out == "Clearing the system logfile....\n" and
         err == "Cleared the system logfile successfully.\n",
         "clearing the running server's log: %d %r %r" % (rc, out, err))
ck.check(not bed.events("System"), "the log emptied: %s" % bed.events("System"))
d = bed.rpc("eventlog", even.MSRPC_UUID_EVEN, admin=True, name="IMPELF80")
h = even.hElfrOpenELW(d, "System", "")["LogHandle"]
n = even.hElfrNumberOfRecords(d, h)["NumberOfRecords"]
even.hElfrCloseEL(d, h)
d.disconnect()
ck.check(n == 0, "even counts %d records after the clear" % n)
ck.check(sorted(os.listdir(os.path.join(bed.ROOT, "logs"))) == logs,
         "files under logs/ changed: %s" % sorted(os.listdir(os.path.join(bed.ROOT, "logs"))))
ck.done()
