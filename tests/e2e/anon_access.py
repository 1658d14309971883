# A null session (impacket logged on with no name and no password) is checked as the anonymous
# logon on the RPC services, never as the system: on srvsvc and samr a right the anonymous logon
# lacks is refused while what every caller may do still works, and \PIPE\winreg and
# \PIPE\svcctl do not open for it. tuser is refused what the services' descriptors keep from
# plain users and may add an alias to the account domain, as its descriptor lets Users do; the
# Administrator, as a control, is granted every request.
from impacket.dcerpc.v5 import rrp, samr, scmr, srvs, transport
from impacket.dcerpc.v5.rpcrt import DCERPCException
from impacket.smbconnection import SessionError

import bed

ck = bed.Checks()


def null_rpc(pipe, uuid, name):
    c = bed.impacket_conn(name)
    c.login("", "")
    t = transport.SMBTransport("127.0.0.1", 139, "\\" + pipe, smb_connection=c)
    d = t.get_dce_rpc()
    d.connect()
    d.bind(uuid)
    return d


def status_of(fn):
    try:
        fn()
        return 0
    except DCERPCException as e:
        return e.get_error_code()


def share_enum_2(d):
    srvs.hNetrShareEnum(d, 2)


def server_info_101(d):
    srvs.hNetrServerGetInfo(d, 101)


def samr_create_alias(d):
    server = samr.hSamrConnect(d)["ServerHandle"]
    sid = samr.hSamrLookupDomainInSamServer(d, server, "TESTDOM")["DomainId"]
    dom = samr.hSamrOpenDomain(d, server, samr.MAXIMUM_ALLOWED, domainId=sid)["DomainHandle"]
    try:
        alias = samr.hSamrCreateAliasInDomain(d, dom, "anonalias")["AliasHandle"]
        samr.hSamrDeleteAlias(d, alias)
    finally:
        samr.hSamrCloseHandle(d, dom)


def samr_list_users(d):
    server = samr.hSamrConnect(d)["ServerHandle"]
    sid = samr.hSamrLookupDomainInSamServer(d, server, "TESTDOM")["DomainId"]
    dom = samr.hSamrOpenDomain(d, server, samr.MAXIMUM_ALLOWED, domainId=sid)["DomainHandle"]
    samr.hSamrEnumerateUsersInDomain(d, dom)


def winreg_create_key(d):
    hklm = rrp.hOpenLocalMachine(d, 0x20019 | 0x4)["phKey"]
    k = rrp.hBaseRegCreateKey(d, hklm, "SOFTWARE\\AnonKey")["phkResult"]
    rrp.hBaseRegDeleteKey(d, hklm, "SOFTWARE\\AnonKey")
    rrp.hBaseRegCloseKey(d, k)


def winreg_read(d):
    hklm = rrp.hOpenLocalMachine(d, 0x20019)["phKey"]
    rrp.hBaseRegCloseKey(d, hklm)


def scm_all_access(d):
    h = scmr.hROpenSCManagerW(d, dwDesiredAccess=0xF003F)["lpScHandle"]
    scmr.hRCloseServiceHandle(d, h)


def scm_connect(d):
    h = scmr.hROpenSCManagerW(d, dwDesiredAccess=scmr.SC_MANAGER_CONNECT)["lpScHandle"]
    scmr.hRCloseServiceHandle(d, h)


SAMR_DENIED = 0xC0000022
# service, pipe, interface, call, status for a null session, for tuser (the Administrator gets 0
# every time). A null session may not open \PIPE\winreg or \PIPE\svcctl at all (0xC0000022).
ROWS = (
    ("srvsvc share list level 2", "srvsvc", srvs.MSRPC_UUID_SRVS, share_enum_2, 5, 5),
    ("srvsvc server information 101", "srvsvc", srvs.MSRPC_UUID_SRVS, server_info_101, 0, 0),
    ("samr alias creation", "samr", samr.MSRPC_UUID_SAMR, samr_create_alias, SAMR_DENIED, 0),
    ("samr user list", "samr", samr.MSRPC_UUID_SAMR, samr_list_users, 0, 0),
    ("winreg key creation", "winreg", rrp.MSRPC_UUID_RRP, winreg_create_key, SAMR_DENIED, 5),
    ("winreg machine key read", "winreg", rrp.MSRPC_UUID_RRP, winreg_read, SAMR_DENIED, 0),
    ("svcctl manager all access", "svcctl", scmr.MSRPC_UUID_SCMR, scm_all_access, SAMR_DENIED,
     5),
    ("svcctl manager connect", "svcctl", scmr.MSRPC_UUID_SCMR, scm_connect, SAMR_DENIED, 0),
)
for n, (what, pipe, uuid, call, anon, user) in enumerate(ROWS):
    try:
        d = null_rpc(pipe, uuid, "ANONACC%d" % n)
        st = status_of(lambda: call(d))
        d.disconnect()
    except SessionError as e:
        st = e.getErrorCode()
    ck.check(st == anon, "null session, %s: %#x, want %#x" % (what, st or 0, anon))
    for name, admin, want in (("tuser", False, user), ("the Administrator", True, 0)):
        d = bed.rpc(pipe, uuid, admin=admin, name="ACC%d%d" % (n, admin))
        st = status_of(lambda: call(d))
        ck.check(st == want, "%s, %s: %#x, want %#x" % (name, what, st or 0, want))
        d.disconnect()
ck.done()
