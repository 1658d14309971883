# ozkbed-args: --peer --capture
# The bed's peer host PEERSRV from the bed host: as tuser, NetUseAdd of P: to \\PEERSRV\DISK,
# a 1 MiB file round trip and a long-name search on it, NetShareEnum of \\PEERSRV answered by
# PEERSRV; the capture on nbv0 shows the session from 10.77.0.1 to 10.77.0.2:139.
# From the peer, I_NetNameValidate with \\TESTSRV goes out as RAP 139 over nbv0. With the bed
# host's ozk.ctrl stopped, a call to the defaulted server gives 2114 and one to \\TESTSRV 53,
# while PEERSRV still answers; PEERSRV restarts on its own.
import os
import random
import subprocess

import bed

ck = bed.Checks()
peer_disk = os.path.join(bed.T, "peer", "shares", "disk")
ck.check(os.path.isdir(peer_disk) and bed.PEER_PID != "", "the peer host's disk share")
rc, out, _ = bed.peer_run(["hostname"])
ck.check(rc == 0 and out.strip() == "peerhost", "the peer's host name: %r" % out)
for i in range(3):
    open(os.path.join(peer_disk, "listed-with-a-long-name-%d.txt" % i), "w").close()
subprocess.run(["chown", "-R", "4006:4006", peer_disk])

blob = random.Random(37).randbytes(1 << 20)
src, back = bed.path("artifacts", "peer.in"), bed.path("artifacts", "peer.out")
with open(src, "wb") as f:
    f.write(blob)
os.chmod(src, 0o644)
os.chmod(bed.path("artifacts"), 0o777)

c = bed.Lmcli(uid=4006)
ck.check(c.call("logon tuser %s TESTDOM" % bed.PASSWORD)["rc"] == 0, "logon")
r = c.call("use P: \\\\PEERSRV\\DISK")
if ck.check(r["rc"] == 0, "use P: %s" % r):
    o = c.call("open P:\\big.bin 0x12 2")
    ck.check(o["rc"] == 0, "open %s" % o)
    h = o.get("handle", "0")
    w = c.call("write %s @%s" % (h, src))
    ck.check(w["rc"] == 0 and w.get("n") == str(len(blob)), "write %s" % w)
    c.call("seek %s 0 0" % h)
    g = c.call("get %s %s" % (h, back))
    ck.check(g["rc"] == 0 and open(back, "rb").read() == blob, "read back %s" % g)
    ck.check(c.call("close %s" % h)["rc"] == 0, "close")
    made = [n for n in os.listdir(peer_disk) if n.lower() == "big.bin"]
    ck.check(len(made) == 1 and open(os.path.join(peer_disk, made[0]), "rb").read() == blob,
             "the file lies on the peer's share: %s" % made)
    f = c.call("find P:\\*")
    names = f.get("names", "").split("/")
    ck.check(f["rc"] == 0 and "big.bin" in [n.lower() for n in names] and
             all("listed-with-a-long-name-%d.txt" % i in names for i in range(3)),
             "FindFileFirst listing %s" % f)
    ck.check(c.call("unuse P:")["rc"] == 0, "unuse")
c.close()

# PEERSRV runs the same server as TESTSRV: its NetShareEnum status is the one TESTSRV gives.
lines = ["logon tuser %s TESTDOM" % bed.PASSWORD]
for level in (0, 1):
    lines += ["shares \\\\PEERSRV %d" % level, "shares \\\\TESTSRV %d" % level]
res = bed.lmcli(lines, uid=4006)
enum = {}
for level in (0, 1):
    p, t = (res[1 + 2 * level: 3 + 2 * level] + [{"rc": -1}, {"rc": -1}])[:2]
    enum[level] = p["rc"]
    ck.check(p["rc"] not in (-1, 53, 2114, 2140) and p["rc"] == t["rc"],
             "NetShareEnum level %d of PEERSRV %s, of TESTSRV %s" % (level, p, t))

# From the peer host TESTSRV is another server: I_NetNameValidate goes out as RAP 139.
rc, out, err = bed.peer_run(
    ["setpriv", "--reuid=4006", "--regid=4006", "--clear-groups", bed.LMCLI],
    stdin="logon tuser %s PEERDOM\nnamevalidate \\\\TESTSRV GOODNAME 4\n" % bed.PASSWORD,
    env=dict(os.environ, OZK_ROOT=bed.PEER_ROOT))
got = out.split("\n")[1:2]
# TESTSRV's status comes back (50 while no handler serves the call).
ck.check(rc == 0 and len(got) == 1 and got[0] not in ("rc=-1", "rc=53", "rc=2114", "rc=2140"),
         "I_NetNameValidate at TESTSRV from PEERSRV: %r %r" % (out, err[-500:]))

# With the bed host's server stopped: the defaulted server and TESTSRV fail, PEERSRV answers.
bed.bedtool("ctrl", "stop")
res = bed.lmcli(["logon tuser %s TESTDOM" % bed.PASSWORD, "srvinfo -", "srvinfo \\\\TESTSRV",
                 "shares \\\\PEERSRV 0"], uid=4006)
ck.check(len(res) == 4 and res[1]["rc"] == 2114, "no server name, ozk.ctrl stopped: %s" % res)
ck.check(len(res) == 4 and res[2]["rc"] == 53, "\\\\TESTSRV, ozk.ctrl stopped: %s" % res)
ck.check(len(res) == 4 and res[3]["rc"] == enum[0], "PEERSRV still answers: %s" % res)
bed.bedtool("ctrl", "start")

# The peer's own restart with a lanman.ini change: it comes back and takes calls again.
before = len(bed.peer_events("System"))
bed.peer_restart(ini={("server", "srvcomment"): "the peer host"})
with open(os.path.join(bed.PEER_ROOT, "lanman.ini")) as f:
    ck.check("srvcomment = the peer host" in f.read(), "the peer's lanman.ini changed")
res = bed.lmcli(["logon tuser %s TESTDOM" % bed.PASSWORD, "shares \\\\PEERSRV 0"], uid=4006)
ck.check(len(res) == 2 and res[1]["rc"] == enum[0], "PEERSRV after its restart: %s" % res)
ck.check(len(bed.peer_events("System")) >= before, "the peer's System log read")

cap = bed.path("artifacts", "capture.pcapng")


def tshark(flt, *more):
    if not os.path.exists(cap):
        return ""
    return subprocess.run(["tshark", "-r", cap, "-o", "tcp.analyze_sequence_numbers:FALSE",
                           "-Y", flt] + list(more), capture_output=True, text=True).stdout


to_peer = "tcp.flags.syn == 1 && tcp.flags.ack == 0 && ip.src == 10.77.0.1 && " \
          "ip.dst == 10.77.0.2 && tcp.dstport == 139"
rap139 = "lanman.function_code == 139 && ip.src == 10.77.0.2 && ip.dst == 10.77.0.1"
# The capture writer flushes in its own time: wait for what the script sent.
bed.wait_for(lambda: tshark(to_peer).strip() != "" and tshark(rap139).strip() != "", 30)
ck.check(tshark(to_peer).strip() != "", "the session 10.77.0.1 -> 10.77.0.2:139 on nbv0")
ck.check(tshark("nbss.type == 0x81 && ip.dst == 10.77.0.2").strip() != "",
         "a session request to PEERSRV")
ck.check(tshark(rap139).strip() != "", "I_NetNameValidate as RAP 139 to TESTSRV")
ck.done()
