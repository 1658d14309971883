# ozkbed-args: --capture
# Workstation logon and logoff (APIs 132, 133) as a LAN Manager client sends them after its
# session setup: for the session's own user at its own computer the logon record names the
# account, the logon server "\\TESTSRV", the domain TESTDOM and "never" (0xFFFFFFFF) as logoff
# and kickoff time; a computer name differing only in case, or another user, gets 5; with a
# receive length of 0 only the size comes back; the logoff answers its 8-byte record. The handle
# calls 120 and 121 answer 0. NetGetDCName (119) names this server for its own domain and
# refuses "*" (87); a message (35) to a 16-character name is 2273. tshark decodes the replies
# as LANMAN, none malformed.
import bed
import rap

LOGON = "WB21BWDWWDDDDDDDzzzD"
ck = bed.Checks()


def block(user, computer, size, at):
    b = bytearray(size)
    u, w = user.encode()[:21], computer.encode()[:16]
    b[:len(u)] = u
    b[at:at + len(w)] = w
    return bytes(b)


def logon(user, computer, level=1, buflen=400):
    return rap.call(srv, tid, 132, "zzWb54WrLh", LOGON,
                    ["", "", level, block(user, computer, 54, 38), 54, buflen])


def logoff(user, computer, level=1):
    return rap.call(srv, tid, 133, "zzWb38WrLh", "WDW",
                    ["", "", level, block(user, computer, 38, 22), 38, 100])


c = bed.impacket_conn("RAPWKSTA")
c.login("tuser", bed.PASSWORD, "TESTDOM")
srv, tid = c.getSMBServer(), c.connectTree("IPC$")

r = logon("tuser", "RAPWKSTA")
ck.check(r.status == 0 and len(r.records) == 1 and not r.malformed,
         "logon: %s %s %r" % (r.status, r.malformed, r.records))
if r.records:
    v = r.records[0]
    ck.check(v[0] == 0 and v[1] == "tuser", "code and name: %r" % v[:2])
    ck.check(v[3] == 1, "privilege user: %r" % v[3])
    ck.check(v[9] == 0xFFFFFFFF and v[10] == 0xFFFFFFFF, "logoff, kickoff: %r" % v[9:11])
    ck.check(v[14] == "\\\\TESTSRV" and v[15] == "TESTDOM", "server, domain: %r" % v[14:16])
    ck.check(v[17] == 0xFFFFFFFF, "reserved word: %r" % v[17])
    size = 78 + len("\\\\TESTSRV") + 1 + len("TESTDOM") + 1 + len(v[16] or "") + 1
    ck.check(r.params == [size], "total size %r, want %d" % (r.params, size))

r = logon("tuser", "RAPWKSTA", buflen=0)
ck.check(r.status == 0 and r.records == [] and r.params and r.params[0] > 78,
         "logon without a buffer: %s %r %r" % (r.status, r.params, r.records))
for user, computer, level, want in (("tuser", "rapwksta", 1, 5), ("Administrator", "RAPWKSTA", 1, 5),
                                    ("tuser", "OTHERPC", 1, 5), ("tuser", "RAPWKSTA", 2, 124)):
    r = logon(user, computer, level)
    ck.check(r.status == want and r.records == [],
             "logon %s at %s level %d: %s, want %d" % (user, computer, level, r.status, want))

r = logoff("tuser", "RAPWKSTA")
ck.check(r.status == 0 and r.params == [8] and [list(x) for x in r.records] == [[0, 0, 0]],
         "logoff: %s %r %r" % (r.status, r.params, r.records))
r = logoff("Administrator", "RAPWKSTA")
ck.check(r.status == 5, "logoff of another user: %s" % r.status)

r = rap.call(srv, tid, 120, "WWrLh", "", [1, 2, 100])
ck.check(r.status == 0, "handle get: %s" % r.status)
r = rap.call(srv, tid, 121, "WWsTP", "W", [1, 2, 0], data=b"\x07\x00")
ck.check(r.status == 0, "handle set: %s %#x" % (r.status, r.smb_status))

# The domain controller's name: this server for its own domain, without asking the network.
for domain in ("", "TESTDOM"):
    r = rap.call(srv, tid, 119, "zrL", "B18", [domain, 100])
    ck.check(r.status == 0 and r.records and r.records[0][0] == "\\\\TESTSRV",
             "dc name of %r: %s %r" % (domain, r.status, r.records))
r = rap.call(srv, tid, 119, "zrL", "B18", ["*", 100])
ck.check(r.status == 87, "dc name of *: %s" % r.status)

# A message to a 16-character recipient, as Administrator (who may send): 2273.
a = bed.impacket_conn("RAPWKST2")
a.login("Administrator", bed.ADMIN_PASSWORD, "TESTDOM")
asrv, atid = a.getSMBServer(), a.connectTree("IPC$")
r = rap.call(asrv, atid, 35, "zsT", "", ["M" * 16], data=b"hello")
ck.check(r.status == 2273, "message to a 16-character name: %s" % r.status)
a.logoff()

rap.check_capture(ck)
c.logoff()
ck.done()
