# The Net API's machine-account calls (rpccli's net32.comp lines) against TESTSRV as the
# Administrator, impacket's samr and SMB logons as the oracle. NetDomainComputerAdd of a
# 15-character name at type 1 makes NAME$ with account control 0x80 and the name's first 14
# characters in lower case as its password: a logon as NAME$ with it is refused as a workstation
# trust account (0xC0000199), with another password as a logon failure (0xC000006D). Type 2 gives
# 0x100; type 3 gives 6120 and no account; a name of 16 characters 2351. NetDomainComputerDel of
# the workstation account deletes it; of an account without a trust bit 1317; of an unknown name
# 2221. NetDomainSyncServer reaches the netlogon service (its answer, not an RPC failure).
# tshark is not asked: the script runs without a capture.
import bed
from impacket.dcerpc.v5 import samr
from impacket.smbconnection import SessionError

ck = bed.Checks()
ADMIN_PW = bed.client_admin_password()
bed.ADMIN_PASSWORD = ADMIN_PW
SRV = "\\\\TESTSRV"
NAME = "WKSABCDEFGHIJKL"  # 15 characters


def run(lines):
    out = bed.rpccli(["logon Administrator %s TESTDOM" % ADMIN_PW] + lines)
    ck.check(out and out[0].get("rc") == "0", "logon: %s" % out[:1])
    out = out[1:]
    ck.check(len(out) == len(lines), "%d results for %d lines: %s" % (len(out), len(lines), out))
    return out + [{}] * (len(lines) - len(out))


s = bed.rpc("samr", samr.MSRPC_UUID_SAMR, admin=True, name="IMPSAM75")
server = samr.hSamrConnect(s)["ServerHandle"]
dom_sid = samr.hSamrLookupDomainInSamServer(s, server, "TESTDOM")["DomainId"]
domain = samr.hSamrOpenDomain(s, server, domainId=dom_sid)["DomainHandle"]


def control(name):
    """The account control of name, or None when there is no such account."""
    try:
        rid = samr.hSamrLookupNamesInDomain(s, domain, (name,))["RelativeIds"]["Element"][0]
    except samr.DCERPCSessionError:
        return None
    h = samr.hSamrOpenUser(s, domain, samr.MAXIMUM_ALLOWED, rid)["UserHandle"]
    info = samr.hSamrQueryInformationUser2(
        s, h, samr.USER_INFORMATION_CLASS.UserControlInformation)["Buffer"]
    samr.hSamrCloseHandle(s, h)
    return info["Control"]["UserAccountControl"]


def logon_status(user, password):
    c = bed.impacket_conn("IMPLOG75", timeout=30)
    try:
        c.login(user, password, "TESTDOM")
        return 0
    except SessionError as e:
        return e.getErrorCode()
    finally:
        try:
            c.close()
        except Exception:
            pass


out = run(["net32.compadd @null %s 1" % NAME, "net32.compadd %s SRVMACH75 2" % SRV,
           "net32.compadd @null WKS3TYPE 3", "net32.compadd @null %sX 1" % NAME])
ck.check(out[0].get("rc") == "0" and control(NAME + "$") == 0x80,
         "a workstation account: %s %s" % (out[0], control(NAME + "$")))
ck.check(out[1].get("rc") == "0" and control("SRVMACH75$") == 0x100,
         "a server account: %s %s" % (out[1], control("SRVMACH75$")))
ck.check(out[2].get("rc") == "6120" and control("WKS3TYPE$") is None, "type 3: %s" % out[2])
ck.check(out[3].get("rc") == "2351" and control(NAME + "X$") is None,
         "16 characters: %s" % out[3])
st = logon_status(NAME + "$", NAME[:14].lower())
ck.check(st == 0xC0000199, "a logon with the initial password: %#x" % st)
st = logon_status(NAME + "$", "wrongpassword")
ck.check(st == 0xC000006D, "a logon with another password: %#x" % st)

# An account X$ that is an ordinary user.
h = samr.hSamrCreateUser2InDomain(s, domain, "PLAIN75$", samr.USER_NORMAL_ACCOUNT,
                                  samr.MAXIMUM_ALLOWED)["UserHandle"]
samr.hSamrCloseHandle(s, h)
out = run(["net32.compdel %s %s" % (SRV, NAME), "net32.compdel @null PLAIN75",
           "net32.compdel @null NOSUCH75", "net32.syncserver %s" % SRV])
ck.check(out[0].get("rc") == "0" and control(NAME + "$") is None,
         "the workstation account deleted: %s" % out[0])
ck.check(out[1].get("rc") == "1317" and control("PLAIN75$") is not None,
         "an account without a trust bit: %s" % out[1])
ck.check(out[2].get("rc") == "2221", "an unknown name: %s" % out[2])
# The service's own answer (a primary controller has nothing to replicate from), not the RPC
# layer's failure.
ck.check(out[3].get("rc") not in (None, "1722", "1726"), "sync server: %s" % out[3])

samr.hSamrCloseHandle(s, domain)
samr.hSamrCloseHandle(s, server)
s.disconnect()
ck.done()
