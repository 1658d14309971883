# ozkbed-args: --capture
# net send against msgpeer.py on 127.0.0.4 (MSGUSER#03 in nbhosts): a short text as one 0xD0
# and 4652; 300 bytes as the 0xD5/0xD7/0xD6 exchange with blocks of 128, 128 and 44; no text
# shows the syntax, status 1; "*" and /DOMAIN:TESTDOM print 4665 and go to \MAILSLOT\MESSNGR;
# /BROADCAST prints 4664 and goes out as the 0xD1 broadcast; a 16-character domain is refused
# with 3505, 15 are taken; /USERS skips net's own session (4666, nothing sent); an unreachable
# name prints 3722, status 2.
import json
import os
import struct
import subprocess
import sys

import bed

ck = bed.Checks()
C = bed.collapse
ADDR = "127.0.0.4"
here = os.path.dirname(os.path.abspath(__file__))
control, logpath = bed.path("artifacts", "msgpeer.scenario"), bed.path("artifacts", "msgpeer.log")
open(logpath, "w").close()
with open(control, "w") as f:
    f.write("ok")
with open(os.path.join(bed.ROOT, "nbhosts"), "a") as f:
    f.write("%s MSGUSER#03\n127.0.0.5 NOBODY#03\n" % ADDR)
peer = subprocess.Popen([sys.executable, os.path.join(here, "msgpeer.py"), ADDR, control,
                         logpath], stderr=open(logpath + ".err", "w"))
bed._wait_port(ADDR)
seen = 0


def entries():
    """The msgpeer log lines written since the last call."""
    global seen
    with open(logpath) as f:
        lines = f.read().splitlines()
    new = [json.loads(l) for l in lines[seen:]]
    seen = len(lines)
    return new


def closed():
    with open(logpath) as f:
        return any(json.loads(l)["what"] == "closed" for l in f.read().splitlines()[seen:])


def has(text, *pieces):
    t = C(text)
    return all(C(p) in t for p in pieces)


def smbs(log):
    return [bytes.fromhex(e["hex"]) for e in log if e["what"] == "smb"]


try:
    rc, out, err = bed.net(["send", "MSGUSER", "hello", "world"])
    ck.check(rc == 0 and has(out, bed.msg(4652, "MSGUSER")), "net send: %d %r %r" % (rc, out, err))
    bed.wait_for(closed, 10)
    m = smbs(entries())
    ck.check(len(m) == 1 and m[0][4] == 0xD0 and m[0].endswith(b"hello world"),
             "one 0xD0 with the text: %s" % [x.hex() for x in m])

    text = "".join(chr(ord("a") + i % 26) for i in range(300))
    rc, out, err = bed.net(["send", "MSGUSER", text])
    ck.check(rc == 0, "300 bytes: %d %r %r" % (rc, out, err))
    bed.wait_for(closed, 10)
    m = smbs(entries())
    cmds = [x[4] for x in m]
    lens = []
    for x in m:
        if x[4] == 0xD7:
            # Word count 1 (the group id), then the byte count, 0x01 and the text's length.
            lens.append(struct.unpack_from("<H", x, 33 + 2 + 2 + 1)[0])
    ck.check(cmds == [0xD5, 0xD7, 0xD7, 0xD7, 0xD6] and lens == [128, 128, 44],
             "the multi-block exchange: %s %s" % ([hex(c) for c in cmds], lens))

    rc, out, err = bed.net(["send", "MSGUSER"])
    ck.check(rc == 1 and out + err, "no text: the syntax, status 1: %d %r %r" % (rc, out, err))

    # "*" is the workstation's domain; /BROADCAST everyone.
    rc, out, err = bed.net(["send", "*", "hi"])
    ck.check(rc == 0 and has(out, bed.msg(4665, "TESTDOM")), "net send *: %d %r %r" % (rc, out, err))
    rc, out, err = bed.net(["send", "/BROADCAST", "hi"])
    ck.check(rc == 0 and has(out, bed.msg(4664)), "/BROADCAST: %d %r %r" % (rc, out, err))
    rc, out, err = bed.net(["send", "/DOMAIN:TESTDOM", "hi"])
    ck.check(rc == 0 and has(out, bed.msg(4665, "TESTDOM")), "/DOMAIN: %d %r %r" % (rc, out, err))
    rc, out, err = bed.net(["send", "/DOMAIN:" + "D" * 16, "hi"])
    ck.check(rc != 0 and has(out + err, bed.msg(3505)), "16-character domain: %d %r %r"
             % (rc, out, err))
    rc, out, err = bed.net(["send", "/DOMAIN:" + "D" * 15, "hi"])
    ck.check(rc == 0, "15-character domain: %d %r %r" % (rc, out, err))
    # /USERS: net's own session (its workstation name begins with the node name) is skipped.
    entries()
    rc, out, err = bed.net(["send", "/USERS", "hi"])
    ck.check(rc == 0 and has(out, bed.msg(4666)), "/USERS with net's own session: %d %r %r"
             % (rc, out, err))
    ck.check(not smbs(entries()), "nothing sent for net's own session")
    rc, out, err = bed.net(["send", "NOBODY", "hi"])
    ck.check(rc == 2 and has(out + err, bed.msg(3722, "NOBODY")), "an unreachable name: %d %r %r"
             % (rc, out, err))
finally:
    peer.kill()
    peer.wait()

cap = bed.path("artifacts", "capture.pcapng")


def tshark(flt, *more):
    if not os.path.exists(cap):
        return ""
    return subprocess.run(["tshark", "-r", cap, "-Y", flt] + list(more), capture_output=True,
                          text=True).stdout


bcast, dom = "smb.cmd == 0xd1", 'smb.trans_name contains "MESSNGR"'
bed.wait_for(lambda: tshark(bcast).strip() != "" and tshark(dom).strip() != "", 30)
ck.check("hi" in tshark(bcast, "-T", "fields", "-e", "smb.message"), "the broadcast with its text")
ck.check(tshark(dom).strip() != "", "the domain message on \\MAILSLOT\\MESSNGR")
ck.done()
