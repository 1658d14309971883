# An oplock break to a client whose socket is full: the holder of a batch oplock asks for large
# reads and stops reading, so that a reply sent from the file is half sent and waits; another
# client then opens the file. The break is sent once the replies before it have gone out: the
# holder reads every reply whole and then the whole break, releases, and the opener goes on. The
# opener is served by the holder's process (its worker sends the break) and by another process
# (the break comes through ozk.ctrl).
import os
import struct
import subprocess

import bed

ck = bed.Checks()
FILE_PARAMS = r"SYSTEM\CurrentControlSet\Services\QuorvaneServer\FileServiceParameters"
DISK = bed.path("shares", "disk")
TIMEOUT = 60  # OplockTimeout: a lost break shows as a holder that never gets one
N, BLOCK = 256, 61440  # more than the socket buffers of both ends hold


def W(*ws):
    return struct.pack("<%dH" % len(ws), *ws)


def make(name, data):
    p = os.path.join(DISK, name)
    with open(p, "wb") as f:
        f.write(data)
    os.chmod(p, 0o666)


def small_session(calling):
    """A session socket whose receive buffer is small, so that the server's sends fill up."""
    return bed.session(calling, timeout=10, rcvbuf=4096)[0]


class Conn(bed.DiskConn):
    """A logged-on connection with a tree on the disk share."""

    def open_msg(self, name, flags, mid=1):
        """OPEN_ANDX of an existing file for reading and writing, deny none; flags 0x06 asks for
        a batch oplock."""
        b = name.encode() + b"\0"
        if len(b) % 2 == 0:
            b = b"\0" + b
        return self.msg(0x2D, W(0xFF, 0, flags, 0x42, 0x16, 0, 0, 0, 0x01, 0, 0, 0, 0, 0, 0), b,
                        mid=mid)

    def open(self, name, flags=0):
        r = bed.exchange(self.s, self.open_msg(name, flags))
        return (r.word(2), r.word(11)) if r and r.status == 0 else (None, None)

    def readx_msg(self, fid, off, count, mid):
        words = W(0xFF, 0, fid, off & 0xFFFF, (off >> 16) & 0xFFFF, count & 0xFFFF, 0, 0, 0, 0,
                  (off >> 32) & 0xFFFF, off >> 48)
        return self.msg(0x2E, words, mid=mid)

    def alive(self):
        r = self.x(0x2B, W(1), b"ping")
        return r is not None and r.status == 0


def send_queue(port):
    """The server's unsent bytes on the connection from port."""
    out = subprocess.run(["ss", "-tnH", "state", "established", "( sport = :139 )"],
                         capture_output=True, text=True).stdout
    for line in out.splitlines():
        f = line.split()
        if len(f) >= 4 and f[3].endswith(":%d" % port):
            return int(f[1])
    return 0


big = os.urandom(N * BLOCK)
for what, pervc in (("same process", 2), ("other process", 1)):
    bed.restart(reg={(bed.PROC_PARAMS, "MinVCPerProc"): pervc,
                     (bed.PROC_PARAMS, "MaxVCPerProc"): pervc,
                     (FILE_PARAMS, "OplockTimeout"): TIMEOUT})
    make("half.bin", big)
    make("held.dat", b"h" * 100)
    holder = Conn("HSHOLD", small_session("HSHOLD"))
    opener = Conn("HSOPEN")
    hp, op = bed.serving_pid("HSHOLD"), bed.serving_pid("HSOPEN")
    ck.check(hp and op and (hp == op) == (pervc == 2),
             "%s: the sessions are served by %s and %s" % (what, hp, op))
    hfid, action = holder.open("held.dat", flags=0x06)
    if not ck.check(hfid is not None and action & 0x8000, "%s: no batch oplock" % what):
        continue
    rfid, _ = holder.open("half.bin")
    holder.s.sendall(b"".join(holder.readx_msg(rfid, i * BLOCK, BLOCK, mid=100 + i)
                              for i in range(N)))
    port = holder.s.getsockname()[1]
    ck.check(bed.wait_for(lambda: send_queue(port) > 0, 20),
             "%s: the server's send never filled up" % what)
    before = bed.scnts(bed.SC_OPLOCKTONONE)
    opener.s.sendall(opener.open_msg("held.dat", 0, mid=7))
    # The break has been handed to the sender while a reply is half sent.
    ck.check(bed.wait_for(lambda: bed.scnts(bed.SC_OPLOCKTONONE) == before + 1, 20),
             "%s: no break was sent" % what)
    # Every message is whole: the replies, in order, with the break between two of them.
    holder.s.settimeout(20)
    mids, bad, brk = [], [], []
    while len(mids) < N or not brk:
        m = bed.recv_message(holder.s)
        if m is None:
            break
        r = bed.Reply(m)
        if r.raw[8] == 0x24:
            brk.append(m[4:])
            continue
        i = r.mid - 100
        b = r.raw[4:]
        if r.status != 0 or b[r.word(6):r.word(6) + r.word(5)] != big[i * BLOCK:(i + 1) * BLOCK]:
            bad.append(i)
        mids.append(i)
    ck.check(mids == list(range(N)) and not bad,
             "%s: %d replies, out of order or not whole: %s" % (what, len(mids), bad[:8]))
    if ck.check(len(brk) == 1, "%s: %d breaks came" % (what, len(brk))):
        b = brk[0]
        ck.check(len(b) == 51 and struct.unpack_from("<H", b, 37)[0] == hfid and b[40] == 0,
                 "%s: break %s" % (what, b.hex()))
    # The release (LOCKING_ANDX type 0x02, no reply) lets the opener go on.
    holder.s.sendall(holder.msg(0x24, W(0xFF, 0, hfid, 0x02, 0, 0, 0, 0)))
    opener.s.settimeout(20)
    m = bed.recv_message(opener.s)
    ck.check(m is not None and bed.Reply(m).status == 0 and bed.Reply(m).mid == 7,
             "%s: the opener's open %s" % (what, m and hex(bed.Reply(m).status)))
    ck.check(holder.alive() and opener.alive(), "%s: a session stopped answering" % what)
    holder.s.close()
    opener.s.close()
ck.done()
