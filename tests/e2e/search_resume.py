# Core SEARCH over 5,000 files with MaxCount 7, each request resuming with the last key of the one
# before: every name comes exactly once, in the share's own file system and on an ext4 image
# mounted inside the share (skipped without loop devices).
import os
import struct
import subprocess

import bed

ck = bed.Checks()
disk = bed.path("shares", "disk")
N = 5000


def populate(d):
    os.makedirs(d, exist_ok=True)
    os.chmod(d, 0o777)
    for i in range(N):
        open(os.path.join(d, "r%05d.dat" % i), "wb").close()


populate(os.path.join(disk, "many"))
image = bed.path("ext4.img")
ext4 = os.path.join(disk, "ext4")
mounted = False
try:
    with open(image, "wb") as f:
        f.truncate(64 << 20)
    subprocess.run(["mkfs.ext4", "-q", "-F", image], check=True, capture_output=True)
    os.makedirs(ext4)
    subprocess.run(["mount", "-o", "loop", image, ext4], check=True, capture_output=True)
    mounted = True
    populate(os.path.join(ext4, "many"))
except (OSError, subprocess.CalledProcessError) as e:
    print("no ext4 image (%s): skipped" % e)

s, r = bed.logged_on("SRCHRSUM")
ck.check(r is not None and r.status == 0, "logon")
uid = r.uid
words = struct.pack("<BBHHH", 0xFF, 0, 0, 0, 1)
x = bed.exchange(s, bed.smb(0x75, words, b"\0\\\\TESTSRV\\DISK\0?????\0", uid=uid))
ck.check(x is not None and x.status == 0, "tree connect")
tid = x.tid if x else 0


def search(pattern, key=b""):
    data = b"\x04" + pattern.encode() + b"\0\x05" + struct.pack("<H", len(key)) + key
    return bed.exchange(s, bed.smb(0x81, struct.pack("<HH", 7, 0), data, tid=tid, uid=uid))


def listing(pattern):
    names, key, requests = [], b"", 0
    while requests < N:
        x = search(pattern, key)
        requests += 1
        if not ck.check(x is not None and x.status == 0, "%s: request %d failed" %
                        (pattern, requests)):
            break
        n = x.word(0)
        ents = [x.data[3 + 43 * i:3 + 43 * (i + 1)] for i in range(n)]
        names += [e[30:43].split(b"\0")[0].decode() for e in ents]
        if n == 0 or struct.unpack_from("<H", ents[-1], 13)[0] == 0:
            break
        ck.check(n == 7, "%s: a short batch of %d before the end" % (pattern, n))
        key = ents[-1][:21]
    return names, requests


want = sorted("R%05d.DAT" % i for i in range(N))
for where in ["many"] + (["ext4\\many"] if mounted else []):
    names, requests = listing("\\%s\\*.*" % where)
    ck.check(len(names) == N and sorted(names) == want,
             "%s: %d names, %d distinct, %d requests" % (where, len(names), len(set(names)),
                                                          requests))
    ck.check(requests == (N + 6) // 7, "%s: %d requests" % (where, requests))
if mounted:
    s.close()
    subprocess.run(["umount", "-l", ext4])
ck.done()
