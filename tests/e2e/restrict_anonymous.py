# RestrictAnonymous (SYSTEM\CurrentControlSet\Control\Lsa) with rpcclient as a null session
# (-U '' -N) and as tuser, and impacket's samr for the user list (rpcclient's SAM connect lies
# beyond the interface). The value restricts the share list alone: with 0 a null session reads
# the server information, the LSA policy, name and SID look-ups, the share list and the user list
# with its display information and a user's logon count; with 1 the share list is refused to it
# and everything else is still answered. tuser reads all of it with either value.
import re
import subprocess

from impacket.dcerpc.v5 import samr, transport
from impacket.dcerpc.v5.rpcrt import DCERPCException

import bed

ck = bed.Checks()


def rpcclient(cmd, null):
    creds = ["-U", "", "-N"] if null else ["-U", "tuser%" + bed.PASSWORD]
    r = subprocess.run(["rpcclient", "-s", bed.conf(), "-p", "139", "-I", "127.0.0.1", "-W",
                        "TESTDOM"] + creds + ["-c", cmd, "TESTSRV"],
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=60)
    return r.returncode, r.stdout


rc, out = rpcclient("lookupnames tuser", False)
m = re.search(r"tuser (S-1-5-21-[0-9-]+)", out)
ck.check(m is not None, "tuser's SID: %s" % out)
sid = m.group(1) if m else "S-1-5-32-544"
rid = int(sid.rsplit("-", 1)[1])

# command, the text of its answer, restricted by RestrictAnonymous 1 for a null session
ROWS = (
    ("srvinfo", "TESTSRV", False),
    ("lsaquery", "Domain Name: TESTDOM", False),
    ("lookupnames tuser", sid, False),
    ("lookupsids " + sid, "tuser", False),
    ("netshareenumall 1", "netname: IPC$", True),
)


def samr_reads(null):
    """The user list, its display information and tuser's logon record over samr, or the
    status that refused one of them."""
    c = bed.impacket_conn("RANON%d" % null)
    if null:
        c.login("", "")
    else:
        c.login("tuser", bed.PASSWORD, "TESTDOM")
    t = transport.SMBTransport("127.0.0.1", 139, "\\samr", smb_connection=c)
    d = t.get_dce_rpc()
    d.connect()
    d.bind(samr.MSRPC_UUID_SAMR)
    try:
        server = samr.hSamrConnect(d)["ServerHandle"]
        dsid = samr.hSamrLookupDomainInSamServer(d, server, "TESTDOM")["DomainId"]
        dom = samr.hSamrOpenDomain(d, server, samr.MAXIMUM_ALLOWED, domainId=dsid)["DomainHandle"]
        users = [e["Name"] for e in samr.hSamrEnumerateUsersInDomain(d, dom)["Buffer"]["Buffer"]]
        disp = samr.hSamrQueryDisplayInformation(d, dom, 1)["Buffer"]["UserInformation"]
        shown = [e["AccountName"] for e in disp["Buffer"]]
        u = samr.hSamrOpenUser(d, dom, samr.MAXIMUM_ALLOWED, rid)["UserHandle"]
        logon = samr.hSamrQueryInformationUser(d, u, 3)["Buffer"]["Logon"]
        return "tuser" in users and "tuser" in shown and logon["LogonCount"] >= 0
    except DCERPCException as e:
        return e.get_error_code()
    finally:
        d.disconnect()


def check_all(value):
    for cmd, text, restricted in ROWS:
        for null in (True, False):
            rc, out = rpcclient(cmd, null)
            answered = rc == 0 and text in out and "NT_STATUS_" not in out and \
                "WERR_" not in out
            want = not (null and restricted and value == 1)
            ck.check(answered == want, "RestrictAnonymous %d, %s, %s: answered %s, want %s: %s" %
                     (value, "null session" if null else "tuser", cmd, answered, want, out))
    for null in (True, False):
        r = samr_reads(null)
        ck.check(r is True, "RestrictAnonymous %d, %s, samr user list: %r" %
                 (value, "null session" if null else "tuser", r))


check_all(0)
bed.restart(reg={(r"SYSTEM\CurrentControlSet\Control\Lsa", "RestrictAnonymous"): 1})
check_all(1)
ck.done()
