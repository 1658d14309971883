# Connections to \pipe\lsarpc dropped with handles open and a call in flight, 50 times: each
# association's policy, account and secret handles are run down (the library releases them), the
# server answers a new connection afterwards, and the sanitizers report nothing at the bed's end.
from impacket.dcerpc.v5 import lsad, lsat
from impacket.dcerpc.v5.dtypes import MAXIMUM_ALLOWED

import bed

ck = bed.Checks()
for i in range(50):
    d = bed.rpc("lsarpc", lsad.MSRPC_UUID_LSAD, admin=True)
    policy = lsad.hLsarOpenPolicy2(d, MAXIMUM_ALLOWED)["PolicyHandle"]
    sid = lsad.hLsarQueryInformationPolicy(
        d, policy, lsad.POLICY_INFORMATION_CLASS.PolicyAccountDomainInformation)
    sid = sid["PolicyInformation"]["PolicyAccountDomainInfo"]["DomainSid"].formatCanonical()
    try:
        lsad.hLsarCreateAccount(d, policy, sid + "-%d" % (2000 + i))
    except Exception as e:  # an account left by an earlier run is fine too
        ck.check("OBJECT_NAME_COLLISION" in str(e), "account %d: %s" % (i, e))
    lsad.hLsarCreateSecret(d, policy, "OzkDrop%d" % i)
    # A lookup sent and the connection dropped before its answer.
    req = lsat.LsarLookupNames()
    req["PolicyHandle"] = policy
    req["Count"] = 1
    name = lsat.RPC_UNICODE_STRING()
    name["Data"] = "tuser"
    req["Names"].append(name)
    req["TranslatedSids"]["Sids"] = lsat.NULL
    req["LookupLevel"] = lsat.LSAP_LOOKUP_LEVEL.LsapLookupWksta
    d.call(req.opnum, req)
    d.get_rpc_transport().get_smb_connection().close()

d = bed.rpc("lsarpc", lsad.MSRPC_UUID_LSAD, admin=True)
policy = lsad.hLsarOpenPolicy2(d, MAXIMUM_ALLOWED)["PolicyHandle"]
r = lsad.hLsarClose(d, policy)
ck.check(r["ErrorCode"] == 0, "a new connection is served after the dropped ones")
d.disconnect()
ck.done()
