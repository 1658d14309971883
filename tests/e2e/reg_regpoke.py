# regpoke changes SrvAnnounce and SrvComment under LanmanServer\Parameters while the server runs:
# the server's control block holds the new announcement interval and comment at once, through
# the triggers regpoke's own process runs, without a restart; the registry holds them too.
import os

import bed

ck = bed.Checks()
REGPOKE = os.environ["BED_REGPOKE"]
KEY = "SYSTEM/CurrentControlSet/Services/LanmanServer/Parameters"

rc, out, err = bed.run([REGPOKE, KEY, "SrvAnnounce", "REG_DWORD", "x4D"])
ck.check(rc == 0 and out == "", "regpoke SrvAnnounce: %d %r %r" % (rc, out, err))
announce = bed.scnts(bed.SC_SRVANNOUNCE)
ck.check(announce == 77, "SrvAnnounce in Scnts: %d" % announce)

comment = "poked by regpoke"
rc, out, err = bed.run([REGPOKE, KEY, "SrvComment", "REG_SZ", comment])
ck.check(rc == 0 and out == "", "regpoke SrvComment: %d %r %r" % (rc, out, err))
words = bed.scnts(*range(bed.SC_SRVCOMMENT, bed.SC_SRVCOMMENT + 20, 4))
text = b"".join(w.to_bytes(4, "little") for w in words).split(b"\0")[0].decode()
ck.check(text == comment, "SrvComment in Scnts: %r" % text)

rc, out, err = bed.run([REGPOKE, KEY, "SrvAnnounce"])
ck.check(rc == 0 and out == "77\n", "regpoke shows SrvAnnounce: %d %r %r" % (rc, out, err))
rc, out, err = bed.run([REGPOKE, KEY, "SrvComment"])
ck.check(rc == 0 and out == comment + "\n", "regpoke shows SrvComment: %d %r %r" % (rc, out, err))
ck.done()
