# pennox adds a share PUB2 on a new directory while the server runs, from one line of standard
# input; smbclient (tuser) puts a file there and gets it back; after `pennox -d` the share is gone
# for a new tree connect.
import os

import bed

ck = bed.Checks()
PENNOX = os.environ["BED_PENNOX"]


def pennox(args, stdin=""):
    return bed.run([PENNOX] + args, stdin)


pub = bed.path("shares", "pub2")
os.makedirs(pub)
os.chmod(pub, 0o777)
work = bed.path("pennoxwork")
os.makedirs(work, exist_ok=True)
src, back = os.path.join(work, "src.txt"), os.path.join(work, "back.txt")
data = os.urandom(48 * 1024)
with open(src, "wb") as f:
    f.write(data)

line = '"pub2" "d" "Added by pennox" "rwcxda" "0" "%s" "" "" "" "" "" "" "" "" "" "" "" ""\n' % pub
rc, out, err = pennox(["-a", "-i"], line)
ck.check(rc == 0 and out == "PUB2 added\n", "pennox -a -i: %d %r %r" % (rc, out, err))
rc, out, err = pennox(["-f", "PUB2", "6"])
ck.check(rc == 0 and out == pub, "pennox -f PUB2 6: %d %r %r" % (rc, out, err))
rc, out, err = pennox(["-a", "-i"], line)
ck.check(rc == 1 and "Entry PUB2 already exists" in err, "second add refused: %r" % err)

rc, out = bed.smbclient(["-c", "put %s f.bin" % src], share="PUB2", name="PENNOX1")
ck.check(bed.served(rc, out), "put: %s" % out.strip()[-300:])
there = os.path.join(pub, "f.bin")
ck.check(os.path.exists(there) and open(there, "rb").read() == data,
         "the file is in the new directory")
rc, out = bed.smbclient(["-c", "get f.bin %s" % back], share="PUB2", name="PENNOX2")
ck.check(bed.served(rc, out), "get: %s" % out.strip()[-300:])
ck.check(os.path.exists(back) and open(back, "rb").read() == data, "the file came back")

rc, out, err = pennox(["-d", "PUB2"])
ck.check(rc == 0 and out == "PUB2 deleted\n", "pennox -d: %d %r %r" % (rc, out, err))
rc, out = bed.smbclient(["-c", "ls"], share="PUB2", name="PENNOX3")
ck.check(rc != 0 and "NT_STATUS_BAD_NETWORK_NAME" in out,
         "tree connect after delete: %s" % out.strip()[-300:])
ck.done()
