# Large transfers through impacket's SMB1 layer: 150 MiB written with WRITE_ANDX and WRITE_RAW and
# read back with READ_ANDX and READ_RAW, then READ_RAW and WRITE_RAW under every MaxRawSize bound
# with the file mapped and not mapped (only files without write permission are mapped).
# ozkbed-args: --reg SYSTEM\\CurrentControlSet\\Services\\QuorvaneServer\\FileServiceParameters:MaxFilesizeInKB=dword:4194304
import hashlib
import os

import bed
from impacket.smb import SessionError

ck = bed.Checks()
disk = bed.path("shares", "disk")
FSP = r"SYSTEM\CurrentControlSet\Services\QuorvaneServer\FileServiceParameters"
PARAMS = r"SYSTEM\CurrentControlSet\Services\QuorvaneServer\Parameters"


def sha(b):
    return hashlib.sha256(b).hexdigest()


def local_sha(name):
    h = hashlib.sha256()
    with open(os.path.join(disk, name), "rb") as f:
        while True:
            b = f.read(1 << 20)
            if not b:
                break
            h.update(b)
    return h.hexdigest()


def connect(name):
    c = bed.impacket_conn(name, timeout=60)
    c.login("tuser", bed.PASSWORD, "TESTDOM")
    s = c.getSMBServer()
    return c, s, s.tree_connect_andx("\\\\TESTSRV\\disk")


def put(s, tid, name, data, how, step):
    fid = s.open_andx(tid, name, 0x12, 0x42)[0]
    for off in range(0, len(data), step):
        piece = data[off:off + step]
        if how == "write_andx":
            s.write_andx(tid, fid, piece, off)
        else:
            s.write_raw(tid, fid, piece, off)
    s.close(tid, fid)


def get(s, tid, name, size, how, step):
    fid = s.open_andx(tid, name, 0x01, 0x40)[0]
    h = hashlib.sha256()
    off = 0
    while off < size:
        n = min(step, size - off)
        if how == "read_andx":
            b = s.read_andx(tid, fid, off, n)
        else:
            b = s.read_raw(tid, fid, off, n)
        if not b:
            break
        h.update(b)
        off += len(b)
    s.close(tid, fid)
    return h.hexdigest(), off


try:
    c, s, tid = connect("IMPBIG01")
    data = os.urandom(150 * 1024 * 1024)
    want = sha(data)
    for how, step in (("write_andx", 61440), ("write_raw", 65535)):
        name = "big_%s.bin" % how
        put(s, tid, name, data, how, step)
        ck.check(local_sha(name) == want, "150 MiB by %s: the share file differs" % how)
        for rhow, rstep in (("read_andx", 61440), ("read_raw", 65535)):
            got, n = get(s, tid, name, len(data), rhow, rstep)
            ck.check(got == want, "150 MiB by %s, read by %s: %d bytes, differ" % (how, rhow, n))
        os.unlink(os.path.join(disk, name))
    c.close()
    del data

    small = os.urandom(4 * 1024 * 1024 + 1)
    for maxraw in (8192, 32768, 65535):
        for mapped in (1, 0):
            bed.restart(reg={(PARAMS, "MaxRawSize"): maxraw, (FSP, "MemoryMapFiles"): mapped})
            c, s, tid = connect("IMPBIG02")
            name = "raw_%d_%d.bin" % (maxraw, mapped)
            put(s, tid, name, small, "write_raw", 65535)
            ck.check(local_sha(name) == sha(small), "WRITE_RAW at MaxRawSize %d" % maxraw)
            os.chmod(os.path.join(disk, name), 0o444)
            got, n = get(s, tid, name, len(small), "read_raw", 65535)
            ck.check(got == sha(small), "READ_RAW at MaxRawSize %d, mapped %d: %d bytes"
                     % (maxraw, mapped, n))
            c.close()
except SessionError as e:
    ck.check(False, "SMB error: %s" % e)
ck.done()
