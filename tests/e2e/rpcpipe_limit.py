# ozkbed-args: --reg SYSTEM\\CurrentControlSet\\Services\\QuorvaneServer\\ProcessParameters:MinVCPerProc=dword:32 --reg SYSTEM\\CurrentControlSet\\Services\\QuorvaneServer\\ProcessParameters:MaxVCPerProc=dword:32
# Maximum calls + 1 with the echo add-on (maximum calls 8, every session in one server process):
# nine opens of \PIPE\ozkecho succeed and work, the tenth is refused and the System log gets
# event 6505 with the pipe name. A client killed while the call worker sends it a large reply
# frees its slot: an open succeeds again, and the one after it is refused.
import os
import signal
import struct
import subprocess
import sys

import bed
from impacket.dcerpc.v5 import transport
from impacket.uuid import uuidtup_to_bin

ck = bed.Checks()
ECHO_IF = uuidtup_to_bin(("6f7a6b45-6368-6f01-8001-000000000045", "1.0"))


def connect(name):
    c = bed.impacket_conn(name, timeout=30)
    c.login("tuser", bed.PASSWORD, "TESTDOM")
    return c


def bound(c):
    t = transport.SMBTransport("127.0.0.1", 139, r"\ozkecho", smb_connection=c)
    d = t.get_dce_rpc()
    d.connect()
    d.bind(ECHO_IF)
    return t, d


def echo_stub(data):
    return struct.pack("<LL", len(data), len(data)) + data + b"\0" * (-len(data) % 4)


def echo(d, data):
    d.call(0, echo_stub(data))
    r = d.recv()
    return r[4:4 + len(data)] if len(r) >= 8 + len(data) else None


def try_open(c):
    """The FID of a new open of the pipe, or the status that refused it."""
    tid = c.connectTree("IPC$")
    try:
        return c.openFile(tid, r"\ozkecho"), tid
    except Exception as e:
        return bed.status_of(e), None


def count_6505():
    return sum(1 for e in bed.events("System")
               if e[0] == 6505 and any("ozkecho" in s.lower() for s in e[2]))


# A broker server of the same name: a refused open of the served pipe must not reach it.
shadow = bed.Nmpsrv("\\PIPE\\ozkecho", "-p", "0x85FF", "-n", "4")
ck.check(shadow.wait("listening") == "listening", "shadow nmpsrv: %s" % shadow.seen)
c = connect("RPCLIM01")
pipes = [bound(c) for _ in range(8)]

# The ninth open comes from a client that is killed while the worker sends its reply: it reads
# the first fragment of a 100,000-byte echo and stops reading.
child = subprocess.Popen([sys.executable, "-c", r'''
import struct, sys, time
import bed
from impacket.dcerpc.v5 import transport
from impacket.uuid import uuidtup_to_bin
c = bed.impacket_conn("RPCLIMKL", timeout=30)
c.login("tuser", bed.PASSWORD, "TESTDOM")
t = transport.SMBTransport("127.0.0.1", 139, r"\ozkecho", smb_connection=c)
d = t.get_dce_rpc()
d.connect()
d.bind(uuidtup_to_bin(("6f7a6b45-6368-6f01-8001-000000000045", "1.0")))
data = b"k" * 100000
d.call(0, struct.pack("<LL", len(data), len(data)) + data)
first = t.recv(1)
print("first %d" % len(first), flush=True)
time.sleep(600)
'''], stdout=subprocess.PIPE, text=True)
line = child.stdout.readline()
# impacket binds offering 4280 both ways, which the server takes.
ck.check(line.startswith("first 4280"), "the killed client's first fragment: %r" % line)

before = count_6505()
got, tid = try_open(c)
ck.check(tid is None and got == 0xC00000AC, "the tenth open: %s" % got)
ck.check(bed.wait_for(lambda: count_6505() > before, 10), "no event 6505 naming the pipe")
for i, (_, d) in enumerate(pipes):
    m = os.urandom(64 + i)
    if not ck.check(echo(d, m) == m, "pipe %d at the limit" % i):
        break

child.send_signal(signal.SIGKILL)
child.wait()
opened = []


def reopen():
    fid, t = try_open(c)
    if t is not None:
        opened.append((fid, t))
    return bool(opened)


ck.check(bed.wait_for(reopen, 20), "the killed client's slot was not freed")
got, tid = try_open(c)
ck.check(tid is None, "an open past the limit after the reopen: %s" % got)
for fid, t in opened:
    c.closeFile(t, fid)
# A closed pipe frees its slot at once.
got, tid = try_open(c)
ck.check(tid is not None, "no open after a close: %s" % got)
c.close()
ck.check(shadow.wait("connected", timeout=1) is None, "the broker served ozkecho: %s" % shadow.seen)
shadow.end()
ck.done()
