# The read and write commands through impacket's SMB1 layer: every write form with every read
# form over the sizes that cross buffer and piece limits, compared by sha256 on the client and in
# the share; offsets past 2 GiB land where the client put them; READ past the end returns nothing.
# ozkbed-args: --reg SYSTEM\\CurrentControlSet\\Services\\QuorvaneServer\\FileServiceParameters:MaxFilesizeInKB=dword:4194304
import hashlib
import os
import sys

import bed
from impacket.smb import SessionError

ck = bed.Checks()
disk = bed.path("shares", "disk")
SIZES = [0, 1, 4095, 65535, 65536, 1024 * 1024 + 1]


def sha(b):
    return hashlib.sha256(b).hexdigest()


def local_sha(name):
    with open(os.path.join(disk, name), "rb") as f:
        return sha(f.read())


c = bed.impacket_conn("IMPRW01", timeout=30)
c.login("tuser", bed.PASSWORD, "TESTDOM")
s = c.getSMBServer()
tid = s.tree_connect_andx("\\\\TESTSRV\\disk")
maxbuf = s._dialects_parameters["MaxBufferSize"]
CORE = maxbuf - 64  # core READ and WRITE stay inside the negotiated buffer


def put(fid, data, how):
    off = 0
    step = {"write": CORE, "write_andx": 61440, "write_raw": 65535}[how]
    while off < len(data):
        piece = data[off:off + step]
        if how == "write":
            s.write(tid, fid, piece, off)
        elif how == "write_andx":
            s.write_andx(tid, fid, piece, off)
        else:
            s.write_raw(tid, fid, piece, off)
        off += len(piece)


def get(fid, size, how):
    out = b""
    step = {"read": CORE, "read_andx": 61440, "read_raw": 65535}[how]
    while len(out) < size:
        n = min(step, size - len(out))
        if how == "read":
            b = s.read(tid, fid, len(out), n)
        elif how == "read_andx":
            b = s.read_andx(tid, fid, len(out), n)
        else:
            b = s.read_raw(tid, fid, len(out), n)
        if not b:
            break
        out += b
    return out


try:
    for size in SIZES:
        data = os.urandom(size)
        want = sha(data)
        for w in ("write", "write_andx", "write_raw"):
            name = "rw_%s_%d.bin" % (w, size)
            fid = s.open_andx(tid, name, 0x12, 0x42)[0]
            put(fid, data, w)
            s.close(tid, fid)
            ck.check(local_sha(name) == want, "%s of %d bytes: share file differs" % (w, size))
            fid = s.open_andx(tid, name, 0x01, 0x40)[0]
            for r in ("read", "read_andx", "read_raw"):
                got = get(fid, size, r)
                ck.check(sha(got) == want, "%s after %s of %d bytes: %d bytes back, differ"
                         % (r, w, size, len(got)))
            # Past the end: nothing, and no error.
            ck.check(s.read(tid, fid, size + 10, 100) == b"", "READ past the end")
            s.close(tid, fid)

    # Offsets above 31 and 32 bits on a sparse file.
    name = "rw_sparse.bin"
    fid = s.open_andx(tid, name, 0x12, 0x42)[0]
    s.write_andx(tid, fid, b"A" * 16, (1 << 31) + 4096)
    s.write(tid, fid, b"C" * 16, 0x80001000 + 64)
    s.close(tid, fid)
    with open(os.path.join(disk, name), "rb") as f:
        f.seek(0)
        ck.check(f.read(8192) == b"\0" * 8192, "the start of the sparse file was written")
        f.seek((1 << 31) + 4096)
        ck.check(f.read(16) == b"A" * 16, "WRITE_ANDX at 2^31 + 4096 not at its offset")
        f.seek(0x80001000 + 64)
        ck.check(f.read(16) == b"C" * 16, "WRITE at 0x80001040 not at its offset")
    fid = s.open_andx(tid, name, 0x01, 0x40)[0]
    ck.check(s.read_andx(tid, fid, (1 << 31) + 4096, 16) == b"A" * 16, "READ_ANDX at 2^31")
    s.close(tid, fid)
except SessionError as e:
    ck.check(False, "SMB error: %s" % e)

c.close()
ck.done()
