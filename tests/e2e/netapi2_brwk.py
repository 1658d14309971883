# ozkbed-args: --capture
# The Net API's browser and workstation calls (rpccli's net32.br and net32.wk lines) against
# TESTSRV as the Administrator. NetBrowserStatisticsGet at level 102 gives 124 and sends nothing
# (tshark sees no browser request of its operation). I_BrowserServerEnum at level 101 against
# the browser `bedtool browser serve` stands in for returns its entries; stopped, 2184; a name
# that does not answer gives 50 with the caller's buffer and count untouched.
# I_BrowserQueryStatistics right after I_BrowserResetStatistics gives zero counts.
# NetWkstaGetInfo32 at levels 100 to 102 and NetWkstaTransportEnum equal impacket's
# hNetrWkstaGetInfo and hNetrWkstaTransportEnum; NetWkstaStatisticsGet with options 1 gives 87
# and at level 1 124, NetWkstaUserGetInfo with a reserved name 87, and the workstation calls
# against a name that does not answer 50. tshark finds no malformed wkssvc frame.
import bed
from impacket.dcerpc.v5 import wkst

ck = bed.Checks()
ADMIN_PW = bed.client_admin_password()
bed.ADMIN_PASSWORD = ADMIN_PW
SRV = "\\\\TESTSRV"
SERVERS = ("ALPHA 4 10 0x00000003 the first server\n"
           "BRAVO 5 0 0x00001000\n")


def run(lines):
    out = bed.rpccli(["logon Administrator %s TESTDOM" % ADMIN_PW] + lines)
    ck.check(out and out[0].get("rc") == "0", "logon: %s" % out[:1])
    out = out[1:]
    ck.check(len(out) == len(lines), "%d results for %d lines: %s" % (len(out), len(lines), out))
    return out + [{}] * (len(lines) - len(out))


def s(v):
    """A text as rpccli prints it."""
    return str(v).rstrip("\x00").replace(" ", "_") or "-"


# ---- Browser
out = run(["net32.brstatsget %s 102" % SRV])
ck.check(out[0].get("rc") == "124" and out[0].get("buffer") == "0", "statistics 102: %s" % out[0])

b = bed.Browser(SERVERS, serve=True)
try:
    out = run(["net32.brenum %s 101 0xFFFFFFFF TESTDOM" % SRV, "net32.brenum @null 100 3 @null",
               "net32.brstatsreset %s" % SRV, "net32.brstats %s" % SRV])
    r = out[0]
    got = [(r.get("name%d" % i), r.get("type%d" % i), r.get("major%d" % i), r.get("minor%d" % i),
            r.get("comment%d" % i)) for i in range(int(r.get("read", "0") or 0))]
    ck.check(r.get("rc") == "0" and r.get("total") == "2" and
             got == [("ALPHA", "3", "4", "10", "the_first_server"),
                     ("BRAVO", "4096", "5", "0", "@null")], "level 101: %s" % r)
    ck.check(out[1].get("rc") == "0" and out[1].get("name0") == "ALPHA" and
             out[1].get("read") == "1", "level 100 of type 3: %s" % out[1])
    ck.check(out[2].get("rc") == "0", "statistics reset: %s" % out[2])
    ck.check(out[3].get("rc") == "0" and out[3].get("record") == "1" and
             out[3].get("counts") == "0", "statistics after the reset: %s" % out[3])
    bed.set_browser_flag(False)
    out = run(["net32.brenum %s 101 0xFFFFFFFF @null" % SRV])
    ck.check(out[0].get("rc") == "2184" and out[0].get("buffer") == "untouched" and
             out[0].get("read") == "untouched", "the browser stopped: %s" % out[0])
finally:
    b.stop()
out = run(["net32.brenum \\\\NOSUCH99 101 0xFFFFFFFF @null"])
ck.check(out[0].get("rc") == "50" and out[0].get("buffer") == "untouched" and
         out[0].get("read") == "untouched", "a name that does not answer: %s" % out[0])

# ---- Workstation against impacket's wkst
d = bed.rpc("wkssvc", wkst.MSRPC_UUID_WKST, admin=True, name="IMPWKS75")
out = run(["net32.wkgetinfo %s 100" % SRV, "net32.wkgetinfo @null 101",
           "net32.wkgetinfo %s 102" % SRV, "net32.wktransports %s" % SRV,
           "net32.wkstats %s 0 1" % SRV, "net32.wkstats %s 1 0" % SRV,
           "net32.wkstats %s 0 0" % SRV, "net32.wkusergetinfo x 0",
           "net32.wkgetinfo \\\\NOSUCH99 100", "net32.wktransports \\\\NOSUCH99"])
for r, level in zip(out[:3], (100, 101, 102)):
    i = wkst.hNetrWkstaGetInfo(d, level)["WkstaInfo"]["WkstaInfo%d" % level]
    p = "wki%d_" % level
    want = {"platform": str(i[p + "platform_id"]), "computer": s(i[p + "computername"]),
            "langroup": s(i[p + "langroup"]), "major": str(i[p + "ver_major"]),
            "minor": str(i[p + "ver_minor"])}
    if level >= 101:
        want["lanroot"] = s(i[p + "lanroot"])
    # Level 102 counts the logons at the time: rpccli's own session besides impacket's.
    ck.check(r.get("rc") == "0" and all(r.get(k) == v for k, v in want.items()) and
             (level != 102 or int(r.get("users", "0")) - i[p + "logged_on_users"] in (0, 1)),
             "level %d: %s, want %s" % (level, r, want))
tr = wkst.hNetrWkstaTransportEnum(d, 0)
ent = tr["TransportInfo"]["WkstaTransportInfo"]["Level0"]["Buffer"]
want = [(s(e["wkti0_transport_name"]), s(e["wkti0_transport_address"]),
         str(e["wkti0_number_of_vcs"]), str(e["wkti0_quality_of_service"]),
         str(e["wkti0_wan_ish"])) for e in ent]
r = out[3]
got = [(r.get("name%d" % i), r.get("address%d" % i), r.get("vcs%d" % i), r.get("qos%d" % i),
        r.get("wan%d" % i)) for i in range(int(r.get("read", "0") or 0))]
ck.check(r.get("rc") == "0" and got == want and got and
         r.get("total") == str(tr["TotalEntries"]), "transports: %s, want %s" % (r, want))
ck.check(out[4].get("rc") == "87" and out[4].get("buffer") == "untouched",
         "statistics with options 1: %s" % out[4])
ck.check(out[5].get("rc") == "124", "statistics at level 1: %s" % out[5])
ck.check(out[6].get("rc") == "0" and out[6].get("buffer") == "1", "statistics: %s" % out[6])
ck.check(out[7].get("rc") == "87" and out[7].get("buffer") == "untouched",
         "a reserved name: %s" % out[7])
ck.check(out[8].get("rc") == "50" and out[8].get("buffer") == "0",
         "workstation information of a name that does not answer: %s" % out[8])
ck.check(out[9].get("rc") == "50" and out[9].get("buffer") == "untouched" and
         out[9].get("read") == "untouched", "transports of a name that does not answer: %s" %
         out[9])
d.disconnect()

# NetBrowserStatisticsGet (browser operation 8) never went out, while the statistics reset
# (operation 6) did; tshark names no browser interface, and no other call of this script is an
# operation 8.
ops = bed.tshark("-Y", "dcerpc.pkt_type == 0", "-T", "fields", "-e", "dcerpc.opnum").split()
ck.check("6" in ops and "8" not in ops, "RPC requests sent: %s" % ops)
bad = bed.tshark("-Y", "wkssvc && _ws.malformed")
ck.check(not bad.strip(), "malformed wkssvc frames:\n%s" % bad)
ck.done()
