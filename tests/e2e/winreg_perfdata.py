# ozkbed-args: --initial-reg
# Performance data over \PIPE\winreg with impacket's rrp as the Administrator: the query kinds
# by value name. "Global" and the object list "500" give the header and the 780-byte "Server"
# object; "238" and "Costly" the header alone; "Counter 009" and "Explain 009" the stored
# multi-strings of Perflib\009, scripts/initial.reg's as the bed loads it: title indexes 500-531
# and 1002-1021 with their texts; "Counter" without a language, and languages that are not 1 to 4
# hex digits ("009\..", "9\x"), 2; "FOREIGN x" and "addcounter" 5; 121 bytes for "Global" 234.
# The "Server" object's first counters are the Scnts words they name.
import struct

from impacket.dcerpc.v5 import rrp
from impacket.dcerpc.v5.rpcrt import DCERPCException
from impacket.dcerpc.v5.rrp import DCERPCSessionError

import bed

ck = bed.Checks()

d = bed.rpc("winreg", rrp.MSRPC_UUID_RRP, admin=True, name="IMPREG03")
perf = rrp.hOpenPerformanceData(d)["phKey"]


def query(name, size=8192):
    """(status, type, data) of a query of the performance key."""
    req = rrp.BaseRegQueryValue()
    req["hKey"] = perf
    req["lpValueName"] = name + "\0"
    req["lpData"] = b"\0" * size
    req["lpcbData"] = size
    req["lpcbLen"] = size
    try:
        r = d.request(req)
        return 0, r["lpType"], b"".join(r["lpData"])[:r["lpcbLen"]]
    except (DCERPCSessionError, DCERPCException) as e:
        return e.get_error_code(), None, b""


def block(data):
    """Total length, header length and object count of a PERF block."""
    total, header, objects = struct.unpack_from("<III", data, 20)
    return total, header, objects


st, kind, glob = query("Global")
ck.check(st == 0 and kind == 3 and glob[:8] == "PERF".encode("utf-16le"),
         "Global: %r %r" % (st, kind))
total, header, objects = block(glob)
ck.check(total == header + 780 and objects == 1, "Global block %d %d %d" % (total, header, objects))
for name in ("500", "238", "Costly"):
    st, kind, data = query(name)
    want = (header + 780, 1) if name == "500" else (header, 0)
    got = block(data)[::2] if st == 0 else None
    ck.check(st == 0 and kind == 3 and got == want, "%s: %r %r, want %r" % (name, st, got, want))

for name, first in (("Counter 009", 500), ("Explain 009", 501)):
    st, kind, data = query(name, 65536)
    texts = data.decode("utf-16le", "replace").split("\0")
    while texts and texts[-1] == "":
        texts.pop()
    want = [str(i) for i in list(range(first, 532, 2)) + list(range(first + 502, 1022, 2))]
    ck.check(st == 0 and kind == 7 and texts[::2] == want,
             "%s: %r %r %r" % (name, st, kind, texts[::2]))
    text = dict(zip(texts[::2], texts[1::2]))
    if name.startswith("Counter"):
        ck.check(text.get("500") == "Server" and text.get("1018") == "winreg Calls/sec",
                 "counter names: %r %r" % (text.get("500"), text.get("1018")))
    else:
        ck.check(text.get("1019", "").startswith("The rate of calls to the winreg RPC"),
                 "help text 1019: %r" % text.get("1019"))

for name, want in (("Counter", 2), ("Counter 009\\..", 2), ("Counter 9\\x", 2),
                   ("Counter 12345", 2), ("FOREIGN x", 5), ("addcounter", 5)):
    st, _, _ = query(name)
    ck.check(st == want, "%r: %r, want %d" % (name, st, want))
st, _, _ = query("Global", 121)
ck.check(st == 234, "Global into 121 bytes: %r" % st)

rrp.hBaseRegCloseKey(d, perf)
d.disconnect()
ck.done()
