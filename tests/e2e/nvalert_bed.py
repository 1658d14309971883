# ozk.nvalert in the bed behind ozk.alerter: it registers for ADMIN, ERRORLOG, USER and PRINTING
# on \MAILSLOT\NVALERT, an ADMIN 3000 raise through the alerter becomes one NMVT record of
# descriptor 1 in logs/nvalert.nmvt (length-prefixed, the computer name in code page 037, mode
# 0640 owned by lanman), an ERRORLOG raised by NVALERT itself adds nothing; a second ozk.nvalert
# is refused by the lock; SIGTERM ends it with its mailslot gone.
import os
import pwd
import signal
import struct
import subprocess
import time

import bed

ck = bed.Checks()
MSDIR = os.path.join(bed.ROOT, "mailslot")
LOG = os.path.join(bed.ROOT, "logs", "nvalert.nmvt")


def pids(prog):
    return bed.program_pids(prog)


def start(prog):
    r = subprocess.run([bed.BEDTOOL, "svc", "start", prog], stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    ck.check(r.returncode == 0, "svc start %s: %d" % (prog, r.returncode))


def raise_alert(cls, service, code, strings):
    record = (struct.pack("<I", int(time.time())) + cls.ljust(18, b"\0") +
              service.ljust(18, b"\0") + struct.pack("<HH", code, len(strings)) +
              b"".join(s + b"\0" for s in strings))
    bed.bedtool("mslot", "write", r"\mailslot\ozkalert", (b"r" + record).hex())


def records():
    try:
        data = open(LOG, "rb").read()
    except OSError:
        return []
    out, at = [], 0
    while at + 2 <= len(data):
        n = struct.unpack(">H", data[at:at + 2])[0]
        out.append(data[at + 2:at + 2 + n])
        at += 2 + n
    return out


start("ozk.alerter")
ck.check(bed.wait_for(lambda: bed.scnts(bed.SC_FLAGS) & 0x08, 30), "alerter running")
start("ozk.nvalert")
def refused():
    return any(e[0] == 6299 and e[3] == "NVALERT" for e in bed.events("Application"))


made = bed.wait_for(lambda: os.path.exists(os.path.join(MSDIR, "nvalert")) or refused(), 30)
# The forwarder starts only once the server answers NetServiceGetInfo (API 96) for "SERVER".
ck.check(not refused(), "ozk.nvalert refused to start (event 6299)")
if not ck.check(made and os.path.exists(os.path.join(MSDIR, "nvalert")),
                "the NVALERT mailslot made"):
    for pid in pids("ozk.alerter"):
        os.kill(pid, signal.SIGTERM)
    ck.done()
first = pids("ozk.nvalert")
ck.check(len(first) == 1, "one ozk.nvalert: %r" % first)

# The four registrations reach the alerter before the raise: its mailslot keeps the order.
raise_alert(b"ADMIN", b"E2ETEST", 3000, [b"D:"])
ck.check(bed.wait_for(lambda: len(records()) >= 1, 30), "a record written")
recs = records()
if ck.check(len(recs) == 1, "one record: %d" % len(recs)):
    r = recs[0]
    ck.check(r[:3] == b"\x41\x03\x8d" and struct.unpack(">H", r[8:10])[0] == len(r) - 8,
             "header and major vector length: %s" % r[:12].hex())
    ck.check(bytes.fromhex("0b9200001150020206d99a") in r, "descriptor 1's alert data")
    ck.check("TESTSRV".encode("cp037") in r, "the computer name in code page 037")
st = os.stat(LOG)
ck.check(st.st_mode & 0o7777 == 0o640 and st.st_uid == pwd.getpwnam("lanman").pw_uid,
         "log mode %o owner %d" % (st.st_mode & 0o7777, st.st_uid))

# nvalert's own ERRORLOG alerts make no record; the next ADMIN one does.
raise_alert(b"ERRORLOG", b"NVALERT", 3000, [])
raise_alert(b"ADMIN", b"E2ETEST", 3002, [b"a", b"b", b"c"])
ck.check(bed.wait_for(lambda: len(records()) >= 2, 30), "the second record")
recs = records()
ck.check(len(recs) == 2 and bytes.fromhex("0b92000012510dc7b05eb3") in recs[-1],
         "descriptor 14 after the dropped ERRORLOG: %d" % len(recs))

# A second forwarder: refused by the lock, the first runs on with its mailslot.
start("ozk.nvalert")
ck.check(bed.wait_for(lambda: pids("ozk.nvalert") == first, 30),
         "the second ended: %r" % pids("ozk.nvalert"))
ck.check(os.path.exists(os.path.join(MSDIR, "nvalert")), "the first one's mailslot kept")

for pid in first:
    os.kill(pid, signal.SIGTERM)
ck.check(bed.wait_for(lambda: not pids("ozk.nvalert"), 30), "ozk.nvalert ended")
ck.check(not os.path.exists(os.path.join(MSDIR, "nvalert")), "the NVALERT mailslot deleted")
for pid in pids("ozk.alerter"):
    os.kill(pid, signal.SIGTERM)
ck.check(bed.wait_for(lambda: not pids("ozk.alerter"), 30), "ozk.alerter ended")
ck.done()
