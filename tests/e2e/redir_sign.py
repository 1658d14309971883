# ozkbed-args: --capture
# The redirector's signing against ozk.srv: with signatures off a large read goes as one
# READ_RAW and nothing is signed; with EnableSecuritySignature and RequireSecuritySignature 1
# every request after the NT session setup is signed and accepted and every response passes the
# check, at levels 0, 2 and 3, and large reads go as READ_ANDX.
import os
import random
import subprocess

import bed

ck = bed.Checks()
KEY = r"SYSTEM\CurrentControlSet\Services\LanmanServer\Parameters"
disk = bed.path("shares", "disk")
os.chmod(bed.path("artifacts"), 0o777)
blob = random.Random(5).randbytes(60000)
src = bed.path("artifacts", "sign.in")
with open(src, "wb") as f:
    f.write(blob)
os.chmod(src, 0o644)


def round_trip(row, level):
    bed._ini_set("ozkserver", "LMCompatibilityLevel", level)
    back = bed.path("artifacts", "sign.out")
    c = bed.Lmcli(uid=4006)
    res = [c.call("logon tuser %s TESTDOM" % bed.PASSWORD), c.call("use X: \\\\TESTSRV\\DISK")]
    o = c.call("open X:\\signed.bin 0x12 2")
    res.append(o)
    h = o.get("handle", "0")
    res.append(c.call("write %s @%s" % (h, src)))
    res.append(c.call("seek %s 0 0" % h))
    g = c.call("get %s %s 60000" % (h, back))
    res.append(g)
    res.append(c.call("close %s" % h))
    res.append(c.call("find X:\\*"))
    res.append(c.call("unuse X:"))
    c.close()
    for r in res:
        ck.check(r["rc"] == 0, "%s level %d: %s" % (row, level, r))
    ck.check(os.path.exists(back) and open(back, "rb").read() == blob,
             "%s level %d: read back" % (row, level))


rows = [("unsigned", 0, 0, [0]), ("signed", 1, 1, [0, 2, 3])]
for row, enable, require, levels in rows:
    bed.restart(reg={(KEY, "EnableSecuritySignature"): enable,
                     (KEY, "RequireSecuritySignature"): require})
    for level in levels:
        round_trip(row, level)
bed.restart()

cap = bed.path("artifacts", "capture.pcapng")
out = subprocess.run(["tshark", "-r", cap, "-o", "tcp.analyze_sequence_numbers:FALSE", "-Y",
                      "smb", "-T", "fields", "-E", "occurrence=f", "-e", "tcp.stream", "-e",
                      "smb.cmd", "-e", "smb.flags.response", "-e", "smb.signature"],
                     capture_output=True, text=True).stdout
streams = {}
for line in out.splitlines():
    f = line.split("\t")
    if len(f) < 4 or not f[1]:
        continue
    streams.setdefault(int(f[0]), []).append((int(f[1], 16) if f[1].startswith("0x")
                                               else int(f[1]), f[2] in ("1", "True"), f[3]))
# The redirector's sessions are the ones with a WRITE_ANDX, in the order of the rows.
ours = [streams[k] for k in sorted(streams) if any(c == 0x2F for c, _, _ in streams[k])]
ck.check(len(ours) == 4, "four redirector sessions in the capture: %d" % len(ours))
if ours:
    plain = ours[0]
    ck.check(any(c == 0x1A for c, r, _ in plain), "unsigned: a READ_RAW")
    ck.check(all(s.replace(":", "").strip("0") == "" for c, r, s in plain if c != 0x72),
             "unsigned: no signatures")
for i, frames in enumerate(ours[1:]):
    level = [0, 2, 3][i]
    ck.check(not any(c == 0x1A for c, r, _ in frames), "level %d: no READ_RAW when signed" % level)
    after = False
    unsigned = []
    for c, r, s in frames:
        if c == 0x73 and not r:
            after = True
            continue
        if after and not r and s.replace(":", "").strip("0") == "":
            unsigned.append(c)
    ck.check(after and not unsigned, "level %d: every request signed (unsigned: %s)" %
             (level, unsigned))
m = subprocess.run(["tshark", "-r", cap, "-Y", "_ws.malformed"], capture_output=True,
                   text=True).stdout
ck.check(m.strip() == "", "no malformed frame: %s" % m[:500])
ck.done()
