# The server under OZKSRV_RPCLIMIT=lsarpc:34,samr:50 (a test build's limit, set by the test's
# environment): lsarpc and samr are served with their first 34 and 50 operations only, so
# impacket's calls past them meet the run time's 1745 (the DCE fault for an operation out of
# range) while the older operations are answered by the real managers: LsarOpenPolicy2 (44) is
# refused and LsarOpenPolicy (6) opens the policy, which LsarQueryInformationPolicy and LsarClose
# use; LsarDeleteObject (34) is refused on it; SamrConnect2 (57) and SamrCreateUser2InDomain (50)
# are refused and SamrConnect (0), SamrLookupDomainInSamServer and SamrOpenDomain answer.
import os
import sys

from impacket.dcerpc.v5 import lsad, rpcrt, samr
from impacket.dcerpc.v5.dtypes import MAXIMUM_ALLOWED, NULL

import bed

if os.environ.get("OZKSRV_RPCLIMIT") != "lsarpc:34,samr:50":
    print("OZKSRV_RPCLIMIT=lsarpc:34,samr:50 is not set for this bed; skipped")
    sys.exit(77)

ck = bed.Checks()


def status_of(fn, *args, **kw):
    try:
        r = fn(*args, **kw)
        return r["ErrorCode"] if r is not None and "ErrorCode" in r.fields else 0
    except rpcrt.DCERPCException as e:
        return e.get_error_code() if e.get_error_code() is not None else str(e)


def out_of_range(got):
    return got in (0x6D1, 0x1C010002) or "op_rng" in str(got)


d = bed.rpc("lsarpc", lsad.MSRPC_UUID_LSAD, admin=True)
got = status_of(lsad.hLsarOpenPolicy2, d, MAXIMUM_ALLOWED)
ck.check(out_of_range(got), "LsarOpenPolicy2 past the limit: %r" % (got,))
policy = None
try:
    policy = lsad.hLsarOpenPolicy(d, MAXIMUM_ALLOWED)["PolicyHandle"]
except rpcrt.DCERPCException as e:
    ck.check(False, "LsarOpenPolicy under the limit: %s" % e)
if policy is not None:
    try:
        r = lsad.hLsarQueryInformationPolicy(
            d, policy, lsad.POLICY_INFORMATION_CLASS.PolicyAccountDomainInformation)
        name = r["PolicyInformation"]["PolicyAccountDomainInfo"]["DomainName"]
        ck.check(name != "", "the account domain %r" % name)
    except rpcrt.DCERPCException as e:
        ck.check(False, "LsarQueryInformationPolicy: %s" % e)
    got = status_of(lsad.hLsarDeleteObject, d, policy)
    ck.check(out_of_range(got), "LsarDeleteObject (34): %r" % (got,))
    ck.check(status_of(lsad.hLsarClose, d, policy) == 0, "LsarClose")
d.disconnect()

s = bed.rpc("samr", samr.MSRPC_UUID_SAMR, admin=True)
got = status_of(samr.hSamrConnect2, s)
ck.check(out_of_range(got), "SamrConnect2 (57): %r" % (got,))
server = None
try:
    server = samr.hSamrConnect(s)["ServerHandle"]
except rpcrt.DCERPCException as e:
    ck.check(False, "SamrConnect under the limit: %s" % e)
if server is not None:
    try:
        sid = samr.hSamrLookupDomainInSamServer(s, server, "TESTDOM")["DomainId"]
        domain = samr.hSamrOpenDomain(s, server, domainId=sid)["DomainHandle"]
        got = status_of(samr.hSamrCreateUser2InDomain, s, domain, "limited1")
        ck.check(out_of_range(got), "SamrCreateUser2InDomain (50): %r" % (got,))
        ck.check(status_of(samr.hSamrCloseHandle, s, domain) == 0, "SamrCloseHandle")
    except rpcrt.DCERPCException as e:
        ck.check(False, "the domain under the limit: %s" % e)
s.disconnect()
ck.done()
