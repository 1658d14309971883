r"""How long CLOSE of a rewritten file takes on an ext4 share, against the local close() of the
same rewrite in the same run. Run by hand as root inside the test bed of a benchmark tree:

    B=build/<tree>; cmake --build $B --target ozkbed_run
    $B/tests/bed/ozkbed run -- env PYTHONPATH=tests/bed /usr/bin/python3 \
        bench/filexfer/close_wait.py [--mib N] [--pairs N]

An ext4 loop image is mounted under the DISK share and holds a file of N MiB (default 256).
Each pair rewrites it twice, interleaved (local, SMB, local, SMB ...), at least 5 pairs:
- local (the baseline): open with O_TRUNC, write the N MiB in 60 KiB pieces, time close(); ext4
  starts writing back a truncated and rewritten file when its last descriptor closes, so this is
  the wait the file system puts on a close;
- SMB: a logged-on connection opens the file overwriting it (NT_CREATE_ANDX, FILE_OVERWRITE_IF),
  writes the same bytes with WRITE_ANDX of 60 KiB, and times the CLOSE round trip and an ECHO
  right after it (the server answers CLOSE before it closes the file, so a wait at the close
  holds up the session's next request); then, with
  WRITE_ANDX write-through set on every write, the same again (the client asked to wait); and
  once more opening the file as it is and cutting it to nothing with a WRITE_ANDX of no bytes
  (the truncation then happens on the descriptor the CLOSE closes).
The page cache is dropped between rewrites (sync; echo 1 > drop_caches), so each starts alike.
Printed: the medians (ms) and spreads of the three closes, and whether the file read back after
each SMB close holds the bytes written."""
import argparse
import hashlib
import os
import statistics
import struct
import subprocess
import sys
import time

import bed

ap = argparse.ArgumentParser(description=__doc__,
                             formatter_class=argparse.RawDescriptionHelpFormatter)
ap.add_argument("--mib", type=int, default=256)
ap.add_argument("--pairs", type=int, default=5)
args = ap.parse_args()
if args.pairs < 5:
    ap.error("--pairs must be at least 5")

PIECE = 60 * 1024
data = os.urandom(1 << 20) * args.mib
digest = hashlib.sha256(data).hexdigest()
disk = bed.path("shares", "disk")
area = os.path.join(disk, "ext4")
os.makedirs(area, exist_ok=True)
img = bed.path("close_wait.img")
subprocess.run(["truncate", "-s", "%dM" % (2 * args.mib + 256), img], check=True)
subprocess.run(["mkfs.ext4", "-q", "-F", img], check=True)
subprocess.run(["mount", "-o", "loop", img, area], check=True)
os.chmod(area, 0o777)
target = os.path.join(area, "big.bin")


def settle():
    os.sync()
    with open("/proc/sys/vm/drop_caches", "w") as f:
        f.write("1\n")


def local_close():
    fd = os.open(target, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o666)
    os.fchmod(fd, 0o666)  # tuser rewrites it over SMB
    for off in range(0, len(data), PIECE):
        os.write(fd, data[off:off + PIECE])
    t0 = time.monotonic()
    os.close(fd)
    return (time.monotonic() - t0) * 1000.0


def smb_close(c, writethrough, setsize=False):
    # NT_CREATE_ANDX overwriting the file, as smbclient's put over an existing file does.
    name = b"\\ext4\\big.bin"
    words = struct.pack("<BBHBHIIIQIIIIIB", 0xFF, 0, 0, 0, len(name), 0, 0, 0x0012019F, 0, 0x80,
                        7, 1 if setsize else 5, 0x40, 2, 0)
    r = c.x(0xA2, words, name + b"\0")
    if r is None or r.status != 0:
        sys.exit("open: %s" % (r and hex(r.status)))
    fid = struct.unpack_from("<H", r.words, 5)[0]
    mode = 1 if writethrough else 0
    if setsize:  # opened as it is, then cut to nothing by a WRITE_ANDX of no bytes
        w = struct.pack("<BBHHIIHHHHHI", 0xFF, 0, 0, fid, 0, 0, 0, 0, 0, 0, 64, 0)
        r = c.x(0x2F, w, b"")
        if r is None or r.status != 0:
            sys.exit("truncate: %s" % (r and hex(r.status)))
    for off in range(0, len(data), PIECE):
        piece = data[off:off + PIECE]
        w = struct.pack("<BBHHIIHHHHHI", 0xFF, 0, 0, fid, off & 0xFFFFFFFF, 0, mode, 0, 0,
                        len(piece), 64, off >> 32)
        r = c.x(0x2F, w, b"\0" + piece)
        if r is None or r.status != 0:
            sys.exit("write at %d: %s" % (off, r and hex(r.status)))
    # The server answers CLOSE before it closes the file; the ECHO right after it waits for
    # whatever the close left the session doing, so the two are timed together.
    t0 = time.monotonic()
    r = c.x(0x04, struct.pack("<HI", fid, 0))
    e = c.x(0x2B, struct.pack("<H", 1), b"x")
    ms = (time.monotonic() - t0) * 1000.0
    if r is None or r.status != 0 or e is None:
        sys.exit("close: %s" % (r and hex(r.status)))
    with open(target, "rb") as f:
        same = hashlib.sha256(f.read()).hexdigest() == digest
    return ms, same


try:
    fsp = r"SYSTEM\CurrentControlSet\Services\QuorvaneServer\FileServiceParameters"
    bed.restart(ini={("ozkserver", "debug"): "no"}, reg={(fsp, "MaxFilesizeInKB"): 0x400000})
    c = bed.DiskConn("CLOSEW01")
    print("load: %s" % open("/proc/loadavg").read().strip())
    local, plain, through, cut, intact = [], [], [], [], True
    for _ in range(args.pairs):
        for run in ("local", "smb", "through", "cut"):
            settle()
            if run == "local":
                local.append(local_close())
            else:
                ms, same = smb_close(c, run == "through", run == "cut")
                {"smb": plain, "through": through, "cut": cut}[run].append(ms)
                intact &= same
    for label, v in (("local close() after the rewrite", local), ("SMB CLOSE+ECHO", plain),
                     ("SMB CLOSE+ECHO, write-through", through),
                     ("SMB CLOSE+ECHO, cut by 0-byte write", cut)):
        print("%-34s median %8.1f ms (%.1f-%.1f) over %d rewrites of %d MiB" %
              (label, statistics.median(v), min(v), max(v), len(v), args.mib))
    print("file after every SMB close: %s" % ("as written" if intact else "DIFFERENT"))
finally:
    subprocess.run(["umount", "-l", area])
    os.remove(img)  # the bed's directory is kept with its artifacts
