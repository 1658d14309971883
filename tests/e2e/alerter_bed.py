# ozk.alerter in the bed: `bedtool svc start` runs it; a "t" registration written to its
# mailslot for \MAILSLOT\TESTRCV, then an ADMIN raise in NetAlertRaise's layout, reaches that
# mailslot whole; SIGTERM ends it with its mailslot gone and the alerts bit (0x08) clear.
import os
import signal
import struct
import subprocess
import time

import bed

ck = bed.Checks()
MSDIR = os.path.join(bed.ROOT, "mailslot")


def alerter_pids():
    return bed.program_pids("ozk.alerter")


def flags():
    return bed.scnts(bed.SC_FLAGS) & 0xFF


def write(data):
    bed.bedtool("mslot", "write", r"\mailslot\ozkalert", data.hex())


# The daemon keeps the descriptors it was given: no pipes, or the run would wait for its end.
r = subprocess.run([bed.BEDTOOL, "svc", "start", "ozk.alerter"], stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
ck.check(r.returncode == 0, "svc start: %d" % r.returncode)
ck.check(bed.wait_for(lambda: flags() & 0x08, 30), "alerts bit set: %#x" % flags())
pids = alerter_pids()
ck.check(len(pids) == 1, "one ozk.alerter: %r" % pids)

reader = subprocess.Popen([bed.BEDTOOL, "mslot", "read", r"\MAILSLOT\TESTRCV", "30000"],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
ck.check(bed.wait_for(lambda: os.path.exists(os.path.join(MSDIR, "testrcv")), 30),
         "the test mailslot made")
write(b"t" + b"ADMIN".ljust(16, b"\0") + rb"\MAILSLOT\TESTRCV".ljust(256, b"\0") +
      struct.pack("<H", 1000))
record = (struct.pack("<I", int(time.time())) + b"ADMIN".ljust(18, b"\0") +
          b"E2ETEST".ljust(18, b"\0") + struct.pack("<HH", 3000, 1) + b"Disk full\0")
write(b"r" + record)
out, err = reader.communicate(timeout=60)
ck.check(reader.returncode == 0 and bytes.fromhex(out.strip()) == record,
         "TESTRCV got %r (%r)" % (out, err))

for pid in pids:
    os.kill(pid, signal.SIGTERM)
ck.check(bed.wait_for(lambda: not alerter_pids(), 30), "ozk.alerter ended")
ck.check(flags() & 0x08 == 0, "alerts bit clear: %#x" % flags())
ck.check(not os.path.exists(os.path.join(MSDIR, "ozkalert")), "the alert mailslot deleted")
ck.done()
