# ozkbed-args: --ini server:srvservices=alerter
# ozk.dmn on the bed's primary: the usage line and the silent refusal of a user that is not
# root; with NETLOGON not in srvservices it runs, makes both mailslots and starts the service
# only on 102 (no started record: the server answers NetServiceGetInfo with 2184 until then,
# install state 3 after): the primary recorded as TESTSRV, the
# shares USERS and NETLOGON, the server-type bit 0x08; 104 and 105 move the netlogon-paused bit, 103 clears the type bit, SIGTERM ends it
# with its mailslots gone.
import os
import signal
import struct
import subprocess

import bed
import rap

ck = bed.Checks()
MSDIR = os.path.join(bed.ROOT, "mailslot")
DMN = os.path.join(bed.ROOT, "service", "ozk.dmn")
SLOTS = [os.path.join(MSDIR, "net", n) for n in ("netlogon", "ntlogon")]


def pids():
    return bed.program_pids("ozk.dmn")


def servertype():
    return bed.scnts(bed.SC_SERVERTYPE)


def flags():
    return bed.scnts(bed.SC_FLAGS) & 0xFF


def primary():
    words = bed.scnts(*[bed.SC_PRIMARYNAME + 4 * i for i in range(4)])
    raw = b"".join(struct.pack("<I", w & 0xFFFFFFFF) for w in words)
    return raw.split(b"\0")[0].decode()


def service_status():
    """NETLOGON's (API status, status word) by NetServiceGetInfo level 1 (word None on an
    error)."""
    c = bed.impacket_conn("DMNSVC01", timeout=30)
    try:
        c.login("tuser", bed.PASSWORD, "TESTDOM")
        r = rap.call(c.getSMBServer(), c.connectTree("IPC$"), 96, "zWrLh", "B16WDW",
                     ["NETLOGON", 1, 0x1000])
        return r.status, r.records[0][1] if r.status == 0 and r.records else None
    finally:
        c.close()


def control(op):
    bed.bedtool("mslot", "write", r"\MAILSLOT\NET\NETLOGON", struct.pack("<H", op).hex())


r = subprocess.run([bed.BEDTOOL, "svc", "start", "ozk.dmn", "-x"], stdin=subprocess.DEVNULL,
                   capture_output=True, text=True, timeout=30)
ck.check(r.returncode == 1 and r.stderr == "Usage: ozk.dmn [-d]\n",
         "-x: %d %r" % (r.returncode, r.stderr))
r = subprocess.run([DMN], stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=30,
                   user=65534)
ck.check(r.returncode == 1 and r.stdout == "" and r.stderr == "",
         "not root: %d %r %r" % (r.returncode, r.stdout, r.stderr))

before = servertype()
r = subprocess.run([bed.BEDTOOL, "svc", "start", "ozk.dmn"], stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
ck.check(r.returncode == 0, "svc start: %d" % r.returncode)
ck.check(bed.wait_for(lambda: all(os.path.exists(s) for s in SLOTS), 30), "both mailslots made")
ck.check(len(pids()) == 1, "one ozk.dmn: %r" % pids())
ck.check(servertype() & 0x08 == 0 and primary() == "", "not started before 102: %#x %r" %
         (servertype(), primary()))

# Not started: no status record (a started record of the frame, sent right after the mailslots
# are made, would show as 19).
seen = [service_status() for _ in range(5)]
ck.check(all(s == (2184, None) for s in seen), "not started before 102: %r" % seen)

control(102)
ck.check(bed.wait_for(lambda: servertype() & 0x08, 60), "type bit 0x08 after 102: %#x" %
         servertype())
ck.check(bed.wait_for(lambda: (service_status()[1] or 0) & 0x03 == 0x03, 30),
         "install state 3 after 102: %r" % (service_status(),))
ck.check(primary() == "TESTSRV", "the primary recorded: %r" % primary())
for name, perm, remark in (("USERS", 127, None), ("NETLOGON", 1, "Logon Scripts Directory")):
    out = bed.bedtool("share", "show", name, check=False).rstrip("\n").split("\t")
    ck.check(len(out) == 4 and int(out[1]) == perm and int(out[3]) == 0xFFFF and
             (remark is None or out[2] == remark), "share %s: %r" % (name, out))

control(104)
ck.check(bed.wait_for(lambda: flags() & 0x02, 30), "netlogon-paused bit after 104")
control(105)
ck.check(bed.wait_for(lambda: not flags() & 0x02, 30), "netlogon-paused bit clear after 105")
control(103)
ck.check(bed.wait_for(lambda: not servertype() & 0x08, 30), "type bit clear after 103: %#x" %
         servertype())
ck.check(len(pids()) == 1, "ozk.dmn runs on after 103")
# Started again: the second start finds its own shares and keeps them.
control(102)
ck.check(bed.wait_for(lambda: servertype() & 0x08, 60), "type bit 0x08 after the second 102")

for pid in pids():
    os.kill(pid, signal.SIGTERM)
ck.check(bed.wait_for(lambda: not pids(), 30), "ozk.dmn ended")
ck.check(not any(os.path.exists(s) for s in SLOTS), "the mailslots deleted")
ck.check(servertype() & 0x08 == 0, "type bit clear after SIGTERM: %#x" % servertype())
ck.check(servertype() & ~0x08 == before & ~0x08, "the other type bits kept")
ck.done()
