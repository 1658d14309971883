# NetServiceGetInfo (API 96) by descriptor, for tuser and Administrator alike (everyone may read
# a service's status): SERVER, which ozk.ctrl records as installed, at levels 0, 1 and 2 with the
# fixed sizes 16, 24 and 88 as the total; a buffer of 0 gives the total alone. A service that is
# not installed, or unknown, gives 2184; a name of 0 or 16 characters 87; level 3 124. Asked
# again while the service table has not changed, the server answers from its cache without a
# _mcp_GETSVC to ozk.ctrl.
import bed
import rap

ck = bed.Checks()
DESC = {0: "B16", 1: "B16WDW", 2: "B16WDWB64"}
GETSVC = 25


def conn(user, password, name):
    c = bed.impacket_conn(name)
    c.login(user, password, "TESTDOM")
    return c, c.getSMBServer(), c.connectTree("IPC$")


def getinfo(srv, tid, name, level, buflen=0x1000, desc=None):
    return rap.call(srv, tid, 96, "zWrLh", desc or DESC.get(level, "B16"), [name, level, buflen])


def getsvc_count():
    return bed.scnts(bed.SC_MCPCOUNTS + 4 * GETSVC)


ac, asrv, atid = conn("Administrator", bed.ADMIN_PASSWORD, "RAPSVCA1")
tc, tsrv, ttid = conn("tuser", bed.PASSWORD, "RAPSVCT1")

for who, srv, tid in (("Administrator", asrv, atid), ("tuser", tsrv, ttid)):
    for level, size in ((0, 16), (1, 24), (2, 88)):
        r = getinfo(srv, tid, "server", level)
        ok = ck.check(r.status == 0 and r.params == [size] and len(r.records) == 1,
                      "%s level %d: %s %r" % (who, level, r.status, r.params))
        if ok:
            ck.check(r.records[0][0] == "SERVER", "name %r" % r.records[0][0])
        if ok and level >= 1:
            ck.check(r.records[0][1] & 3 == 3, "installed: status %#x" % r.records[0][1])

r = getinfo(asrv, atid, "SERVER", 1, buflen=0)
ck.check(r.status == 0 and r.params == [24] and not r.records, "buffer 0: %s %r %r"
         % (r.status, r.params, r.records))

for name, level, want, what in (("REPLICATOR", 1, 2184, "a service not installed"),
                                ("NOSUCHSERVICE", 0, 2184, "an unknown service"),
                                ("", 0, 87, "an empty name"),
                                ("A" * 16, 0, 87, "a name of 16 characters"),
                                ("SERVER", 3, 124, "level 3")):
    r = getinfo(asrv, atid, name, level)
    ck.check(r.status == want and not r.records, "%s: %s" % (what, r.status))

# The table has not changed since the calls above: no question to ozk.ctrl.
before = getsvc_count()
for _ in range(3):
    getinfo(tsrv, ttid, "SERVER", 2)
after = getsvc_count()
ck.check(after == before, "_mcp_GETSVC %d then %d while the table stayed" % (before, after))

ac.logoff()
tc.logoff()
ck.done()
