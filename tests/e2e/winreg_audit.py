# The object-access audits of the remote registry in the Security log, read back over
# \PIPE\eventlog: with auditing on, the Administrator gives a new key a SACL (success and failure
# of read access for Everyone) through winreg; opening it then writes an open audit (560) naming
# the key with the subsystem "Security" and the object type "Key", and closing the handle a close
# audit (562). Both records come back through impacket's even with their strings; a key without
# a SACL writes neither.
import struct

from impacket.dcerpc.v5 import rrp

import bed

ck = bed.Checks()

bed.bedtool("audit", "on")

EVERYONE = bytes([1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0])


def sacl_descriptor():
    """Self-relative, a SACL of one audit ACE: Everyone, read access, success and failure."""
    ace = struct.pack("<BBHI", 2, 0xC0, 8 + len(EVERYONE), 0x20019) + EVERYONE
    acl = struct.pack("<BBHHH", 2, 0, 8 + len(ace), 1, 0) + ace
    return struct.pack("<BBHIIII", 1, 0, 0x8010, 0, 0, 20, 0) + acl


d = bed.rpc("winreg", rrp.MSRPC_UUID_RRP, admin=True, name="IMPREG02")
hklm = rrp.hOpenLocalMachine(d)["phKey"]
rrp.hBaseRegCloseKey(d, rrp.hBaseRegCreateKey(d, hklm, "SOFTWARE\\OzkAudited")["phkResult"])
plain = rrp.hBaseRegCreateKey(d, hklm, "SOFTWARE\\OzkPlain")["phkResult"]
# Writing a SACL takes access to the system security of the key (the security privilege).
audited = rrp.hBaseRegOpenKey(d, hklm, "SOFTWARE\\OzkAudited",
                              samDesired=0x01000000 | 0x20019)["phkResult"]
sd = sacl_descriptor()
req = rrp.BaseRegSetKeySecurity()
req["hKey"] = audited
req["SecurityInformation"] = 8
req["pRpcSecurityDescriptor"]["lpSecurityDescriptor"] = sd
req["pRpcSecurityDescriptor"]["cbInSecurityDescriptor"] = len(sd)
req["pRpcSecurityDescriptor"]["cbOutSecurityDescriptor"] = len(sd)
ck.check(d.request(req)["ErrorCode"] == 0, "the SACL set")
rrp.hBaseRegCloseKey(d, audited)
rrp.hBaseRegCloseKey(d, plain)

for name in ("SOFTWARE\\OzkPlain", "SOFTWARE\\OzkAudited"):
    k = rrp.hBaseRegOpenKey(d, hklm, name, samDesired=0x20019)["phkResult"]
    rrp.hBaseRegCloseKey(d, k)
rrp.hBaseRegCloseKey(d, hklm)
d.disconnect()


def security_log():
    return bed.event_records("Security", name="IMPELF02")


def audits():
    recs = security_log()
    opened = [t for evid, t in recs if evid == 560 and any("OZKAUDITED" in s.upper() for s in t)]
    plain = [t for evid, t in recs if evid == 560 and any("OZKPLAIN" in s.upper() for s in t)]
    closed = [t for evid, t in recs if evid == 562 and "Security" in t]
    return opened, plain, closed


ck.check(bed.wait_for(lambda: audits()[0] and audits()[2], 20),
         "open and close audits of the audited key: %r" % (audits(),))
opened, plain, closed = audits()
if opened:
    ck.check("Security" in opened[-1] and "Key" in opened[-1],
             "the open audit's subsystem and object type: %r" % opened[-1])
ck.check(not plain, "a key without a SACL audited: %r" % plain)
ck.done()
