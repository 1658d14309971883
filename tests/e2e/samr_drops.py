# \PIPE\samr connections dropped at random points, 50 times (a fixed seed): after a bind, inside
# a call whose reply is never read, or between calls with server, domain and user handles open.
# The server keeps serving, and the run's sanitizer logs (LeakSanitizer included) stay empty.
import random
import socket

import bed
from impacket.dcerpc.v5 import samr

ck = bed.Checks()
rng = random.Random(62)


def drop(d):
    s = d.get_rpc_transport().get_smb_connection().getSMBServer().get_socket()
    try:
        s.shutdown(socket.SHUT_RDWR)
    except OSError:
        pass
    s.close()


sid = None
seen = []
for i in range(50):
    point = rng.randrange(7)
    seen.append(point)
    try:
        d = bed.rpc("samr", samr.MSRPC_UUID_SAMR, admin=True, name="DROP%04d" % i)
    except Exception as e:
        ck.check(False, "round %d: connect: %s" % (i, e))
        continue
    try:
        if point == 0:
            drop(d)
            continue
        server = samr.hSamrConnect(d)["ServerHandle"]
        if sid is None:
            sid = samr.hSamrLookupDomainInSamServer(d, server, "TESTDOM")["DomainId"]
        if point == 1:
            drop(d)
            continue
        domain = samr.hSamrOpenDomain(d, server, domainId=sid)["DomainHandle"]
        if point == 2:
            # A call sent whose reply is never read.
            req = samr.SamrEnumerateUsersInDomain()
            req["DomainHandle"] = domain
            req["UserAccountControl"] = 0
            req["EnumerationContext"] = 0
            req["PreferedMaximumLength"] = 0xFFFFFFFF
            d.call(req.opnum, req)
            drop(d)
            continue
        users = samr.hSamrEnumerateUsersInDomain(d, domain)["Buffer"]["Buffer"]
        rid = [u["RelativeId"] for u in users if u["Name"] == "tuser"][0]
        user = samr.hSamrOpenUser(d, domain, userId=rid)["UserHandle"]
        if point == 3:
            drop(d)
            continue
        samr.hSamrQueryInformationUser(d, user, 21)
        if point == 4:
            req = samr.SamrQueryDisplayInformation()
            req["DomainHandle"] = domain
            req["DisplayInformationClass"] = 1
            req["Index"] = 0
            req["EntryCount"] = 100
            req["PreferredMaximumLength"] = 0xFFFF
            d.call(req.opnum, req)
            drop(d)
            continue
        samr.hSamrLookupIdsInDomain(d, domain, [rid])
        if point == 5:
            drop(d)
            continue
        for h in (user, domain, server):
            samr.hSamrCloseHandle(d, h)
        d.disconnect()
    except Exception as e:
        ck.check(False, "round %d (point %d): %s" % (i, point, e))

print("rounds by drop point:", [seen.count(p) for p in range(7)])
d = bed.rpc("samr", samr.MSRPC_UUID_SAMR, admin=True)
server = samr.hSamrConnect(d)["ServerHandle"]
r = samr.hSamrEnumerateDomainsInSamServer(d, server)
ck.check("TESTDOM" in [e["Name"] for e in r["Buffer"]["Buffer"]], "samr still served")
d.disconnect()
ck.done()
