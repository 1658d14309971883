# ozkbed-args: --capture
# Server enumeration (APIs 94 and 104) against a browser channel that `bedtool browser` holds:
# with the browser flag clear both give 2184 and ozk.ctrl is not asked; with it set the two
# servers of the browser's list come back with their comments, a domain enumeration asks for
# list code 12 and raises its counter, a type filter keeps the servers with a bit of it, an
# unknown type gives 1, a status answer is the result, smbclient in LANMAN2 mode lists both
# servers, and tshark decodes the enumeration replies without a malformed frame.
import os
import subprocess

import bed
import rap

ck = bed.Checks()
VISIBLE = bed.SC_MCPCOUNTS + 4 * 23  # _mcp_VISIBLESRVS requests ozk.ctrl has taken

SERVERS = ("ALPHA 4 1 0x00000003 the first server\n"
           "BRAVO 4 2 0x00000201 print and more\n")


c = bed.impacket_conn("ENUMCLI1")
c.login("tuser", bed.PASSWORD, "TESTDOM")
srv, tid = c.getSMBServer(), c.connectTree("IPC$")


def enum2(stype, level=1, domain="", buflen=0x1000):
    return rap.call(srv, tid, 104, "WrLehDz", "B16BBDz" if level else "B16",
                    [level, buflen, stype, domain])


def names(r):
    return sorted(rec[0] for rec in r.records)


# Browser flag clear: refused before ozk.ctrl is asked.
bed.set_browser_flag(False)
before = bed.scnts(VISIBLE)
r94 = rap.call(srv, tid, 94, "WrLeh", "B16BBDz", [1, 0x1000])
r104 = enum2(0xFFFFFFFF)
ck.check(r94.status == 2184 and r104.status == 2184,
         "browser not running: %s %s" % (r94.status, r104.status))
ck.check(bed.scnts(VISIBLE) == before, "_mcp_VISIBLESRVS sent without a browser")

bed.set_browser_flag(True)
b = bed.Browser(SERVERS)
try:
    r = rap.call(srv, tid, 94, "WrLeh", "B16BBDz", [1, 0x1000])
    ck.check(r.status == 0 and r.entries == 2 and r.params == [2] and
             [(x[0], x[1], x[2], x[3], x[4]) for x in r.records] ==
             [("ALPHA", 4, 1, 3, "the first server"), ("BRAVO", 4, 2, 0x201, "print and more")],
             "NetServerEnum level 1: %s %s %s %r" % (r.status, r.entries, r.params, r.records))
    r = rap.call(srv, tid, 94, "WrLeh", "B16", [0, 0x1000])
    ck.check(r.status == 0 and names(r) == ["ALPHA", "BRAVO"], "level 0: %r" % r.records)
    r = rap.call(srv, tid, 94, "WrLeh", "B16", [2, 0x1000])
    ck.check(r.status == 124, "level 2: %s" % r.status)

    rc, out = bed.netrap("server", "domain")
    ck.check("ALPHA" in out and "BRAVO" in out and "the first server" in out and
             "print and more" in out, "net rap server domain: %d %r" % (rc, out))

    counters = (bed.SC_SERVERENUMS, bed.SC_FILTERENUMS, bed.SC_DOMAINENUMS)
    start = bed.scnts(*counters)
    asked = len(b.questions())
    rc, out = bed.netrap("domain")
    ck.check("ALPHA" in out and "BRAVO" in out, "net rap domain: %d %r" % (rc, out))
    bed.wait_for(lambda: len(b.questions()) > asked, 10)
    q = b.questions()[asked:]
    ck.check(q and q[-1][0] == 12 and q[-1][1] == 0, "net rap domain asked %r" % q)
    ck.check(bed.scnts(*counters) == [start[0], start[1], start[2] + 1],
             "counters %r then %r" % (start, bed.scnts(*counters)))

    # The type decoding: list code, local flag and filter as the browser saw them.
    for stype, want_status, want_names, want_q in (
            (0xFFFFFFFF, 0, ["ALPHA", "BRAVO"], (1, 0)),
            (0x00000002, 0, ["ALPHA"], (1, 0)),
            (0x00000200, 0, ["BRAVO"], (1, 0)),
            (0x40000000, 0, ["ALPHA", "BRAVO"], (1, 1)),
            (0xC0000000, 0, ["ALPHA", "BRAVO"], (12, 1)),
            (0x80000000, 0, ["ALPHA", "BRAVO"], (12, 0)),
            (0x80000001, 1, [], None),
            (0x40000002, 1, [], None)):
        asked = len(b.questions())
        r = enum2(stype)
        if want_q:
            # The browser's log line reaches the reader thread after its answer.
            bed.wait_for(lambda: len(b.questions()) > asked, 10)
        q = b.questions()[asked:]
        ck.check(r.status == want_status and names(r) == want_names and
                 (r.params == [len(want_names)] or want_status),
                 "type 0x%08x: %s %r %r" % (stype, r.status, r.params, names(r)))
        got_q = q[-1][:2] if q else None
        ck.check(got_q == want_q, "type 0x%08x asked %r" % (stype, q))

    asked = len(b.questions())
    r = enum2(0xFFFFFFFF, domain="OTHERDOMAINNAMEISLONG")
    bed.wait_for(lambda: len(b.questions()) > asked, 10)
    q = b.questions()[asked:]
    ck.check(r.status == 0 and q and q[-1][2] == "OTHERDOMAINNAME",
             "the domain cut to 15: %s %r" % (r.status, q))

    # A buffer length of 0: the count, no records.
    r = enum2(0xFFFFFFFF, buflen=0)
    ck.check(r.status in (0, 234) and r.params == [2] and not r.records,
             "no buffer: %s %r %r" % (r.status, r.params, r.records))

    env = dict(os.environ)
    lm = subprocess.run(["smbclient", "-s", bed.conf("lm"), "--option=client max protocol=LANMAN2",
                         "--option=client min protocol=LANMAN1", "-p", "139", "-I", "127.0.0.1",
                         "-n", "ENUMLM01", "-W", "TESTDOM", "-U", "tuser%" + bed.PASSWORD,
                         "-L", "TESTSRV"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                        text=True, timeout=60, env=env)
    ck.check("ALPHA" in lm.stdout and "BRAVO" in lm.stdout, "smbclient -L (LANMAN2):\n" +
             lm.stdout)
finally:
    b.stop()

b = bed.Browser("STATUS 53\n")
try:
    for api, call in ((94, lambda: rap.call(srv, tid, 94, "WrLeh", "B16", [0, 0x1000])),
                      (104, lambda: enum2(0xFFFFFFFF, level=0))):
        r = call()
        ck.check(r.status == 53 and not r.records, "status answer, API %d: %s %r"
                 % (api, r.status, r.records))
finally:
    b.stop()
c.close()

# The enumeration replies as tshark decodes them.
cap = bed.path("artifacts", "capture.pcapng")


def tshark(*args):
    if not os.path.exists(cap):
        return ""
    return subprocess.run(["tshark", "-r", cap, "-o", "tcp.analyze_sequence_numbers:FALSE"] +
                          list(args), capture_output=True, text=True).stdout


def decoded():
    return tshark("-Y", "lanman && tcp.srcport == 139", "-V")


bed.wait_for(lambda: "BRAVO" in decoded() and "NetServerEnum2" in decoded(), 30)
text = decoded()
ck.check("NetServerEnum2" in text and "ALPHA" in text and "print and more" in text,
         "tshark does not decode the enumeration replies:\n" + text[-3000:])
bad = tshark("-Y", "_ws.malformed && tcp.srcport == 139 && !(smb.tpc == 2 && lanman.status)")
ck.check(bad.strip() == "", "malformed frames:\n" + bad)
ck.done()
