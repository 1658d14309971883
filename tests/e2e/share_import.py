# volumemig and shareimport while the server runs: shares from a share file of the previous
# release and from registry definitions land in the share database, and smbclient (tuser)
# connects to each disk share and lists the file in its directory; shareimport then leaves no
# definition in the registry.
import os
import struct

import bed

ck = bed.Checks()
VOLUMEMIG = os.environ["BED_VOLUMEMIG"]
SHAREIMPORT = os.environ["BED_SHAREIMPORT"]
SHARES = r"SYSTEM\CurrentControlSet\Services\LanmanServer\Shares"


def share_dir(name):
    d = bed.path("shares", name.lower())
    os.makedirs(d, exist_ok=True)
    os.chmod(d, 0o777)
    with open(os.path.join(d, "in_%s.txt" % name.lower()), "w") as f:
        f.write(name)
    return d


def text(s, size):
    b = s.encode()[:size - 1]
    return b + b"\0" * (size - len(b))


def sharefile_record(name, path, remark):
    """A share record of a version 2 share file (1500 bytes): disk share, all permissions."""
    r = bytearray(1500)
    r[0:13] = text(name, 13)
    struct.pack_into("<H", r, 14, 0)
    r[16:66] = text(remark, 50)
    struct.pack_into("<HH", r, 66, 0x7F, 0xFFFF)
    r[70:199] = text(path, 129)
    return bytes(r)


def registry_value(path, remark):
    """A registry share definition: the 68-byte fixed part, then the strings it points to."""
    strings = [remark, path] + [""] * 9  # remark, path, then password ... last queue string
    fixed = bytearray(68)
    tail = b""
    for i, s in enumerate(strings):
        struct.pack_into("<I", fixed, 4 + 4 * i, 68 + len(tail))
        tail += s.encode() + b"\0"
    struct.pack_into("<IIHHHHH", fixed, 48, 0, 0, 0, 0x7F, 0xFFFF, 0, 0)
    return bytes(fixed) + tail


def lists(share, name):
    rc, out = bed.smbclient(["-c", "ls"], share=share, name=name)
    ck.check(bed.served(rc, out) and "in_%s.txt" % share.lower() in out,
             "%s: ls: %s" % (share, out.strip()[-300:]))


# volumemig: a header and two records, one of them a free slot.
header = b"\0ShareQvu4.0" + b"\0" * (1500 - 12)
mig = share_dir("MIG1")
with open(os.path.join(bed.ROOT, "sharefile"), "wb") as f:
    f.write(header + sharefile_record("MIG1", mig, "From the share file") +
            b"\0" * 1500)
rc, out, err = bed.run([VOLUMEMIG, "-v"])
ck.check(rc == 0 and out == "Read share:  MIG1\nEnd of file reached.\n",
         "volumemig: %d %r %r" % (rc, out, err))
lists("MIG1", "VOLMIG1")

# shareimport: two definitions, imported and removed from the registry.
for name in ("IMP1", "IMP2"):
    bed.reg_set(SHARES + "\\" + name, "", registry_value(share_dir(name), "Imported " + name))
rc, out, err = bed.run([SHAREIMPORT])
ck.check(rc == 1 and out == "Importing shares from the registry...\n"
         "All of 2 share entries imported.\nShare entries removed from the registry.\n",
         "shareimport: %d %r %r" % (rc, out, err))
for name in ("IMP1", "IMP2"):
    lists(name, "SHIMP" + name[-1])
rc, out, err = bed.run([SHAREIMPORT])
ck.check(rc == 0 and out == "", "shareimport again: %d %r %r" % (rc, out, err))
ck.done()
