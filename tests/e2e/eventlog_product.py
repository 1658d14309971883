# ozkbed-args: --initial-reg
# The event log's start-up event (6009) on an installation laid down from scripts/initial.reg:
# ozk.ctrl reads the product's version, build, service pack and type from the Windows NT
# CurrentVersion key and writes them into the System log as the event's four strings, which come
# back over \PIPE\eventlog with impacket's even.
import struct

from impacket.dcerpc.v5 import even

import bed

ck = bed.Checks()

PRODUCT_EVENT = 6009


def records(blob):
    """(event id, [strings]) of each EVENTLOGRECORD in a read buffer."""
    out = []
    at = 0
    while at + 56 <= len(blob):
        length = struct.unpack_from("<I", blob, at)[0]
        if length < 56 or at + length > len(blob):
            break
        rec = blob[at:at + length]
        evid = struct.unpack_from("<I", rec, 20)[0] & 0xFFFF
        nstrings = struct.unpack_from("<H", rec, 26)[0]
        offset = struct.unpack_from("<I", rec, 36)[0]
        texts = rec[offset:].decode("utf-16le", "replace").split("\0")[:nstrings]
        out.append((evid, texts))
        at += length
    return out


def system_log():
    e = bed.rpc("eventlog", even.MSRPC_UUID_EVEN, admin=True, name="IMPELF09")
    h = even.hElfrOpenELW(e, "System", "")["LogHandle"]
    found = []
    while True:
        try:
            r = even.hElfrReadELW(e, h, even.EVENTLOG_SEQUENTIAL_READ |
                                  even.EVENTLOG_FORWARDS_READ, 0, 0x10000)
        except even.DCERPCSessionError:
            break
        found += records(b"".join(r["Buffer"]))
    even.hElfrCloseEL(e, h)
    e.disconnect()
    return found


product = [t for evid, t in system_log() if evid == PRODUCT_EVENT]
ck.check(product, "no start-up product event in the System log")
for strings in product:
    ck.check(strings == ["4.0", "1381", "Service Pack 6", "Uniprocessor Free"],
             "the product event's strings: %r" % (strings,))
ck.done()
