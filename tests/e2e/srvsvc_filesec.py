# File security through the server service. NetrpGetFileSecurity of DISK\x.txt as the
# Administrator gives the file's self-relative descriptor from the ACL store, with a DACL;
# NetrpSetFileSecurity stores a new DACL (Everyone: full control, then one granting Everyone
# read only), which the next get returns; a descriptor in absolute form gives 1338 (the mapped invalid-descriptor status), one shorter
# than its header 87, an unknown share 2310 and a missing file 2. tuser, whom the new DACL
# grants reading only, may read the descriptor but not change it (5).
import os
import struct

import bed

from impacket.dcerpc.v5 import srvs
from impacket.dcerpc.v5.rpcrt import DCERPCException

ck = bed.Checks()
disk = bed.path("shares", "disk")
with open(os.path.join(disk, "x.txt"), "w") as f:
    f.write("guarded\n")
os.chmod(os.path.join(disk, "x.txt"), 0o666)
DACL_INFO = 4
EVERYONE = bytes([1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0])  # S-1-1-0


def sd_with(mask):
    """A self-relative descriptor whose DACL grants Everyone the mask."""
    ace = struct.pack("<BBHI", 0, 0, 8 + len(EVERYONE), mask) + EVERYONE
    acl = struct.pack("<BBHHH", 2, 0, 8 + len(ace), 1, 0) + ace
    return struct.pack("<BBHIIII", 1, 0, 0x8004, 0, 0, 0, 20) + acl


def dacl_masks(sd):
    """The access masks of the DACL's ACEs of a self-relative descriptor."""
    control, = struct.unpack_from("<H", sd, 2)
    off, = struct.unpack_from("<I", sd, 16)
    if not control & 4 or not off:
        return None
    count, = struct.unpack_from("<H", sd, off + 4)
    masks, at = [], off + 8
    for _ in range(count):
        size, = struct.unpack_from("<H", sd, at + 2)
        masks.append(struct.unpack_from("<I", sd, at + 4)[0])
        at += size
    return masks


def status(fn, *args):
    try:
        return 0, fn(*args)
    except DCERPCException as e:
        return e.get_error_code(), None


admin = bed.rpc("srvsvc", srvs.MSRPC_UUID_SRVS, admin=True, name="SECADM01")
st, sd = status(srvs.hNetrpGetFileSecurity, admin, "DISK\0", "x.txt\0", DACL_INFO)
ck.check(st == 0 and sd and struct.unpack_from("<H", sd, 2)[0] & 0x8000,
         "get: %s %r" % (st, sd[:8] if sd else sd))

for mask in (0x1F01FF, 0x1200A9):
    st, _ = status(srvs.hNetrpSetFileSecurity, admin, "DISK\0", "x.txt\0", DACL_INFO,
                   sd_with(mask))
    ck.check(st == 0, "set %#x: %s" % (mask, st))
    st, sd = status(srvs.hNetrpGetFileSecurity, admin, "DISK\0", "x.txt\0", DACL_INFO)
    ck.check(st == 0 and sd and dacl_masks(sd) == [mask], "after set %#x: %s %r" %
             (mask, st, dacl_masks(sd) if sd else None))

absolute = bytearray(sd_with(0x1F01FF))
absolute[2:4] = struct.pack("<H", 0x0004)
rows = [
    ("absolute form", "DISK\0", "x.txt\0", bytes(absolute), 1338),
    ("shorter than its header", "DISK\0", "x.txt\0", sd_with(0x1F01FF)[:12], 87),
    ("unknown share", "NOSUCH\0", "x.txt\0", sd_with(0x1F01FF), 2310),
    ("missing file", "DISK\0", "nofile.txt\0", sd_with(0x1F01FF), 2),
]
for what, share, name, desc, want in rows:
    st, _ = status(srvs.hNetrpSetFileSecurity, admin, share, name, DACL_INFO, desc)
    ck.check(st == want, "%s: %s, want %d" % (what, st, want))
st, sd = status(srvs.hNetrpGetFileSecurity, admin, "DISK\0", "x.txt\0", DACL_INFO)
ck.check(sd and dacl_masks(sd) == [0x1200A9], "refused sets changed the descriptor")

user = bed.rpc("srvsvc", srvs.MSRPC_UUID_SRVS, name="SECUSR01")
st, sd = status(srvs.hNetrpGetFileSecurity, user, "DISK\0", "x.txt\0", DACL_INFO)
ck.check(st == 0 and sd, "tuser get: %s" % st)
st, _ = status(srvs.hNetrpSetFileSecurity, user, "DISK\0", "x.txt\0", DACL_INFO,
               sd_with(0x1F01FF))
ck.check(st == 5, "tuser set: %s" % st)
admin.disconnect()
user.disconnect()
ck.done()
