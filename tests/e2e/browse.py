# ozkbed-args: --peer-idle --capture
# ozk.browser against a browser peer of our own at 10.77.0.2 (PYPEER, a /usr/bin/python3 program
# in the idle peer host that answers name queries for itself and speaks NetBIOS datagrams with SMB
# mailslot writes to \MAILSLOT\BROWSE). With nobody else the browser runs an election of four
# rounds and becomes master: the running bit, TESTDOM<1d> registered, a LocalMasterAnnouncement
# and a DomainAnnouncement on the wire. The peer's host announcement puts PYPEER in the list that
# NetServerEnum2 returns, one without the server bit takes it out; its GetBackupListRequest is
# answered at its mailslot, also when it reaches the browser through ozk.ctrl (the answer comes
# back by the relay, and a relay frame forged by the peer sends nothing); a changed comment is
# announced at once and Hidden stops the host announcements; a version-0 election does not move
# the master, a version-2 one does. SIGTERM while master sends the 21-byte RequestElection and
# takes the names back; a ResetStateRequest 0x04 to TESTSRV, relayed by ozk.ctrl through the
# local mailslot, ends the process. tshark's BROWSER dissector decodes every browser frame of
# ours without a malformed one.
import os
import queue
import signal
import struct
import subprocess
import threading
import time

import bed
import rap

ck = bed.Checks()
HERE = os.path.dirname(os.path.abspath(__file__))

PEER = r'''
import select, socket, struct, sys, threading

def enc(name, suffix):
    raw = name.encode().ljust(15)[:15] + bytes([suffix]) if isinstance(name, str) else name
    return bytes([32]) + b"".join(bytes([0x41 + (c >> 4), 0x41 + (c & 15)]) for c in raw) + b"\0"

def dec(b, at):
    if b[at] != 32:
        return None, at
    raw = bytes(((b[at + 1 + 2 * i] - 0x41) << 4) | (b[at + 2 + 2 * i] - 0x41) for i in range(16))
    return raw, at + 34

ns = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
ns.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
ns.bind(("", 137))
dg = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
dg.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
dg.bind(("", 138))
out = threading.Lock()

def say(line):
    with out:
        sys.stdout.write(line + "\n")
        sys.stdout.flush()

def serve():
    while True:
        r, _, _ = select.select([ns, dg], [], [])
        if ns in r:
            p, peer = ns.recvfrom(1500)
            if len(p) >= 12 + 34 and not p[2] & 0x80:
                name, _ = dec(p, 12)
                if name and name[:15].rstrip() == b"PYPEER":
                    rr = p[12:46] + struct.pack(">HHIH", 0x20, 1, 300, 6) + b"\0\0" + \
                         socket.inet_aton("10.77.0.2")
                    ns.sendto(p[:2] + struct.pack(">5H", 0x8500, 0, 1, 0, 0) + rr, peer)
        if dg in r:
            p, peer = dg.recvfrom(4096)
            if len(p) < 14 + 68 or p[0] not in (0x10, 0x11, 0x12):
                continue
            src, at = dec(p, 14)
            dst, at = dec(p, at)
            smb = p[at:]
            if smb[:4] != b"\xffSMB" or len(smb) < 70:
                continue
            dscnt, dsoff = struct.unpack("<HH", smb[55:59])
            slot = smb[69:smb.index(b"\0", 69)]
            say("DG %s %s %s %s %s" % (peer[0], src.hex(), dst.hex(), slot.decode(),
                                       smb[dsoff:dsoff + dscnt].hex()))

threading.Thread(target=serve, daemon=True).start()
say("ready")

def smb_write(data, slot=b"\\MAILSLOT\\BROWSE"):
    slot += b"\0"
    dsoff = (69 + len(slot) + 3) & ~3
    m = bytearray(dsoff + len(data))
    m[0:5] = b"\xffSMB\x25"
    m[32] = 17
    struct.pack_into("<H", m, 35, len(data))
    struct.pack_into("<HH", m, 55, len(data), dsoff)
    m[59] = 3
    struct.pack_into("<HHHH", m, 61, 1, 1, 2, dsoff + len(data) - 69)
    m[69:69 + len(slot)] = slot
    m[dsoff:] = data
    return bytes(m)

for line in sys.stdin:
    f = line.split()
    if not f:
        continue
    if f[0] == "SEND":
        # SEND kind dest-hex16 payload-hex [mailslot]: a datagram from PYPEER<00> to 10.77.0.1
        kind, dest, data = int(f[1]), bytes.fromhex(f[2]), bytes.fromhex(f[3])
        slot = f[4].encode() if len(f) > 4 else b"\\MAILSLOT\\BROWSE"
        body = enc("PYPEER", 0) + enc(dest, 0) + smb_write(data, slot)
        hdr = struct.pack(">BBH4sHHH", kind, 0x02, 1, socket.inet_aton("10.77.0.2"), 138,
                          len(body), 0)
        dg.sendto(hdr + body, ("10.77.0.1", 138))
        say("SENT")
'''


class Peer:
    def __init__(self):
        self.p = subprocess.Popen(bed.peer_prefix() + ["/usr/bin/python3", "-u", "-c", PEER],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, text=True)
        self.q = queue.Queue()
        self.seen = []
        threading.Thread(target=self._read, daemon=True).start()
        self.wait(lambda l: l == "ready", 20)

    def _read(self):
        for line in self.p.stdout:
            self.q.put(line.rstrip("\n"))

    def wait(self, pred, timeout):
        end = time.time() + timeout
        while time.time() < end:
            try:
                line = self.q.get(timeout=max(0.05, end - time.time()))
            except queue.Empty:
                break
            if line.startswith("DG "):
                self.seen.append(frame_of(line))
            if pred(line):
                return line
        return None

    def drain(self):
        """Takes every line the peer has said so far."""
        while True:
            try:
                line = self.q.get_nowait()
            except queue.Empty:
                return
            if line.startswith("DG "):
                self.seen.append(frame_of(line))

    def frame(self, pred, timeout=20):
        """The next browser frame the peer hears for which pred holds (a dict), or None."""
        for f in self.seen:
            if pred(f):
                self.seen.remove(f)
                return f
        line = self.wait(lambda l: l.startswith("DG ") and pred(frame_of(l)), timeout)
        if line is None:
            return None
        f = frame_of(line)
        self.seen = [s for s in self.seen if s != f]
        return f

    def send(self, payload, dest=("TESTDOM", 0x1E), kind=0x11, slot=""):
        raw = dest[0].encode().ljust(15)[:15] + bytes([dest[1]])
        self.p.stdin.write("SEND %d %s %s %s\n" % (kind, raw.hex(), payload.hex(), slot))
        self.p.stdin.flush()
        self.wait(lambda l: l == "SENT", 10)

    def end(self):
        self.p.stdin.close()
        self.p.kill()
        self.p.wait()


def frame_of(line):
    _, ip, src, dst, slot, data = line.split(" ", 5)
    return {"ip": ip, "src": bytes.fromhex(src), "dst": bytes.fromhex(dst), "slot": slot,
            "data": bytes.fromhex(data)}


def browser_pids():
    return bed.program_pids("ozk.browser")


def flags():
    return bed.scnts(bed.SC_FLAGS) & 0xFF


def start_browser():
    r = subprocess.run([bed.BEDTOOL, "svc", "start", "ozk.browser"], stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    ck.check(r.returncode == 0, "svc start ozk.browser: %d" % r.returncode)
    ck.check(bed.wait_for(lambda: browser_pids(), 10), "ozk.browser runs")


def held(name, suffix):
    r = subprocess.run(["nmblookup", "-U", "10.77.0.1", "%s#%02x" % (name, suffix)],
                       capture_output=True, text=True, timeout=30)
    return "10.77.0.1 %s<%02x>" % (name, suffix) in r.stdout


def election(version, criteria, uptime, name):
    return struct.pack("<BBIII", 8, version, criteria, uptime, 0) + name.encode() + b"\0"


def host_announcement(opcode, name, stype, comment):
    return (struct.pack("<BBI", opcode, 0, 720000) + name.encode().ljust(16, b"\0") +
            struct.pack("<BBIHH", 4, 0, stype, 0x010F, 0xAA55) + comment.encode() + b"\0")


def is_op(op, src=None):
    return lambda f: f["slot"] == "\\MAILSLOT\\BROWSE" and f["data"][:1] == bytes([op]) and \
        (src is None or f["src"][:len(src)] == src)


peer = Peer()
try:
    # With nobody else: an election, then master.
    start_browser()
    ck.check(bed.wait_for(lambda: flags() & 0x04, 60), "browser running bit: %#x" % flags())
    e = peer.frame(lambda f: is_op(8)(f) and len(f["data"]) > 21)
    ck.check(e is not None and e["data"][1] == 1 and e["data"][14:22] == b"TESTSRV\0" and
             e["dst"] == b"TESTDOM".ljust(15) + b"\x1e",
             "a full RequestElection to TESTDOM<1e>: %r" % e)
    lm = peer.frame(is_op(15), 30)
    ck.check(lm is not None and lm["data"][6:13] == b"TESTSRV" and
             struct.unpack("<I", lm["data"][24:28])[0] & 0x00040000,
             "a LocalMasterAnnouncement with the master bit: %r" % lm)
    da = peer.frame(is_op(12), 30)
    ck.check(da is not None and da["data"][6:13] == b"TESTDOM" and
             da["data"][32:40] == b"TESTSRV\0", "a DomainAnnouncement of TESTDOM: %r" % da)
    ck.check(held("TESTDOM", 0x1D), "TESTDOM<1d> held by the master")
    ck.check(held("TESTDOM", 0x1E), "TESTDOM<1e> held")
    ev = [x[0] for x in bed.events()]

    # The peer's host announcement reaches the master's list, which NetServerEnum2 returns.
    peer.send(host_announcement(1, "PYPEER", 0x00011003, "the python peer"),
              dest=("TESTDOM", 0x1D), kind=0x10)
    c = bed.impacket_conn("BRENUM01")
    c.login("tuser", bed.PASSWORD, "TESTDOM")
    srv, tid = c.getSMBServer(), c.connectTree("IPC$")

    def enum():
        r = rap.call(srv, tid, 104, "WrLehDz", "B16BBDz", [1, 0x1000, 0xFFFFFFFF, ""])
        return r.status, sorted((x[0], x[4]) for x in r.records)

    got = []
    ck.check(bed.wait_for(lambda: got.append(enum()) or
                          ("PYPEER", "the python peer") in got[-1][1], 20),
             "PYPEER listed by NetServerEnum2: %r" % (got[-1:],))
    # An announcement without the server bit removes it again.
    peer.send(host_announcement(1, "PYPEER", 0x00011001, ""), dest=("TESTDOM", 0x1D), kind=0x10)
    ck.check(bed.wait_for(lambda: got.append(enum()) or
                          not any(n == "PYPEER" for n, _ in got[-1][1]), 20),
             "PYPEER gone: %r" % (got[-1:],))
    c.close()

    # GetBackupListRequest straight to the master: the answer goes to \\PYPEER's mailslot.
    peer.send(struct.pack("<BBI", 9, 4, 0x01020304), dest=("TESTDOM", 0x1D), kind=0x10)
    r = peer.frame(is_op(10), 20)
    ck.check(r is not None and r["data"][1] >= 1 and r["data"][2:6] == bytes([4, 3, 2, 1]) and
             r["data"][6:14] == b"TESTSRV\0" and r["dst"][:6] == b"PYPEER",
             "GetBackupListResponse to PYPEER: %r" % r)

    # GetBackupListRequest to TESTSRV<00>: ozk.ctrl hands it to the browser, whose answer goes
    # back through ozk.ctrl's relay mailslot, from TESTSRV, to PYPEER's mailslot. A forged relay
    # frame from the peer, sent first, is dropped: ozk.ctrl sends nothing for it.
    forged = (struct.pack("<HB", 103, 0) + b"\\\\PYPEER\\MAILSLOT\\BROWSE".ljust(35, b"\0") +
              struct.pack("<BBI", 10, 1, 0x0DEFACED) + b"FORGED\0")
    peer.send(forged, dest=("TESTSRV", 0x00), kind=0x10, slot="\\MAILSLOT\\LANMAN")
    peer.send(struct.pack("<BBI", 9, 4, 0x05060708), dest=("TESTSRV", 0x00), kind=0x10)
    r = peer.frame(lambda f: is_op(10)(f) and f["data"][2:6] == bytes([8, 7, 6, 5]), 20)
    ck.check(r is not None and r["data"][6:14] == b"TESTSRV\0" and r["src"][:7] == b"TESTSRV" and
             r["dst"][:6] == b"PYPEER", "the relayed GetBackupListResponse to PYPEER: %r" % r)
    sent = [f for f in peer.seen if b"FORGED" in f["data"]]
    ck.check(not sent, "the forged relay frame was not sent: %r" % sent)

    # A new comment reaches the running browser ('d'), which announces at once with it; Hidden
    # ('e') stops its host announcements: an AnnouncementRequest then gets none before the
    # answer to a later GetBackupListRequest; Hidden 0 announces again.
    def regpoke(name, kind, value):
        # regpoke runs the server's registry triggers in its own process.
        rc, out, err = bed.run([os.environ["BED_REGPOKE"],
                                "SYSTEM/CurrentControlSet/Services/LanmanServer/Parameters",
                                name, kind, value])
        ck.check(rc == 0, "regpoke %s: %d %r" % (name, rc, err))

    regpoke("SrvComment", "REG_SZ", "a new comment")
    a = peer.frame(lambda f: is_op(15)(f) and b"a new comment\0" in f["data"], 20)
    ck.check(a is not None, "LocalMasterAnnouncement with the new comment")
    regpoke("Hidden", "REG_DWORD", "x1")
    # The browser reads Hidden from the shared memory with every frame it takes.
    ck.check(bed.wait_for(lambda: bed.scnts(bed.SC_HIDDEN) == 1, 20), "Hidden in the shared memory")
    peer.drain()
    peer.seen.clear()
    peer.send(bytes([2, 0]) + b"PYPEER\0", dest=("TESTDOM", 0x1D), kind=0x10)
    peer.send(struct.pack("<BBI", 9, 1, 0x0A0B0C0D), dest=("TESTDOM", 0x1D), kind=0x10)
    r = peer.frame(lambda f: is_op(10)(f) and f["data"][2:6] == bytes([13, 12, 11, 10]), 20)
    ck.check(r is not None, "GetBackupListResponse while hidden")
    ck.check(not any(is_op(15)(f) or is_op(1)(f) for f in peer.seen),
             "no host announcement while hidden: %r" % [f["data"][:1] for f in peer.seen])
    peer.seen.clear()
    regpoke("Hidden", "REG_DWORD", "x0")
    ck.check(peer.frame(is_op(15), 20) is not None, "announcing again with Hidden 0")

    # A version-0 election never beats the master; a 14-byte one is dropped.
    peer.send(election(0, 0x7FFFFFFF, 0xFFFFFFFF, "PYPEER"))
    peer.send(election(1, 0x7FFFFFFF, 0xFFFFFFFF, "PYPEER")[:14])
    ck.check(bed.wait_for(lambda: held("TESTDOM", 0x1D), 10), "still master after version 0")

    # SIGTERM while master: the zero-form RequestElection, the names and the bit gone.
    for pid in browser_pids():
        os.kill(pid, signal.SIGTERM)
    ck.check(bed.wait_for(lambda: not browser_pids(), 30), "ozk.browser ended on SIGTERM")
    z = peer.frame(lambda f: is_op(8)(f) and f["data"] == b"\x08" + bytes(20), 20)
    ck.check(z is not None, "the zero-form RequestElection at the stop")
    ck.check(flags() & 0x04 == 0, "running bit clear: %#x" % flags())
    ck.check(not held("TESTDOM", 0x1D), "TESTDOM<1d> released")

    # Again master; then a version-2 election from the peer makes it step down.
    start_browser()
    ck.check(bed.wait_for(lambda: held("TESTDOM", 0x1D), 60), "master again")
    peer.send(election(2, 1, 0, "PYPEER"))
    ck.check(bed.wait_for(lambda: not held("TESTDOM", 0x1D), 20),
             "a version-2 election takes the master role away")
    ck.check(browser_pids() != [], "still running as a potential browser")
    # ResetStateRequest 0x04 to TESTSRV<00>: relayed by ozk.ctrl, the browser ends.
    peer.send(bytes([14, 0x04]), dest=("TESTSRV", 0x00), kind=0x10)
    ck.check(bed.wait_for(lambda: not browser_pids(), 30), "ResetStateRequest 0x04 ends it")
finally:
    peer.end()
    for pid in browser_pids():
        os.kill(pid, signal.SIGTERM)

# The oracle judges the frames of our browser (the peer's 14-byte election is malformed on purpose).
cap = bed.path("artifacts", "capture.pcapng")
if os.path.exists(cap):
    ours = "browser && ip.src == 10.77.0.1"
    r = subprocess.run(["tshark", "-r", cap, "-Y", ours], capture_output=True, text=True)
    kinds = r.stdout
    ck.check(all(k in kinds for k in ("Browser Election Request", "Local Master Announcement",
                                      "Domain/Workgroup Announcement", "Get Backup List Response")),
             "tshark names every kind of frame sent: %s" % kinds[-2000:])
    bad = subprocess.run(["tshark", "-r", cap, "-Y",
                          ours + " && (_ws.malformed || _ws.expert.severity >= warning)"],
                         capture_output=True, text=True).stdout
    ck.check(bad.strip() == "", "no malformed browser frame: %s" % bad[:2000])
ck.done()
