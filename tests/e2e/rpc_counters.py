# ozkbed-args: --lp
# All ten in-process RPC interfaces are registered: one call on each pipe moves that interface's
# row of counters in Scnts (2312..3692) and no other, and the per-interface sums the winreg
# performance data's "Server" object reports (its counters 6 to 15) match the sums of the rows.
import struct

import bed
import rpcifs
from impacket.dcerpc.v5 import rrp

ck = bed.Checks()

for i, (pipe, _, _) in enumerate(rpcifs.COUNTER_ORDER):
    before = rpcifs.counter_sums()
    try:
        rpcifs.call(pipe, admin=True)
    except Exception as e:
        ck.check(False, "%s: %s" % (pipe, e))
        continue
    after = rpcifs.counter_sums()
    moved = [p for (p, _, _), a, b in zip(rpcifs.COUNTER_ORDER, before, after) if a != b]
    ck.check(moved == [pipe] and after[i] == before[i] + 1,
             "%s moved %r (%d to %d)" % (pipe, moved, before[i], after[i]))

# The "Server" object's counters 6 to 15 are the ten sums, in the same order.
d = bed.rpc("winreg", rrp.MSRPC_UUID_RRP, admin=True)
perf = rrp.hOpenPerformanceData(d)["phKey"]
req = rrp.BaseRegQueryValue()
req["hKey"] = perf
req["lpValueName"] = "Global\0"
req["lpData"] = b"\0" * 4096
req["lpcbData"] = 4096
req["lpcbLen"] = 4096
data = b"".join(d.request(req)["lpData"])
sums = rpcifs.counter_sums()
header = struct.unpack_from("<I", data, 24)[0]
block = header + 704  # the object's header and its 16 counter definitions come first
reported = list(struct.unpack_from("<10I", data, block + 36))
ck.check(reported == sums, "Server object %r, Scnts rows %r" % (reported, sums))
rrp.hBaseRegCloseKey(d, perf)
d.disconnect()
ck.done()
