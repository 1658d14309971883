# ozkbed-args: --capture
# The Net API's lookup and display calls (through rpccli's net32 lines) against TESTSRV, as tuser
# and as the Administrator, by each form of the server's name: NetLookupAccountName("tuser")
# gives the SID impacket's LsarLookupNames and rpcclient's lookupnames give; S-1-5-32-544 is the
# Builtin domain's alias Administrators (use 4), as rpcclient's lookupsids says; a domain name
# gives 2221 with the name stored; short buffers give 2123 with the sizes needed; display level 1
# equals impacket's display batch, page by page; the display index of "tuser" names its entry.
# tshark decodes every samr and lsarpc frame of the run without a malformed one.
import re

import bed
from impacket.dcerpc.v5 import lsad, lsat, samr

ck = bed.Checks()
ADMIN_PW = bed.client_admin_password()


def run(user, password, lines):
    out = bed.rpccli(["logon %s %s TESTDOM" % (user, password)] + lines)
    ck.check(out and out[0].get("rc") == "0", "%s logon: %s" % (user, out[:1]))
    return out[1:]


# ---- The oracles ------------------------------------------------------------------------------
t = bed.rpc("lsarpc", lsat.MSRPC_UUID_LSAT)
policy = lsad.hLsarOpenPolicy2(t, lsat.POLICY_LOOKUP_NAMES)["PolicyHandle"]
r = lsat.hLsarLookupNames(t, policy, ("tuser",))
dom = r["ReferencedDomains"]["Domains"][0]
TSID = "%s-%d" % (dom["Sid"].formatCanonical(), r["TranslatedSids"]["Sids"][0]["RelativeId"])
TDOM = dom["Name"]
t.disconnect()
rc, text = bed.rpcclient("lookupnames tuser")
m = re.search(r"tuser\s+(S-1-5-21-[0-9-]+)", text)
ck.check(m and m.group(1) == TSID, "rpcclient lookupnames tuser: %s (impacket %s)" % (text, TSID))
rc, text = bed.rpcclient("lookupsids S-1-5-32-544")
ck.check("Administrators" in text and "BUILTIN" in text.upper(), "rpcclient lookupsids: %s" % text)

d = bed.rpc("samr", samr.MSRPC_UUID_SAMR)
server = samr.hSamrConnect(d)["ServerHandle"]
dsid = samr.hSamrLookupDomainInSamServer(d, server, "TESTDOM")["DomainId"]
domain = samr.hSamrOpenDomain(d, server, domainId=dsid)["DomainHandle"]
disp = samr.hSamrQueryDisplayInformation(d, domain, 1)["Buffer"]["UserInformation"]["Buffer"]


def txt(v):
    # impacket hands some counted strings out as their UTF-16 bytes.
    return v.decode("utf-16-le") if isinstance(v, bytes) else str(v)


SHOWN = [(txt(e["AccountName"]), txt(e["AdminComment"]), txt(e["FullName"]), e["Rid"])
         for e in disp]
d.disconnect()
ck.check(any(n == "tuser" for n, _, _, _ in SHOWN), "impacket's display: %s" % SHOWN)

# ---- The calls --------------------------------------------------------------------------------
for user, password in (("tuser", bed.PASSWORD), ("Administrator", ADMIN_PW)):
    for srv in ("TESTSRV", "\\\\TESTSRV"):
        lines = [
            "net32.lookupname %s tuser" % srv,
            "net32.lookupsid %s S-1-5-32-544" % srv,
            "net32.lookupname %s TESTDOM" % srv,
            "net32.lookupname %s tuser 80 0" % srv,
            "net32.lookupname %s tuser 8" % srv,
            "net32.lookupsid %s %s 2" % (srv, TSID),
            "net32.lookupname %s nosuchaccount" % srv,
            "net32.display %s 1 0 1000" % srv,
            "net32.display %s 1 1000 10" % srv,
            "net32.display %s 7 0 10" % srv,
            "net32.displayindex %s 1 tuser" % srv,
        ]
        # Pages of two entries: the same entries, in order.
        lines += ["net32.display %s 1 %d 2" % (srv, i) for i in range(0, len(SHOWN), 2)]
        out = run(user, password, lines)
        what = "%s via %s" % (user, srv)
        ck.check(len(out) == len(lines), "%s: %d results: %s" % (what, len(out), out))
        if len(out) != len(lines):
            continue
        r = out[0]
        ck.check(r.get("rc") == "0" and r.get("sid") == TSID and r.get("use") == "1" and
                 r.get("domain", "").upper() == TDOM.upper(), "%s lookup tuser: %s" % (what, r))
        r = out[1]
        ck.check(r.get("rc") == "0" and r.get("name") == "Administrators" and
                 r.get("domain", "").upper() == "BUILTIN" and r.get("use") == "4",
                 "%s lookup S-1-5-32-544: %s" % (what, r))
        r = out[2]
        ck.check(r.get("rc") == "2221" and r.get("domain", "").upper() == "TESTDOM",
                 "%s lookup of the domain: %s" % (what, r))
        ck.check(out[3].get("rc") == "2123" and out[3].get("domainsize") == str(len(TDOM)),
                 "%s empty domain buffer: %s" % (what, out[3]))
        ck.check(out[4].get("rc") == "2123" and out[4].get("sidsize") == "28",
                 "%s short SID buffer: %s" % (what, out[4]))
        ck.check(out[5].get("rc") == "2123" and out[5].get("namesize") == "5",
                 "%s short name buffer: %s" % (what, out[5]))
        ck.check(out[6].get("rc") == "2221", "%s unknown name: %s" % (what, out[6]))
        r = out[7]
        got = [(r.get("name%d" % i), r.get("comment%d" % i), r.get("fullname%d" % i),
                r.get("id%d" % i)) for i in range(int(r.get("returned", "0")))]
        want = [(n.replace(" ", "_") or "-", c.replace(" ", "_") or "-",
                 f.replace(" ", "_") or "-", str(i)) for n, c, f, i in SHOWN]
        ck.check(r.get("rc") == "0" and got == want,
                 "%s display 1: %s, impacket %s" % (what, got, want))
        ck.check(all(r.get("next%d" % i) == str(i) for i in range(len(got))),
                 "%s next indexes: %s" % (what, r))
        tu = [i for i, g in enumerate(got) if g[0] == "tuser"]
        if tu:
            flags = int(r.get("flags%d" % tu[0]), 16)
            ck.check(flags & 0x201 == 0x201 and not flags & 0x40, "%s tuser's flags %x" % (what, flags))
        ck.check(out[8].get("rc") == "0" and out[8].get("returned") == "0",
                 "%s display past the end: %s" % (what, out[8]))
        ck.check(out[9].get("rc") == "124", "%s display level 7: %s" % (what, out[9]))
        ck.check(out[10].get("rc") == "0" and tu and out[10].get("index") == str(tu[0]),
                 "%s display index of tuser: %s" % (what, out[10]))
        paged = []
        for p in out[11:]:
            ck.check(p.get("rc") in ("0", "234"), "%s page: %s" % (what, p))
            paged += [p.get("name%d" % i) for i in range(int(p.get("returned", "0")))]
        ck.check(paged == [g[0] for g in got], "%s pages: %s" % (what, paged))

for proto in ("samr", "lsarpc"):
    bed.wait_for(lambda: bed.tshark("-Y", proto).strip() != "", 20)
    ck.check(bed.tshark("-Y", proto).strip() != "", "the capture holds %s frames" % proto)
    bad = bed.tshark("-Y", "%s && _ws.malformed" % proto)
    ck.check(not bad.strip(), "malformed %s frames:\n%s" % (proto, bad[:2000]))
ck.done()
