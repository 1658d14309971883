# A share limited to one user admits one tree in the whole server: two clients in two server
# processes, the second refused (NT status and DOS forms) until the first disconnects or its
# session ends; a print share whose connect fails after the use was admitted gives the use back
# every time; the disk and print connection counters follow.
import struct

import bed

ck = bed.Checks()
TOOMANY, BADNETNAME = 0xC00000D0, 0xC00000CC

bed.bedtool("share", "add", "limited", bed.path("shares", "disk"), 1)
bed.bedtool("share", "add", "lp1", bed.path("shares", "disk"), 1, 1)
bed.restart(reg={(bed.PROC_PARAMS, "MinVCPerProc"): 1, (bed.PROC_PARAMS, "MaxVCPerProc"): 1})


class Client:
    """A crafted client logged on as tuser; nt: NT status codes (else DOS errors)."""

    def __init__(self, name, nt=True):
        self.name, self.mid, self.nt = name, 10, nt
        self.flags2 = 0x4001 if nt else 0x0001
        self.s, a = bed.session(name)
        n = bed.nt_negotiate(self.s)
        resp = bed.ntlmv1(bed.PASSWORD, n.challenge)
        words = struct.pack("<BBHHHHIHHII", 0xFF, 0, 0, 4356, 2, 0, 0, len(resp), len(resp), 0,
                            0x40 if nt else 0)
        r = bed.exchange(self.s, bed.smb(0x73, words, resp + resp + b"tuser\0TESTDOM\0Unix\0bed\0",
                                         mid=2, flags2=self.flags2))
        self.uid = r.uid if r else 0

    def send(self, cmd, words=b"", data=b"", tid=0):
        self.mid += 1
        return bed.exchange(self.s, bed.smb(cmd, words, data, flags2=self.flags2, tid=tid,
                                            uid=self.uid, mid=self.mid))

    def connect(self, share):
        """(status or (class, code), TID)."""
        x = self.send(0x75, struct.pack("<BBHHH", 0xFF, 0, 0, 0, 1),
                      b"\0\\\\TESTSRV\\" + share.encode() + b"\0?????\0")
        if x is None:
            return None, 0
        return (x.status if self.nt else (x.eclass, x.ecode)), x.tid

    def disconnect(self, tid):
        x = self.send(0x71, tid=tid)
        return x is not None and x.status == 0


def counters():
    return bed.scnts(bed.SC_DISKCONNS, bed.SC_PRINTCONNS)


a, b, d = Client("TREEA"), Client("TREEB"), Client("TREED", nt=False)
pids = {bed.serving_pid(n) for n in ("TREEA", "TREEB", "TREED")}
ck.check(len(pids) == 3, "the clients are not served by three processes: %s" % pids)
base = counters()

st, ta = a.connect("LIMITED")
ck.check(st == 0, "A's connect: %s" % st)
ck.check(counters() == [base[0] + 1, base[1]], "counters %s after A's connect" % counters())
st, _ = b.connect("LIMITED")
ck.check(st == TOOMANY, "B's connect while A holds the share: %s, want %#x" % (st, TOOMANY))
st, _ = d.connect("LIMITED")
ck.check(st == (1, 71), "a DOS client's connect while A holds the share: %s, want (1, 71)" % (st,))
ck.check(counters() == [base[0] + 1, base[1]], "counters %s after the refusals" % counters())

ck.check(a.disconnect(ta), "A's TREE_DISCONNECT failed")
# A's release reaches ozk.ctrl on A's own pipe: right after it, B's connect may still meet the
# use for a moment (only "too many" is accepted meanwhile).
seen = bed.tries(lambda: b.connect("LIMITED"), lambda x: x[0] == 0)
ck.check(seen[-1][0] == 0 and all(x[0] in (0, TOOMANY) for x in seen),
         "B's connect after A disconnected: %s" % [x[0] for x in seen])
st, tb = seen[-1]
st, _ = a.connect("LIMITED")
ck.check(st == TOOMANY, "A's connect while B holds the share: %s" % st)

# The end of B's session gives its use back.
b.s.close()
ck.check(bed.wait_for(lambda: a.connect("LIMITED")[0] == 0, 5),
         "the use of B's closed session was not given back")
ck.check(bed.wait_for(lambda: counters()[0] == base[0] + 1, 3),
         "counters %s after B's session ended" % counters())

# Connects to the limited print share are admitted and then fail (no print queue): each gives
# its use back. As above, right after the other process's release a connect may still meet the
# use for a moment; a use that is never given back stays refused.
for n in range(3):
    for c in (a, d):
        want, busy = (BADNETNAME, TOOMANY) if c.nt else ((2, 6), (1, 71))
        seen = bed.tries(lambda: c.connect("LP1")[0], lambda x: x == want)
        ck.check(seen[-1] == want and all(x in (want, busy) for x in seen),
                 "%s print connect %d: %s, want %s" % (c.name, n, seen, want))
ck.check(counters()[1] == base[1], "print counter %s after the failed connects" % counters())
a.s.close()
d.s.close()
ck.check(bed.wait_for(lambda: counters() == base, 5),
         "counters %s after every session ended, want %s" % (counters(), base))
ck.done()
