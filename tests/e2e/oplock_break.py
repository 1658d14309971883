# Oplock breaks between two server processes (one VC per process): the 51-byte break message, the
# break level and its counter, the holder in the other process reached through ozk.ctrl and the
# waiter woken when it releases, a silent holder released after OplockTimeout, a holder that
# disconnects its tree, and UseOplocks 0 (no oplock, no wait).
import os
import struct
import time

import bed

ck = bed.Checks()
FILE_PARAMS = r"SYSTEM\CurrentControlSet\Services\QuorvaneServer\FileServiceParameters"
DISK = bed.path("shares", "disk")
NT = 0x4001  # long names, NT status codes
TIMEOUT = 4


class Client:
    """A crafted client logged on as tuser with a tree on the disk share."""

    def __init__(self, name, caps=0x40):
        self.name, self.mid = name, 10
        self.s, a = bed.session(name)
        n = bed.nt_negotiate(self.s)
        resp = bed.ntlmv1(bed.PASSWORD, n.challenge)
        words = struct.pack("<BBHHHHIHHII", 0xFF, 0, 0, 4356, 2, 0, 0, len(resp), len(resp), 0,
                            caps)
        r = bed.exchange(self.s, bed.smb(0x73, words, resp + resp + b"tuser\0TESTDOM\0Unix\0bed\0",
                                         mid=2))
        self.uid = r.uid if r else 0
        x = self.send(0x75, struct.pack("<BBHHH", 0xFF, 0, 0, 0, 1),
                      b"\0\\\\TESTSRV\\DISK\0?????\0", tid=0)
        self.tid = x.tid if x and x.status == 0 else 0

    def send(self, cmd, words=b"", data=b"", tid=None, wait=True):
        self.mid += 1
        m = bed.smb(cmd, words, data, flags2=NT, tid=self.tid if tid is None else tid, pid=7,
                    uid=self.uid, mid=self.mid)
        if not wait:
            self.s.sendall(m)
            return None
        return bed.exchange(self.s, m)

    def open_msg(self, name, flags):
        """OPEN_ANDX, open existing for reading and writing, deny none; flags 0x06 asks for a
        batch oplock."""
        return struct.pack("<BBHHHHHIHIII", 0xFF, 0, 0, flags, 0x42, 0x16, 0, 0, 0x01, 0, 0, 0), \
            name.encode() + b"\0"

    def open(self, name, flags=0x06):
        x = self.send(0x2D, *self.open_msg(name, flags))
        return (x.word(2), x.word(11)) if x and x.status == 0 else (None, x and x.status)

    def ntcreate(self, name, flags=0x06, share=7):
        """NT_CREATE_ANDX, open existing (disposition 1) for reading and writing."""
        w = struct.pack("<BBHBHIIIQIIIIIB", 0xFF, 0, 0, 0, len(name), flags, 0, 0x0003019F, 0,
                        0x80, share, 1, 0, 2, 0)
        x = self.send(0xA2, w, name.encode() + b"\0")
        if not x or x.status != 0:
            return None, None
        return struct.unpack_from("<H", x.words, 5)[0], x.words[4]

    def release(self, fid):
        """The oplock release (LOCKING_ANDX type 0x02): no reply comes."""
        self.send(0x24, struct.pack("<BBHHBBIHH", 0xFF, 0, 0, fid, 0x02, 0, 0, 0, 0), wait=False)

    def close(self, fid):
        return self.send(0x04, struct.pack("<HI", fid, 0))


def make(name):
    p = bed.path("shares", "disk", name)
    with open(p, "wb") as f:
        f.write(b"o" * 100)
    os.chmod(p, 0o666)
    return p


def expect_break(holder, fid, level, what):
    """The holder's next message is the break: 51 bytes, header and words as sent by the
    server."""
    holder.s.settimeout(5)
    m = bed.recv_message(holder.s)
    if not ck.check(m is not None, "%s: no break arrived" % what):
        return
    b = m[4:]
    ck.check(len(b) == 51, "%s: break of %d bytes" % (what, len(b)))
    want = struct.pack("<HHHHBBBHHBBIHHH", holder.tid, 0xFFFF, 0, 0xFFFF, 8, 0xFF, 0, 0, fid,
                       0x02, level, 0, 0, 0, 0)
    ck.check(b[:4] == b"\xffSMB" and b[4] == 0x24, "%s: not a LOCKING_ANDX" % what)
    ck.check(b[24:50] == want[:26], "%s: bytes 24-49 %s, want %s" % (what, b[24:50].hex(),
                                                                      want[:26].hex()))


bed.restart(reg={(bed.PROC_PARAMS, "MinVCPerProc"): 1, (bed.PROC_PARAMS, "MaxVCPerProc"): 1,
                 (FILE_PARAMS, "OplockTimeout"): TIMEOUT})
a, b = Client("OPLHOLD", caps=0xC0), Client("OPLWAIT")
ck.check(a.tid and b.tid, "tree connects failed")
pa, pb = bed.serving_pid("OPLHOLD"), bed.serving_pid("OPLWAIT")
ck.check(pa and pb and pa != pb, "the clients are not served by two processes: %s %s" % (pa, pb))

# The holder releases: the waiter in the other process goes on at once. An OPEN_ANDX holder is
# broken to none, an NT create holder that shares access to level II.
for what, opener, level, counter in (("open_andx holder", "open", 0, bed.SC_OPLOCKTONONE),
                                     ("nt create holder", "ntcreate", 1, bed.SC_OPLOCKTOLEVEL2)):
    name = "rel_%s.dat" % opener
    make(name)
    fid, x = getattr(a, opener)(name)
    if not ck.check(fid is not None, "%s: open failed" % what):
        continue
    if opener == "open":
        ck.check(x & 0x8000, "%s: no batch oplock granted (action %#x)" % (what, x))
    else:
        ck.check(x == 2, "%s: oplock level %s granted, want batch" % (what, x))
    before = bed.scnts(counter)
    start = time.time()
    b.send(0x2D, *b.open_msg(name, 0), wait=False)
    expect_break(a, fid, level, what)
    ck.check(bed.scnts(counter) == before + 1,
             "%s: Scnts %d %d, want %d" % (what, counter, bed.scnts(counter), before + 1))
    a.release(fid)
    b.s.settimeout(TIMEOUT + 5)
    r = bed.recv_message(b.s)
    took = time.time() - start
    ck.check(r is not None and bed.Reply(r).status == 0,
             "%s: the waiter's open %s" % (what, r and hex(bed.Reply(r).status)))
    ck.check(took < TIMEOUT - 1, "%s: the waiter was not woken by the release (%.1f s)" %
             (what, took))
    if r is not None and bed.Reply(r).status == 0:
        b.close(bed.Reply(r).word(2))
    a.close(fid)

# A holder that ignores the break is released by force after the time-out; one that disconnects
# its tree instead releases at once.
for what, act in (("silent holder", None), ("holder disconnects", "tdis")):
    name = "quiet.dat" if act is None else "tdis.dat"
    make(name)
    fid, action = a.open(name)
    if not ck.check(fid is not None and action & 0x8000, "%s: no oplock granted" % what):
        continue
    start = time.time()
    b.send(0x2D, *b.open_msg(name, 0), wait=False)
    expect_break(a, fid, 0, what)
    if act == "tdis":
        x = a.send(0x71)
        ck.check(x is not None and x.status == 0, "%s: TREE_DISCONNECT failed" % what)
    b.s.settimeout(TIMEOUT + 5)
    r = bed.recv_message(b.s)
    took = time.time() - start
    ck.check(r is not None and bed.Reply(r).status == 0,
             "%s: the waiter's open %s" % (what, r and hex(bed.Reply(r).status)))
    if act is None:
        ck.check(TIMEOUT - 0.5 <= took < TIMEOUT + 3,
                 "%s: the waiter went on after %.1f s, want about %d" % (what, took, TIMEOUT))
        a.close(fid)
    else:
        ck.check(took < TIMEOUT - 1, "%s: the waiter waited %.1f s" % (what, took))
    if r is not None and bed.Reply(r).status == 0:
        b.close(bed.Reply(r).word(2))
a.s.close()
b.s.close()

# UseOplocks 0: nothing is granted and a second opener never waits.
bed.restart(reg={(FILE_PARAMS, "UseOplocks"): 0})
a, b = Client("OPLNONE1"), Client("OPLNONE2")
make("none.dat")
fid, action = a.open("none.dat")
ck.check(fid is not None and not action & 0x8000,
         "UseOplocks 0: an oplock was granted (action %s)" % action)
start = time.time()
fb, _ = b.open("none.dat", flags=0)
ck.check(fb is not None and time.time() - start < 1.5, "UseOplocks 0: the second open waited")
a.s.settimeout(1)
ck.check(bed.recv_message(a.s) is None, "UseOplocks 0: the first opener got a break")
a.s.close()
b.s.close()
ck.done()
