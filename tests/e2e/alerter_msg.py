# ozkbed-args: --capture --reg SYSTEM\\CurrentControlSet\\Services\\Alerter\\Parameters:AlertNames=multi:MSGUSER,NOBODY --reg SYSTEM\\CurrentControlSet\\Services\\Alerter\\Parameters:IncludeMessageHeader=dword:1
# ozk.alerter's messages to the messenger: with AlertNames "MSGUSER,NOBODY", an ADMIN raise
# reaches msgpeer.py (MSGUSER#03 on 127.0.0.4) as one SMB 0xD0 with the golden header-form text,
# and a text longer than one block as 0xD5, 0xD7 and 0xD6; NOBODY (127.0.0.5, no listener) is
# tried once and then skipped until NotOnNetworkCacheTimeout has passed, while MSGUSER gets every
# alert. tshark decodes the messenger SMBs and finds nothing malformed, except in the text blocks:
# its 0xD7 decoder reads the message group id word as the byte count.
import json
import os
import signal
import struct
import subprocess
import sys
import time

import bed

ck = bed.Checks()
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
cap = bed.path("artifacts", "capture.pcapng")


def alerter_pids():
    return bed.program_pids("ozk.alerter")


def log_entries():
    with open(logpath) as f:
        return [json.loads(l) for l in f.read().splitlines()]


def smbs():
    return [bytes.fromhex(e["hex"]) for e in log_entries() if e["what"] == "smb"]


def raise_admin(when, strings):
    record = (struct.pack("<I", when) + b"ADMIN".ljust(18, b"\0") + b"E2ETEST".ljust(18, b"\0") +
              struct.pack("<HH", 3000, len(strings)) + b"".join(s + b"\0" for s in strings))
    bed.bedtool("mslot", "write", r"\mailslot\ozkalert", (b"r" + record).hex())


def golden(when, strings):
    # ctime's text without its line feed, as the C library writes it (TZ is the bed's, UTC).
    date = time.strftime("%a %b %e %H:%M:%S %Y", time.gmtime(when))
    text = ("From:   E2ETEST at \\\\TESTSRV\r\nTo:     MSGUSER NOBODY\r\n"
            "Subj:   ** ADMIN ALERT **\r\nDate:   " + date + "\r\n\r\n")
    return (text + "".join(s.decode() + "\r\n" for s in strings)).encode()


def tshark(flt, *more):
    if not os.path.exists(cap):
        return ""
    return subprocess.run(["tshark", "-r", cap, "-o", "tcp.analyze_sequence_numbers:FALSE",
                           "-Y", flt] + list(more), capture_output=True, text=True).stdout


def syns_to_nobody():
    return len(tshark("ip.dst == 127.0.0.5 && tcp.flags.syn == 1 && tcp.flags.ack == 0")
               .strip().splitlines())


NAMES = b"\x04TESTSRV\x00\x04MSGUSER\x00"
try:
    r = subprocess.run([bed.BEDTOOL, "svc", "start", "ozk.alerter"], stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    ck.check(r.returncode == 0, "svc start: %d" % r.returncode)
    ck.check(bed.wait_for(lambda: bed.scnts(bed.SC_FLAGS) & 0x08, 30), "alerter running")

    # One short alert: one 0xD0 with the golden text.
    when = int(time.time())
    raise_admin(when, [b"Disk full"])
    ck.check(bed.wait_for(lambda: len(smbs()) >= 1, 30), "a message reached MSGUSER")
    m = smbs()
    want = golden(when, [b"Disk full"])
    body = NAMES + b"\x01" + struct.pack("<H", len(want)) + want
    ck.check(len(m) == 1 and m[0][:5] == b"\xffSMB\xd0" and m[0][35:] == body,
             "0xD0 with the golden text: %s" % [x.hex() for x in m])
    sess = [e for e in log_entries() if e["what"] == "session"]
    ck.check(len(sess) == 1 and sess[0]["called"] == "MSGUSER" and sess[0]["suffix"] == 3,
             "the session to MSGUSER<03>: %s" % sess)

    # A long alert: the multi-block exchange, whose blocks join to the golden text.
    when = int(time.time())
    long_text = [b"x" * 100, b"y" * 100, b"z" * 100]
    raise_admin(when, long_text)
    ck.check(bed.wait_for(lambda: any(x[4] == 0xD6 for x in smbs()), 30), "the end block")
    m = smbs()[1:]
    kinds = [x[4] for x in m]
    ck.check(kinds[0] == 0xD5 and kinds[-1] == 0xD6 and set(kinds[1:-1]) == {0xD7},
             "0xD5, 0xD7..., 0xD6: %s" % [hex(k) for k in kinds])
    # 0xD7: the group id word, the byte count, format 1, the block's length, the block.
    joined = b"".join(x[40:] for x in m if x[4] == 0xD7)
    ck.check(joined == golden(when, long_text),
             "the blocks join to the golden text: %r" % joined[:80])

    # NOBODY failed on the first alert and is skipped on the later ones.
    bed.wait_for(lambda: syns_to_nobody() >= 1, 30)
    first = syns_to_nobody()
    ck.check(first >= 1, "NOBODY was tried: %d" % first)
    raise_admin(int(time.time()), [b"Third"])
    ck.check(bed.wait_for(lambda: sum(1 for x in smbs() if x[4] == 0xD0) >= 2, 30),
             "MSGUSER got the third alert")
    ck.check(syns_to_nobody() == first, "NOBODY not tried again: %d" % syns_to_nobody())

    ck.check(tshark("smb.cmd == 0xd0").strip() != "", "tshark decodes the 0xD0 message")
    bad = tshark("_ws.malformed && !(smb.cmd == 0xd7)")
    ck.check(bad.strip() == "", "malformed frames:\n" + bad)
finally:
    for pid in alerter_pids():
        os.kill(pid, signal.SIGTERM)
    peer.kill()
    peer.wait()
ck.done()
