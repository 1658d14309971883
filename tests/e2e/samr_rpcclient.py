# ozkbed-args: --capture
# rpcclient's enumdomusers over \PIPE\samr: its SAM connect asks for opnums 64, 62 and 57, which
# lie beyond the interface, so it reports NT_STATUS_RPC_PROCNUM_OUT_OF_RANGE; the server keeps
# serving samr afterwards.
import bed
from impacket.dcerpc.v5 import samr

ck = bed.Checks()
rc, out = bed.rpcclient("enumdomusers", admin=True)
ck.check("NT_STATUS_RPC_PROCNUM_OUT_OF_RANGE" in out, "rpcclient (%d): %s" % (rc, out[-500:]))
d = bed.rpc("samr", samr.MSRPC_UUID_SAMR, admin=True)
server = samr.hSamrConnect(d)["ServerHandle"]
r = samr.hSamrEnumerateDomainsInSamServer(d, server)
ck.check("TESTDOM" in [e["Name"] for e in r["Buffer"]["Buffer"]], "samr still served")
d.disconnect()
ck.done()
