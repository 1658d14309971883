# ozkbed-args: --lp
# Print windows applied by the schedule rather than by the server that set them: a window written
# straight into the share database is applied by ozk.ctrl's tick, through _mcp_PRQSCHED to a
# serving process (the tick here is asked for by a LAN Manager announcement request), and by the
# one-pass process `ozk.srv -p` the schedule starts when no server process runs (run here as it
# is started); each holds the queue's job (request held, share flag 0x0800) or
# releases it, and the pass exits 0 leaving no request of its own.
import os
import socket
import struct
import subprocess
import time

import bed

ck = bed.Checks()
WINDOW = 0x0800
RS_HELD = 0x0001

bed.bedtool("shm", "set", "Scnts", bed.SC_PRINTLOGMASK, 7)
bed.bedtool("lp", "printer", "P1", "Q1")
bed.bedtool("share", "add", "Q1", "Q1", 0xFFFF, 1)
# Every run of ozk.ctrl's timer schedules the print queues.
bed.bedtool("shm", "set", "Scnts", bed.SC_CHECKPRINTQUEUESINMINUTES, 0)


def perm():
    return int(bed.bedtool("share", "perm", "Q1").strip(), 16)


def requests():
    return [line.split() for line in bed.bedtool("lp", "requests").splitlines() if line.strip()]


def held():
    r = requests()
    return len(r) == 1 and int(r[0][3], 16) & RS_HELD != 0 and perm() & WINDOW != 0


def released():
    r = requests()
    return len(r) == 1 and int(r[0][3], 16) & RS_HELD == 0 and perm() & WINDOW == 0


def closed_window():
    # Start and end both ahead of the current minute (TZ=UTC in the bed): closed now.
    now = time.gmtime()
    minute = now.tm_hour * 60 + now.tm_min
    return (minute + 5) % 1440, (minute + 10) % 1440


def nb_name(name, suffix):
    raw = name.upper().ljust(15)[:15].encode() + bytes([suffix])
    return bytes([32]) + b"".join(bytes([0x41 + (c >> 4), 0x41 + (c & 15)]) for c in raw) + b"\0"


def announcement_request():
    """A LAN Manager announcement request on \\MAILSLOT\\LANMAN to TESTSRV: ozk.ctrl's timer
    runs at once, and with it the print schedule."""
    slot = b"\\MAILSLOT\\LANMAN\0"
    data = struct.pack("<H", 2) + b"SCHEDREQ\0"
    words = 17
    hdr = b"\xffSMB" + bytes([0x25]) + bytes(27)
    bcc_off = 32 + 1 + words * 2 + 2
    dsoff = bcc_off + len(slot)
    w = struct.pack("<HHHHBBHIHHHHHBBHHH", 0, len(data), 0, 0, 0, 0, 0, 0, 0, 0, dsoff, len(data),
                    dsoff, 3, 0, 1, 1, 2)
    smb = hdr + bytes([words]) + w + struct.pack("<H", len(slot) + len(data)) + slot + data
    body = nb_name("SCHEDREQ", 0) + nb_name("TESTSRV", 0) + smb
    dgm = struct.pack(">BBH4sHHH", 0x10, 0x02, os.getpid() & 0xFFFF, socket.inet_aton("127.0.0.1"),
                      138, len(body), 0) + body
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.sendto(dgm, ("127.0.0.1", 138))
    s.close()


# A job waits on the disabled printer, not held.
bed.bedtool("lp", "disable", "P1")
src = bed.path("sched.src")
with open(src, "wb") as f:
    f.write(b"scheduled\n" * 50)
rc, out = bed.smbclient(["-c", "print %s" % src], share="Q1")
ck.check(bed.served(rc, out), "print: %d %r" % (rc, out))
ck.check(bed.wait_for(released, 10), "the job is not waiting: %s %#x" % (requests(), perm()))

# 1. _mcp_PRQSCHED to the serving process of a session that stays: the window closes...
c = bed.impacket_conn("SCHED01")
c.login("tuser", bed.PASSWORD, "TESTDOM")
c.connectTree("IPC$")
start, until = closed_window()
bed.bedtool("share", "window", "Q1", start, until)
ck.check(bed.wait_for(lambda: announcement_request() or held(), 20),
         "the schedule did not hold the job: %s %#x" % (requests(), perm()))
# ... and opens again.
bed.bedtool("share", "window", "Q1", 0, 1439)
ck.check(bed.wait_for(lambda: announcement_request() or released(), 20),
         "the schedule did not release the job: %s %#x" % (requests(), perm()))
c.close()

# 2. The one-pass process as the schedule starts it when no server process runs: it holds the
# job, then, with the window open again, releases it; each time it exits 0, and a pass with
# nothing to apply changes nothing. It leaves no request of its own.
def one_pass():
    p = subprocess.run([os.path.join(bed.ROOT, "bin", "ozk.srv"), "-p"], capture_output=True,
                       text=True, timeout=60)
    return p.returncode, p.stdout + p.stderr


start, until = closed_window()
bed.bedtool("share", "window", "Q1", start, until)
for step, want in (("hold", held), ("again", held)):
    rc, out = one_pass()
    ck.check(rc == 0, "ozk.srv -p (%s): %d %r" % (step, rc, out))
    ck.check(want(), "ozk.srv -p (%s): %s %#x" % (step, requests(), perm()))
bed.bedtool("share", "window", "Q1", 0, 1439)
rc, out = one_pass()
ck.check(rc == 0, "ozk.srv -p (release): %d %r" % (rc, out))
ck.check(released(), "ozk.srv -p did not release the job: %s %#x" % (requests(), perm()))
bed.bedtool("lp", "enable", "P1")
ck.check(bed.wait_for(lambda: requests() == [], 20), "requests left: %s" % requests())
ck.done()
