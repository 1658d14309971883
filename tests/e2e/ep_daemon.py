# ozkbed-args: --peer --capture
# ozk.ep, the endpoint mapper, as installed at $OZK_ROOT/bin/ozk.ep: an argument gives its usage
# and exit 1, a caller other than root is refused; started, it holds .LCK.ep with its pid as
# decimal text and a second start exits 0 leaving the lock file alone. rpctestsrv -e registers
# its two interfaces through the run time; impacket's hept_lookup and hept_map find them over
# ncacn_ip_tcp:127.0.0.1[135] and over \pipe\epmapper on SMB, and rpcclient's epmlookup lists
# them and its epmmap of lsarpc gets not-registered. Our client stubs (epcli) run the edge cases with crafted towers: an insert twice kept
# once, a replacing longer tower moved to the end, a lookup of one entry per call ending with
# not-registered, a map of another minor version finding nothing, a delete of what was never
# inserted, the two unsupported operations. From the peer host (10.77.0.2) insert and delete are
# refused and hept_map still gives the registered endpoint; from 10.77.0.1 (an own address) they
# work. SIGTERM ends ozk.ep and removes the lock file; tshark decodes the epm traffic cleanly.
import os
import select
import signal
import struct
import subprocess
import time

from impacket.dcerpc.v5 import epm, transport
from impacket.uuid import uuidtup_to_bin

import bed

ck = bed.Checks()
EP = os.path.join(bed.ROOT, "bin", "ozk.ep")
LOCK = os.path.join(bed.ROOT, ".LCK.ep")
BUILD = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(
    bed.rpctestsrv_program()))))
EPCLI = os.path.join(BUILD, "daemons", "epmap", "tests", "epcli")
IF1 = uuidtup_to_bin(("6f7a6b01-7270-4374-8001-000000000001", "1.0"))
WINSIF = uuidtup_to_bin(("45F52C28-7F9F-101A-B52B-08002B2EFABE", "1.0"))

if not os.access(EP, os.X_OK):
    print("no ozk.ep at", EP)
    raise SystemExit(77)


def ep_pids():
    return bed.program_pids("ozk.ep")


def lock_text():
    try:
        with open(LOCK) as f:
            return f.read()
    except OSError:
        return None


SEEN = b""


def srv_lines(p, want, timeout=20):
    """Reads p's output until it holds want; whether it came."""
    global SEEN
    end = time.time() + timeout
    while want not in SEEN and time.time() < end:
        if select.select([p.stdout], [], [], 0.5)[0]:
            c = os.read(p.stdout.fileno(), 4096)
            if not c:
                break
            SEEN += c
    return want in SEEN


def start_ep():
    """Runs ozk.ep; its exit code (the parent's). The daemon keeps the descriptors it was given:
    no pipes, or the run would wait for its end."""
    return subprocess.run([EP], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL, timeout=30).returncode


def epcli(*args, peer=False):
    argv = [EPCLI] + [str(a) for a in args]
    rc, out, err = bed.peer_run(argv) if peer else bed.run(argv)
    ck.check(rc == 0, "epcli %s: %d %s %s" % (" ".join(argv[1:]), rc, out, err))
    return out.splitlines()


# Start-up checks.
rc, out, err = bed.run([EP, "now"])
ck.check(rc == 1 and err == "usage:  %s\n" % EP, "an argument: %d %r" % (rc, err))
rc, out, err = bed.run(["setpriv", "--reuid=4001", "--regid=4001", "--clear-groups", EP])
ck.check(rc == 1 and err == "Only root can run the program!\n", "not root: %d %r" % (rc, err))
ck.check(lock_text() is None, "no lock file after the refused starts")

ck.check(start_ep() == 0, "ozk.ep started")
ck.check(bed.wait_for(lambda: len(ep_pids()) == 1 and (lock_text() or "").isdigit(), 20),
         "one ozk.ep with its pid in the lock file: %r %r" % (ep_pids(), lock_text()))
pid = ep_pids()[0] if ep_pids() else -1
ck.check(lock_text() == str(pid), "the lock file holds %r, the pid is %d" % (lock_text(), pid))
ck.check(oct(os.stat(LOCK).st_mode & 0o777) == "0o644", "lock file mode")
ck.check(start_ep() == 0, "a second start exits 0")
ck.check(bed.wait_for(lambda: ep_pids() == [pid], 20), "the second one ended: %r" % ep_pids())
ck.check(lock_text() == str(pid), "the lock file is left alone: %r" % lock_text())

# Registration through the run time, then impacket over TCP.
srv, port = bed.start_rpctestsrv("-e")
try:
    ck.check(srv_lines(srv, b"registered 6f7a6b02 0\n"), "rpctestsrv registered: %r" % SEEN)
    entries = epm.hept_lookup("127.0.0.1")
    notes = [e["annotation"].rstrip(b"\0") for e in entries]
    ck.check(notes.count(b"ozk rpc test") == 2, "hept_lookup lists the two interfaces: %s" % notes)
    for e in entries:
        sb = epm.PrintStringBinding(e["tower"]["Floors"])
        ck.check(sb.startswith("ncacn_ip_tcp:") and sb.endswith("[%d]" % port),
                 "tower of a registered entry: %s" % sb)
    binding = epm.hept_map("127.0.0.1", IF1, protocol="ncacn_ip_tcp")
    ck.check(binding == "ncacn_ip_tcp:127.0.0.1[%d]" % port, "hept_map over TCP: %s" % binding)

    # The same over \pipe\epmapper through the file server.
    c = bed.impacket_conn()
    c.login("tuser", bed.PASSWORD, "TESTDOM")
    t = transport.DCERPCTransportFactory(r"ncacn_np:127.0.0.1[\pipe\epmapper]")
    t.set_smb_connection(c)
    d = t.get_dce_rpc()
    d.connect()
    np_notes = [e["annotation"].rstrip(b"\0") for e in epm.hept_lookup(None, dce=d)]
    ck.check(np_notes == notes, "hept_lookup over the pipe: %s" % np_notes)
    np_map = epm.hept_map(None, IF1, protocol="ncacn_ip_tcp", dce=d)
    ck.check(np_map == "ncacn_ip_tcp:None[%d]" % port, "hept_map over the pipe: %s" % np_map)
    d.disconnect()
    # Over the pipe the caller may be anywhere: no changes from there.
    c = bed.impacket_conn()
    c.login("tuser", bed.PASSWORD, "TESTDOM")
    t = transport.DCERPCTransportFactory(r"ncacn_np:127.0.0.1[\pipe\epmapper]")
    t.set_smb_connection(c)
    d = t.get_dce_rpc()
    d.connect()
    d.bind(epm.MSRPC_UUID_PORTMAP)
    # ept_insert with no entries (count, conformance, replace): only the status comes back.
    d.call(0, struct.pack("<III", 0, 0, 1))
    answer = d.recv()
    ck.check(answer[-4:] == struct.pack("<I", 0x16C9A0CD),
             "an insert over the pipe is refused: %s" % answer.hex())
    d.disconnect()

    # rpcclient's lookup and map.
    r = subprocess.run(["rpcclient", "-s", bed.conf(), "-U", "tuser%" + bed.PASSWORD,
                        "-c", "epmlookup;epmmap", "ncacn_ip_tcp:127.0.0.1"],
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=60)
    ck.check(r.stdout.count("ozk rpc test") == 2,
             "rpcclient epmlookup: %s" % r.stdout.strip()[-800:])
    # epmmap asks for lsarpc over TCP, which nothing here registers.
    ck.check("epm_Map returned 382312662 (0x16C9A0D6)" in r.stdout,
             "rpcclient epmmap gets not-registered: %s" % r.stdout.strip()[-800:])
finally:
    ck.check(bed.end_rpctestsrv(srv) == 0, "rpctestsrv ended")
# Its SIGTERM unregistered both.
try:
    left = epm.hept_lookup("127.0.0.1")
except Exception as e:  # nothing registered: the lookup itself says not-registered
    left = []
    ck.check("16c9a0d6" in str(e).lower() or "not_registered" in str(e).lower(),
             "an empty mapper: %s" % e)
ck.check(left == [], "unregistered at its end: %s" % [e["annotation"] for e in left])

# The edge cases through our own client stubs.
out = epcli("127.0.0.1", "cases")
want = [
    "insert a 00000000",
    "insert a again 16c9a0d0",
    "twice 00000000 1 nil",
    "twice order a:4001",
    "insert b 00000000",
    "insert c 00000000",
    "three 00000000 3 nil",
    "three order a:4001,b:4002,c:4003",
    "replace b longer 00000000",
    "one 00000000 1 open",
    "one 00000000 1 open",
    "one 00000000 1 open",
    "one 16c9a0d6 0 nil",
    "one order a:4001,c:4003,b:4004",
    "map 00000000 4001",
    "map minor 16c9a0d6 0",
    "insert crafted 00000000",
    "map crafted 00000000 4001",
    "delete crafted 00000000",
    "delete never 16c9a0d6",
    "inq_object 16c9a0cd",
    "mgmt_delete 16c9a0cd",
    "delete all 00000000",
    "after 16c9a0d6 0 nil",
    "after order ",
]
ck.check([l.rstrip() for l in out] == [w.rstrip() for w in want],
         "epcli cases:\n%s" % "\n".join(out))

# Changes only from this host: the peer is refused, an own address is not.
ck.check(epcli("127.0.0.1", "winsif", "insert", 4242) == ["insert 00000000"], "local insert")
ck.check(epcli("10.77.0.1", "winsif", "insert", 6666, peer=True) == ["insert 16c9a0cd"],
         "the peer's insert is refused")
ck.check(epcli("10.77.0.1", "winsif", "delete", 4242, peer=True) == ["delete 16c9a0cd"],
         "the peer's delete is refused")
MAP = ("from impacket.dcerpc.v5 import epm\n"
       "from impacket.uuid import uuidtup_to_bin\n"
       "print(epm.hept_map('10.77.0.1', uuidtup_to_bin(('45F52C28-7F9F-101A-B52B-08002B2EFABE',"
       " '1.0')), protocol='ncacn_ip_tcp'))\n")
rc, out, err = bed.peer_run(["/usr/bin/python3", "-c", MAP])
ck.check(rc == 0 and out.strip() == "ncacn_ip_tcp:10.77.0.1[4242]",
         "hept_map from the peer: %d %s %s" % (rc, out, err[-500:]))
binding = epm.hept_map("127.0.0.1", WINSIF, protocol="ncacn_ip_tcp")
ck.check(binding == "ncacn_ip_tcp:127.0.0.1[4242]", "hept_map here: %s" % binding)
ck.check(epcli("10.77.0.1", "winsif", "delete", 4242) == ["delete 00000000"],
         "a delete from an own address")

# SIGTERM: the process ends and the lock file goes.
if pid > 0:
    os.kill(pid, signal.SIGTERM)
ck.check(bed.wait_for(lambda: not ep_pids(), 20), "ozk.ep ended: %r" % ep_pids())
ck.check(lock_text() is None, "the lock file is removed")

text = bed.dcerpc_capture_showing(135, ("Lookup", "Map", "Insert", "Delete"), "-Y", "epm")
for op in ("Lookup", "Map", "Insert", "Delete"):
    ck.check(op in text, "tshark shows %s:\n%s" % (op, text[-1500:]))
# The crafted tower's floor count and lengths are wrong on purpose; everything else decodes.
CLEAN = 'epm && !(epm.annotation contains "crafted")'
verbose = bed.dcerpc_capture(135, "-Y", CLEAN, "-V")
ck.check("Malformed" not in verbose, "epm decoded cleanly")
bad = bed.dcerpc_capture(135, "-Y", "_ws.malformed && !(epm.annotation contains \"crafted\")")
ck.check(bad.strip() == "", "malformed frames:\n" + bad)
crafted = bed.dcerpc_capture(135, "-Y", 'epm.annotation contains "crafted"')
ck.check(crafted.count("\n") == 2, "the two crafted frames: %s" % crafted)
ck.done()
