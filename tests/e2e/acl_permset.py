# A share PUB3 under $OZK_ROOT/shares, whose standard ACL grants Everyone reading only: tuser's
# put is refused until permset grants Everyone change access on the share's directory; then the
# put and a get work.
import os

import bed

ck = bed.Checks()
PENNOX, PERMSET = os.environ["BED_PENNOX"], os.environ["BED_PERMSET"]


pub = os.path.join(bed.ROOT, "shares", "pub3")
os.makedirs(pub)
# The UNIX permissions let everyone in: only the ACL decides.
os.chmod(pub, 0o777)
work = bed.path("permsetwork")
os.makedirs(work, exist_ok=True)
src, back = os.path.join(work, "src.txt"), os.path.join(work, "back.txt")
data = os.urandom(40 * 1024)
with open(src, "wb") as f:
    f.write(data)

line = '"pub3" "d" "permset test" "rwcxda" "0" "%s" "" "" "" "" "" "" "" "" "" "" "" ""\n' % pub
rc, out, err = bed.run([PENNOX, "-a", "-i"], line)
ck.check(rc == 0 and out == "PUB3 added\n", "pennox -a -i: %d %r %r" % (rc, out, err))

there = os.path.join(pub, "f.bin")
rc, out = bed.smbclient(["-c", "put %s f.bin" % src], share="PUB3", name="PERMSET1")
ck.check(not bed.served(rc, out) and "NT_STATUS_ACCESS_DENIED" in out,
         "put before permset is refused: %s" % out.strip()[-300:])
ck.check(not os.path.exists(there) or os.path.getsize(there) == 0,
         "nothing was written before permset")
if os.path.exists(there):
    os.unlink(there)

# The form scripts/run uses on PUBLIC. A grant replaces the entries of its first option's type
# and SID, inherited ones included, and adds none that children inherit: led by Everyone it would
# take away the reading files inherit from <root>/shares. Led by Guests, Everyone's inherited
# entries stay, so the files put there can be read back.
rc, out, err = bed.run([PERMSET, "-G", "r:AliasGuests", "-G", "rwaxgsGSDcY:Everyone", pub])
ck.check(rc == 0 and out == "", "permset: %d %r %r" % (rc, out, err))

rc, out = bed.smbclient(["-c", "put %s f.bin" % src], share="PUB3", name="PERMSET2")
ck.check(bed.served(rc, out), "put: %s" % out.strip()[-300:])
ck.check(os.path.exists(there) and open(there, "rb").read() == data,
         "the file is in the share's directory")
rc, out = bed.smbclient(["-c", "get f.bin %s" % back], share="PUB3", name="PERMSET3")
ck.check(bed.served(rc, out), "get: %s" % out.strip()[-300:])
ck.check(os.path.exists(back) and open(back, "rb").read() == data, "the file came back")
ck.done()
