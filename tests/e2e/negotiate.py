# Negotiate: the dialect chosen and the reply's form for each offer, the protocol start row,
# and refusals (a start row past every dialect the client has; maxclients reached).
import time

import bed

ck = bed.Checks()
DOM = len("TESTDOM")


def ask(dialects, data=None):
    s, a = bed.session("RAWNEG")
    msg = bed.negotiate(dialects) if data is None else bed.smb(0x72, data=data)
    r = bed.exchange(s, msg)
    s.close()
    return r


rows = [
    # offer, WordCount, dialect index, ByteCount (None: not checked)
    (["PC NETWORK PROGRAM 1.0", "NT LM 0.12"], 17, 1, None),
    (["NT LM 0.12"], 17, 0, 8 + 2 * DOM + 2),  # the domain right after the challenge
    (["LANMAN1.0"], 13, 0, 8),
    (["LANMAN2.1"], 13, 0, 8 + DOM + 1),
    (["PC NETWORK PROGRAM 1.0"], 1, 0, 0),
    (["FOO"], 1, 0xFFFF, 0),
    (["FOO", "BAR", "NT LM 0.12"], 17, 2, None),
]
for offer, wc, index, bc in rows:
    r = ask(offer)
    row = "/".join(offer)
    if not ck.check(r is not None, "%s: no reply" % row):
        continue
    ck.check(r.wc == wc and r.word(0) == index,
             "%s: WordCount %d index 0x%x" % (row, r.wc, r.word(0) if r.wc else -1))
    if bc is not None:
        ck.check(r.bc == bc, "%s: ByteCount %d, not %d" % (row, r.bc, bc))

# "NOTHINGS" before the chosen dialect marks a remote-boot client: ozk.ctrl is told once
# (_mcp_RIPLCLIENT, type 30, counted per type in SC_MCPCOUNTS); after it, nothing is said.
RIPL_COUNT = bed.SC_MCPCOUNTS + 4 * 30
before = bed.scnts(RIPL_COUNT)
r = ask(["NOTHINGS", "NT LM 0.12"])
ck.check(r is not None and r.wc == 17 and r.word(0) == 1, "NOTHINGS first: %s" % (r and r.wc))
ck.check(bed.wait_for(lambda: bed.scnts(RIPL_COUNT) == before + 1, 5),
         "NOTHINGS first: ozk.ctrl counted %d remote-boot clients" % (bed.scnts(RIPL_COUNT) - before))
r = ask(["NT LM 0.12", "NOTHINGS"])
ck.check(r is not None and r.word(0) == 0, "NOTHINGS after: index %s" % (r and r.word(0)))
time.sleep(0.5)
ck.check(bed.scnts(RIPL_COUNT) == before + 1, "NOTHINGS after: ozk.ctrl told again")

# An element with format code 3 is a malformed offer: 0xC000000D, class 2 code 1 for a client
# that has not negotiated NT statuses.
r = ask(None, data=b"\x03LANMAN1.0\0\x02NT LM 0.12\0")
ck.check(r is not None and r.wc == 0 and r.bc == 0 and r.status in (0xC000000D, 0x00010002),
         "format 3 element: %s" % (r and hex(r.status)))

# No challenge repeats over 10,000 negotiates, each on a connection of its own.
seen = set()
answered = 0
for i in range(10000):
    s, a = bed.session("RAWCHAL")
    r = bed.nt_negotiate(s)
    s.close()
    if r is not None and r.wc == 17:
        answered += 1
        seen.add(bytes(r.challenge))
ck.check(answered == 10000 and len(seen) == answered,
         "%d distinct challenges in %d answered negotiates" % (len(seen), answered))

# The start row: 1 leaves out the first dialect; 12 and past the table offer none.
for protocol, offer, index in [(1, ["NT LM 0.12", "LANMAN1.0"], 1),
                               (12, ["LANMAN1.0", "NT LM 0.12"], 0xFFFF),
                               (65535, ["LANMAN1.0", "NT LM 0.12"], 0xFFFF)]:
    bed.restart(ini={("ozkserver", "protocol"): protocol})
    before = bed.pids()
    r = ask(offer)
    ck.check(r is not None and r.word(0) == index,
             "protocol %d: index %s" % (protocol, r and hex(r.word(0))))
    if protocol == 1:
        rc, out = bed.smbclient(name="NEGCLI")
        ck.check("protocol negotiation failed" in out, "protocol 1: smbclient %r" % out)
        try:
            c = bed.impacket_conn("IMPNEG")
            c.login("tuser", bed.PASSWORD, "TESTDOM")
            ck.check(False, "protocol 1: impacket logged on")
        except Exception:
            pass
        ck.check(set(before) <= set(bed.pids()), "protocol 1: a server process ended")

bed.restart(ini={("ozkserver", "protocol"): 0, ("server", "maxclients"): 1})
held = bed.impacket_conn("IMPHELD")
held.login("tuser", bed.PASSWORD, "TESTDOM")
rc, out = bed.smbclient(name="OTHERCLI")
ck.check("protocol negotiation failed: NT_STATUS_REQUEST_NOT_ACCEPTED" in out,
         "maxclients 1: %r" % out)
held.logoff()
held.close()
ck.check(bed.wait_for(lambda: bed.scnts(bed.SC_CLIENTS) == 0, 10), "the held client stays")
rc, out = bed.smbclient(name="OTHERCLI")
ck.check(bed.served(rc, out), "maxclients 1 once free: %r" % out)
ck.done()
