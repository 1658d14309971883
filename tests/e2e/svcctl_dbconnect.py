# ozkbed-args:
# The service database's own descriptor decides every open of it, also one that asks for no
# access: ROpenSCManagerW always asks for connect (0x1) besides what it is given. As the
# Administrator over \PIPE\svcctl: with a descriptor granting Administrators all access, an open
# with access 0 is given a handle that may not enumerate (5); with one granting all but connect,
# the opens with access 0 and with enumerate are refused (5) and no handle is left; with all
# access granted again, they open.
import struct

from impacket.dcerpc.v5 import scmr
from impacket.dcerpc.v5.rpcrt import DCERPCException

import bed

ck = bed.Checks()
PATH = "/SC Manager Audit/SC_MANAGER OBJECT/ServicesActive"
ADMINS = bytes([1, 2, 0, 0, 0, 0, 0, 5]) + struct.pack("<II", 32, 544)


def status_of(fn):
    try:
        fn()
        return 0
    except DCERPCException as e:
        return getattr(e, "error_code", None)


def descriptor(mask):
    """Owner and group Administrators, a DACL granting Administrators mask."""
    ace = struct.pack("<BBHI", 0, 0, 8 + len(ADMINS), mask) + ADMINS
    dacl = struct.pack("<BBHHH", 2, 0, 8 + len(ace), 1, 0) + ace
    return (struct.pack("<BBHIIII", 1, 0, 0x8004, 20, 20 + len(ADMINS), 0, 20 + 2 * len(ADMINS))
            + ADMINS + ADMINS + dacl)


def open_db(access):
    try:
        r = scmr.hROpenSCManagerW(d, dwDesiredAccess=access)
        return 0, r["lpScHandle"]
    except DCERPCException as e:
        return getattr(e, "error_code", None), None


d = bed.rpc("svcctl", scmr.MSRPC_UUID_SCMR, admin=True, name="IMPSVC06")

bed.bedtool("sd", "set", PATH, descriptor(0xF003F).hex())
rc, db = open_db(0)
ck.check(rc == 0, "open with access 0, all granted: %r" % rc)
if db is not None:
    rc = status_of(lambda: scmr.hREnumServicesStatusW(d, db, dwServiceType=0x3F,
                                                          dwServiceState=3))
    ck.check(rc == 5, "enumeration through the connect-only handle: %r" % rc)
    scmr.hRCloseServiceHandle(d, db)

bed.bedtool("sd", "set", PATH, descriptor(0xF003E).hex())
for access in (0, scmr.SC_MANAGER_ENUMERATE_SERVICE):
    rc, db = open_db(access)
    ck.check(rc == 5 and db is None, "open with access %#x, connect not granted: %r"
             % (access, rc))

bed.bedtool("sd", "set", PATH, descriptor(0xF003F).hex())
for access in (0, scmr.SC_MANAGER_ENUMERATE_SERVICE):
    rc, db = open_db(access)
    ck.check(rc == 0, "open with access %#x, all granted again: %r" % (access, rc))
    if db is not None:
        rc = status_of(lambda: scmr.hREnumServicesStatusW(d, db, dwServiceType=0x3F,
                                                          dwServiceState=3))
        ck.check(rc == (0 if access else 5), "enumeration, handle of %#x: %r" % (access, rc))
        scmr.hRCloseServiceHandle(d, db)
d.disconnect()
ck.done()
