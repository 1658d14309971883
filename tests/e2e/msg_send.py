# ozkbed-args: --peer --capture
# NetMessageBufferSend against msgpeer.py on 127.0.0.4 (MSGUSER#03 in nbhosts): the recipient in
# upper case, one 0xD0 for a short text, the 0xD5/0xD7/0xD6 exchange with the reply's group id
# for a long one, the reply table (85 success, 5, short, not SMB and silent replies 2282), no
# listener 2273, msgforward through 0x05 only when that name exists, "*" as one broadcast
# datagram cut to 128 bytes (2289), "SALES*" as the domain mailslot message, "**" 2273 without
# traffic, \\testsrv delivered from here and \\PEERSRV as RAP 35 answered by PEERSRV.
import json
import os
import struct
import subprocess
import sys

import bed

ck = bed.Checks()
ADDR = "127.0.0.4"
here = os.path.dirname(os.path.abspath(__file__))
control, logpath = bed.path("artifacts", "msgpeer.scenario"), bed.path("artifacts", "msgpeer.log")
open(logpath, "w").close()
with open(os.path.join(bed.ROOT, "nbhosts"), "a") as f:
    f.write("%s MSGUSER#03\n%s FWDNAME#03\n%s SALES\n127.0.0.5 NOBODY#03\n" %
            (ADDR, ADDR, ADDR))
peer = subprocess.Popen([sys.executable, os.path.join(here, "msgpeer.py"), ADDR, control,
                         logpath], stderr=open(logpath + ".err", "w"))
bed._wait_port(ADDR)
TEXT = "".join(chr(ord("0") + i % 10) for i in range(300))
seen = 0


def entries():
    """The msgpeer log lines written since the last call."""
    global seen
    with open(logpath) as f:
        lines = f.read().splitlines()
    new = [json.loads(l) for l in lines[seen:]]
    seen = len(lines)
    return new


def send(scenario, line, ini=None, closed=True):
    """One lmcli run of a msg line under a scenario; (result, the peer's log lines)."""
    with open(control, "w") as f:
        f.write(scenario)
    for (sec, key), v in (ini or {}).items():
        bed._ini_set(sec, key, v)
    r = bed.lmcli([line])
    r = r[0] if r else {"rc": -1}
    if closed:
        bed.wait_for(lambda: any(e["what"] == "closed" for e in open_log()), 10)
    return r, entries()


def open_log():
    with open(logpath) as f:
        return [json.loads(l) for l in f.read().splitlines()[seen:]]


def smbs(log):
    return [bytes.fromhex(e["hex"]) for e in log if e["what"] == "smb"]


NAMES = b"\x04TESTSRV\x00\x04MSGUSER\x00"


try:
    # A short text: one 0xD0 to MSGUSER<03>.
    r, log = send("ok", "msg - msguser @100")
    ck.check(r["rc"] == 0, "100 bytes: %s" % r)
    sess = [e for e in log if e["what"] == "session"]
    ck.check(len(sess) == 1 and sess[0]["called"] == "MSGUSER" and sess[0]["suffix"] == 3,
             "the session to MSGUSER<03>: %s" % sess)
    m = smbs(log)
    want = NAMES + b"\x01" + struct.pack("<H", 100) + TEXT[:100].encode()
    ck.check(len(m) == 1 and m[0][:5] == b"\xffSMB\xd0" and m[0][5:32] == b"\0" * 27 and
             m[0][32] == 0 and struct.unpack_from("<H", m[0], 33)[0] == len(want) and
             m[0][35:] == want, "one 0xD0 from TESTSRV to MSGUSER: %s" % [x.hex() for x in m])

    # A long text: start, blocks of 128, 128 and 44 with the group id, end.
    r, log = send("ok", "msg - msguser @300")
    ck.check(r["rc"] == 0, "300 bytes: %s" % r)
    m = smbs(log)
    ck.check([x[4] for x in m] == [0xD5, 0xD7, 0xD7, 0xD7, 0xD6],
             "the multi-block exchange: %s" % [x.hex() for x in m])
    if len(m) == 5:
        ck.check(m[0][32] == 0 and m[0][35:] == NAMES and
                 struct.unpack_from("<H", m[0], 33)[0] == len(NAMES),
                 "0xD5: %s" % m[0].hex())
        off = 0
        for blk, k in zip(m[1:4], (128, 128, 44)):
            ck.check(blk[32] == 1 and struct.unpack_from("<HH", blk, 33) == (0x2A2B, 3 + k) and
                     blk[37] == 1 and struct.unpack_from("<H", blk, 38)[0] == k and
                     blk[40:] == TEXT[off:off + k].encode(), "a block of %d: %s" % (k, blk.hex()))
            off += k
        ck.check(len(m[4]) == 37 and m[4][32] == 1 and
                 struct.unpack_from("<HH", m[4], 33) == (0x2A2B, 0), "0xD6: %s" % m[4].hex())

    # The reply table.
    for scenario, line, want in [
        ("code85", "msg - msguser @100", 0),
        ("code85", "msg - msguser @300", 0),
        ("code5", "msg - msguser @100", 2282),
        ("code5text", "msg - msguser @300", 2282),
        ("short", "msg - msguser @100", 2282),
        ("notsmb", "msg - msguser @100", 2282),
    ]:
        r, log = send(scenario, line)
        ck.check(r["rc"] == want, "%s %s: %s, want %d" % (scenario, line, r, want))
    # A reply that never comes: netmsgwait seconds, then 121 inside, 2282 out.
    r, log = send("silent", "msg - msguser @100", ini={("ozkserver", "netmsgwait"): "2"})
    ck.check(r["rc"] == 2282 and len(smbs(log)) == 1, "silent peer: %s %s" % (r, log))

    # Nobody listens on NOBODY's address.
    r, log = send("ok", "msg - nobody hello", closed=False)
    ck.check(r["rc"] == 2273 and not log, "no listener: %s %s" % (r, log))

    # msgforward: without FWDNAME<05> through 0x03, with it through 0x05.
    r, log = send("ok", "msg - fwdname hello", ini={("ozkserver", "msgforward"): "yes"})
    sess = [e for e in log if e["what"] == "session"]
    ck.check(r["rc"] == 0 and [e["suffix"] for e in sess] == [3],
             "msgforward, no FWDNAME<05>: %s %s" % (r, sess))
    with open(os.path.join(bed.ROOT, "nbhosts"), "a") as f:
        f.write("%s FWDNAME#05\n" % ADDR)
    r, log = send("ok", "msg - fwdname hello")
    sess = [e for e in log if e["what"] == "session"]
    ck.check(r["rc"] == 0 and [e["suffix"] for e in sess] == [5],
             "msgforward with FWDNAME<05>: %s %s" % (r, sess))
    bed._ini_set("ozkserver", "msgforward", "no")

    # A broadcast: 200 bytes cut to 128, 2289.
    r, log = send("ok", "msg - * @200", closed=False)
    ck.check(r["rc"] == 2289 and not [e for e in log if e["what"] != "datagram"],
             "broadcast: %s %s" % (r, log))

    # A domain: the mailslot message to SALES with priority 5.
    r, log = send("ok", "msg - sales* @200", closed=False)
    ck.check(r["rc"] == 2289, "domain message: %s" % r)
    bed.wait_for(lambda: any(e["what"] == "datagram" for e in log + open_log()), 10)
    dg = [bytes.fromhex(e["hex"]) for e in log + entries() if e["what"] == "datagram"]
    body = b"TESTSRV\x00SALES\x00" + TEXT[:128].encode() + b"\x00"
    ok = False
    for p in dg:
        smb = p[82:]
        if len(smb) > 69 and smb[:5] == b"\xffSMB\x25":
            slot = smb[69:smb.find(b"\0", 69)]
            prio = struct.unpack_from("<H", smb, 63)[0]
            cnt, off = struct.unpack_from("<HH", smb, 55)
            ok = slot == b"\\MAILSLOT\\MESSNGR" and prio == 5 and smb[off:off + cnt] == body
    ck.check(ok, "the mailslot message to SALES: %s" % [p.hex() for p in dg])

    # "**": nothing at all.
    r, log = send("ok", "msg - ** hello", closed=False)
    ck.check(r["rc"] == 2273 and not log, "**: %s %s" % (r, log))

    # This server by name: delivered from here.
    r, log = send("ok", "msg \\\\testsrv msguser hi")
    ck.check(r["rc"] == 0 and len(smbs(log)) == 1, "\\\\testsrv: %s %s" % (r, log))

    # Another server: RAP 35 to PEERSRV, whose status comes back.
    res = bed.lmcli(["logon tuser %s TESTDOM" % bed.PASSWORD, "msg \\\\PEERSRV msguser hi"],
                    uid=4006)
    ck.check(len(res) == 2 and res[1]["rc"] not in (-1, 0, 53, 2114, 2140, 2273),
             "\\\\PEERSRV answers RAP 35: %s" % res)
    ck.check(not entries(), "nothing reached msgpeer through PEERSRV")
finally:
    peer.kill()
    peer.wait()

cap = bed.path("artifacts", "capture.pcapng")


def tshark(flt, *more):
    if not os.path.exists(cap):
        return ""
    return subprocess.run(["tshark", "-r", cap, "-o", "tcp.analyze_sequence_numbers:FALSE",
                           "-Y", flt] + list(more), capture_output=True, text=True).stdout


rap35 = "lanman.function_code == 35 && ip.dst == 10.77.0.2"
bcast = "smb.cmd == 0xd1"
bed.wait_for(lambda: tshark(rap35).strip() != "" and tshark(bcast).strip() != "", 30)
out = tshark(bcast, "-V")
ck.check("Send Broadcast Message" in out, "tshark names the broadcast:\n" + out[-2000:])
lens = tshark(bcast, "-T", "fields", "-e", "smb.message.len").split()
ck.check(lens == ["128"], "128 text bytes in the broadcast: %s" % lens)
out = tshark(rap35, "-V")
ck.check("Parameter Descriptor: zsT" in out and "Return Descriptor: K" in out,
         "RAP 35 zsT/K to PEERSRV:\n" + out[-2000:])
ck.done()
