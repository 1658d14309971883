# ozkbed-args: --capture
# The timer's announcements as they go on the wire. A host announcement goes to the domain's
# master-browser name TESTDOM<1d>, which the datagram service resolves by a broadcast name query
# and drops when nobody answers. So the script first plays the master browser: a responder on
# 127.0.0.2 answers the query for TESTDOM<1d> and takes the datagram on UDP 138. Rows:
# - without a responder the start's announcement is dropped for want of a destination;
# - with it, the restarted timer's first announcement reaches it as a browser Host Announcement
#   of TESTSRV (signature 0xAA55, version 15.1, the 48-character comment whole: 81 bytes), and
#   with LmAnnounce the LAN Manager announcement is broadcast on \MAILSLOT\LANMAN as well;
# - with Hidden 1 the timer goes on (print ticks) but announces nothing.
import glob
import os
import socket
import struct
import subprocess
import threading
import time

import bed

ck = bed.Checks()
KEY = r"SYSTEM\CurrentControlSet\Services\LanmanServer\Parameters"
COMMENT = "A comment of forty-eight characters, no more. ok"
assert len(COMMENT) == 48
BROWSER_IP = "127.0.0.2"
CAP = bed.path("artifacts", "capture.pcapng")


def nb_encode(name, suffix):
    raw = name.upper().ljust(15)[:15].encode() + bytes([suffix])
    return bytes([32]) + b"".join(bytes([0x41 + (c >> 4), 0x41 + (c & 15)]) for c in raw) + b"\0"


def nb_decode(enc):
    """The 16 bytes of a first-level encoded name at enc[0] (length 32), or None."""
    if len(enc) < 34 or enc[0] != 32 or enc[33] != 0:
        return None
    return bytes(((enc[1 + 2 * i] - 0x41) << 4) | (enc[2 + 2 * i] - 0x41) for i in range(16))


WANTED = "TESTDOM".ljust(15).encode() + b"\x1d"


class Browser:
    """Answers broadcast name queries for TESTDOM<1d> with 127.0.0.2 and keeps the datagrams
    sent there on UDP 138."""

    def __init__(self):
        self.queries = 0
        self.datagrams = []
        self.stop = False
        self.ns = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.ns.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        # nbprovd holds *:137; this socket takes only what is broadcast on the loopback net.
        self.ns.bind(("127.255.255.255", 137))
        self.ns.settimeout(0.1)
        self.answer = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.answer.bind((BROWSER_IP, 0))
        self.dg = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.dg.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.dg.bind((BROWSER_IP, 138))
        self.dg.settimeout(0.1)
        self.threads = [threading.Thread(target=self.serve_ns, daemon=True),
                        threading.Thread(target=self.serve_dg, daemon=True)]
        for t in self.threads:
            t.start()

    def serve_ns(self):
        while not self.stop:
            try:
                p, peer = self.ns.recvfrom(1500)
            except socket.timeout:
                continue
            if len(p) != 50:
                continue
            txid, flags, qd, an, ns, ar = struct.unpack(">6H", p[:12])
            if flags & 0x8000 or (flags >> 11) & 15 != 0 or qd != 1 or an or ns or ar:
                continue
            if nb_decode(p[12:46]) != WANTED or p[46:50] != b"\x00\x20\x00\x01":
                continue
            self.queries += 1
            rr = nb_encode("TESTDOM", 0x1D) + struct.pack(">HHIH", 0x20, 1, 300, 6)
            rr += struct.pack(">H", 0) + socket.inet_aton(BROWSER_IP)
            self.answer.sendto(struct.pack(">6H", txid, 0x8400, 0, 1, 0, 0) + rr, peer)

    def serve_dg(self):
        while not self.stop:
            try:
                p, peer = self.dg.recvfrom(4096)
            except socket.timeout:
                continue
            self.datagrams.append((p, peer))

    def close(self):
        self.stop = True
        for t in self.threads:
            t.join()


def parse_datagram(p):
    """(type, source name, destination name, mailslot name, mailslot data) of a direct
    datagram that carries a mailslot write, or None."""
    if len(p) < 14 + 68:
        return None
    kind = p[0]
    src, dst = nb_decode(p[14:48]), nb_decode(p[48:82])
    smb = p[82:]
    if len(smb) < 32 + 1 + 17 * 2 or smb[:4] != b"\xffSMB" or smb[4] != 0x25 or smb[32] != 17:
        return None
    words = struct.unpack("<17H", smb[33:33 + 34])
    data_count, data_offset = words[11], words[12]
    bcc_at = 33 + 34
    name_end = smb.find(b"\0", bcc_at + 2)
    slot = smb[bcc_at + 2:name_end].decode("latin-1")
    return kind, src, dst, slot, smb[data_offset:data_offset + data_count]


def debug_count(what, files="Debug-*"):
    n = 0
    for f in glob.glob(os.path.join(bed.ROOT, "debug", files)):
        with open(f, errors="replace") as fh:
            n += fh.read().count(what)
    return n


def tshark(*args):
    return subprocess.run(["tshark", "-r", CAP] + list(args), capture_output=True,
                          text=True).stdout


def frames(flt):
    return len([l for l in tshark("-Y", flt, "-T", "fields", "-e", "frame.number").split() if l])


# ---- No master browser: the start's announcement has no destination -----------------------
ck.check(bed.wait_for(lambda: debug_count("announce ourselves") > 0, 10),
         "the timer made no announcement at start")
ck.check(bed.wait_for(lambda: debug_count("to TESTDOM<1d> dropped: no destination",
                                          "nbprovd.log") > 0, 5),
         "an announcement to an unknown TESTDOM<1d> was not dropped")

# ---- A master browser answers: the announcement goes on the wire ---------------------------
browser = Browser()
announced = debug_count("announce ourselves")
bed.restart(reg={(KEY, "SrvComment"): COMMENT, (KEY, "LmAnnounce"): 1})
ck.check(bed.wait_for(lambda: browser.datagrams, 10),
         "no datagram reached TESTDOM<1d> after the restart (queries answered: %d)"
         % browser.queries)
ck.check(browser.queries >= 1, "no name query for TESTDOM<1d> was seen")
ck.check(debug_count("announce ourselves") > announced, "the restarted timer did not announce")
if browser.datagrams:
    p, peer = browser.datagrams[0]
    d = parse_datagram(p)
    ck.check(peer[1] == 138, "the datagram came from port %d, not 138" % peer[1])
    ck.check(d is not None, "not a mailslot datagram: %r" % p[:100])
    if d:
        kind, src, dst, slot, data = d
        ck.check(kind == 0x10, "datagram type 0x%02x, not DIRECT_UNIQUE" % kind)
        ck.check(dst == WANTED, "destination %r" % dst)
        ck.check(src is not None and src[:7] == b"TESTSRV", "source %r" % src)
        ck.check(slot == "\\MAILSLOT\\BROWSE", "mailslot %r" % slot)
        ck.check(len(data) == 81, "announcement of %d bytes, not 81" % len(data))
        if len(data) == 81:
            op, _, period = struct.unpack("<BBI", data[:6])
            ck.check(op == 1, "opcode %d" % op)
            ck.check(period == 180000, "periodicity %d" % period)
            ck.check(data[6:22].rstrip(b"\0") == b"TESTSRV", "server name %r" % data[6:22])
            # The first announcement after the start already says workstation and server.
            stype = struct.unpack("<I", data[24:28])[0]
            ck.check(stype & 0x3 == 0x3, "server type 0x%08x" % stype)
            ck.check(struct.unpack("<I", data[28:32])[0] == 0xAA55010F,
                     "version/signature %r" % data[28:32])
            ck.check(data[32:81] == COMMENT.encode() + b"\0", "comment %r" % data[32:81])

# The same on the wire, as the dissector reads it.
HOST = "browser.command == 0x01 && udp.dstport == 138 && ip.dst == %s" % BROWSER_IP
ck.check(bed.wait_for(lambda: frames(HOST) > 0, 5), "no host announcement in the capture")
out = tshark("-Y", HOST, "-V")
ck.check("Host Announcement" in out and "TESTSRV" in out,
         "the capture's announcement does not name TESTSRV:\n" + out[-2000:])
ck.check("0xaa55" in out.lower(), "no browser signature:\n" + out[-2000:])
ck.check(COMMENT in out, "the comment is not whole:\n" + out[-2000:])
LM = 'smb.trans_name contains "LANMAN" && udp.dstport == 138'
ck.check(bed.wait_for(lambda: frames(LM) > 0, 5),
         "no LAN Manager announcement on \\MAILSLOT\\LANMAN in the capture")
bad = tshark("-Y", "browser && _ws.malformed")
ck.check(bad.strip() == "", "malformed announcements:\n" + bad)

# ---- Hidden: the timer ticks, nothing is announced -----------------------------------------
before_frames = frames("browser.command == 0x01 && udp.dstport == 138")
before_dgs = len(browser.datagrams)
announced = debug_count("announce ourselves")
lm_announced = debug_count("do LAM Manager announcement")
ticks = debug_count("scheduling print queues")
bed.restart(reg={(KEY, "Hidden"): 1})
ck.check(bed.wait_for(lambda: debug_count("scheduling print queues") > ticks, 10),
         "the hidden server's timer did not tick the print queues")
time.sleep(2)
ck.check(debug_count("announce ourselves") == announced, "a hidden server announced itself")
ck.check(debug_count("do LAM Manager announcement") == lm_announced,
         "a hidden server made a LAN Manager announcement")
ck.check(len(browser.datagrams) == before_dgs, "a hidden server's datagram reached TESTDOM<1d>")
ck.check(frames("browser.command == 0x01 && udp.dstport == 138") == before_frames,
         "a hidden server's announcement is on the wire")
browser.close()
ck.done()
