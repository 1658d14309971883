# ozkbed-args: --peer-role member
# NetDomainComputerDel of server trust accounts, whose computer's own LSA is asked (rpccli's
# net32.comp lines on TESTSRV as the Administrator, impacket's samr the oracle): TESTSRV$, the
# primary controller itself (its LSA says account domain TESTDOM, role 3), gives 1373 and stays;
# PEERSRV$ of the member PEERSRV (bed.peer_join; made a server trust here), whose account
# domain is its own name, is deleted.
import bed
from impacket.dcerpc.v5 import samr

ck = bed.Checks()
bed.peer_join()
ADMIN_PW = bed.client_admin_password()
bed.ADMIN_PASSWORD = ADMIN_PW


def run(lines):
    out = bed.rpccli(["logon Administrator %s TESTDOM" % ADMIN_PW] + lines)
    ck.check(out and out[0].get("rc") == "0", "logon: %s" % out[:1])
    return (out[1:] + [{}] * len(lines))[:len(lines)]


s = bed.rpc("samr", samr.MSRPC_UUID_SAMR, admin=True, name="IMPSAM75")
server = samr.hSamrConnect(s)["ServerHandle"]
dom_sid = samr.hSamrLookupDomainInSamServer(s, server, "TESTDOM")["DomainId"]
domain = samr.hSamrOpenDomain(s, server, domainId=dom_sid)["DomainHandle"]


def user(name):
    try:
        rid = samr.hSamrLookupNamesInDomain(s, domain, (name,))["RelativeIds"]["Element"][0]
    except samr.DCERPCSessionError:
        return None
    return samr.hSamrOpenUser(s, domain, samr.MAXIMUM_ALLOWED, rid)["UserHandle"]


def control(name):
    h = user(name)
    if h is None:
        return None
    info = samr.hSamrQueryInformationUser2(
        s, h, samr.USER_INFORMATION_CLASS.UserControlInformation)["Buffer"]
    samr.hSamrCloseHandle(s, h)
    return info["Control"]["UserAccountControl"]


out = run(["net32.compadd @null TESTSRV 2", "net32.compdel @null TESTSRV"])
ck.check(out[0].get("rc") in ("0", "2224") and control("TESTSRV$") == 0x100,
         "TESTSRV$ a server trust: %s %s" % (out[0], control("TESTSRV$")))
ck.check(out[1].get("rc") == "1373" and control("TESTSRV$") == 0x100,
         "the primary's own account: %s %s" % (out[1], control("TESTSRV$")))

# The member's account as a server trust: PEERSRV's LSA names its own account domain PEERSRV.
ck.check(control("PEERSRV$") == 0x80, "PEERSRV$ joined: %s" % control("PEERSRV$"))
h = user("PEERSRV$")
buf = samr.SAMPR_USER_INFO_BUFFER()
buf["tag"] = samr.USER_INFORMATION_CLASS.UserControlInformation
buf["Control"]["UserAccountControl"] = 0x100
samr.hSamrSetInformationUser(s, h, buf)
samr.hSamrCloseHandle(s, h)
ck.check(control("PEERSRV$") == 0x100, "PEERSRV$ a server trust: %s" % control("PEERSRV$"))
out = run(["net32.compdel @null PEERSRV"])
ck.check(out[0].get("rc") == "0" and control("PEERSRV$") is None,
         "the member's account deleted: %s %s" % (out[0], control("PEERSRV$")))

samr.hSamrCloseHandle(s, domain)
samr.hSamrCloseHandle(s, server)
s.disconnect()
ck.done()
