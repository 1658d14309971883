# ozkbed-args: --capture
# Client pipes by name through the redirector (lmcli as tuser) against nmpsrv on this host:
# DosOpen of "\PIPE\ozktest" goes to TESTSRV's IPC$ and gives a descriptor handle; write, read
# and transact echo; the state, peek, information and set-state calls go out as pipe
# transactions 0x21, 0x23, 0x22 and 0x01 answered by ozk.srv; the session key behind the handle
# is the redirector's; DosCallNmPipe waits with DosWaitNmPipe (0x53) while the one instance is
# busy and succeeds once nmpsrv disconnects the other client. tshark decodes the pipe
# transactions, and nothing the server sent is malformed.
import os
import subprocess

import bed

ck = bed.Checks()
srv = bed.Nmpsrv("\\PIPE\\ozktest", "-p", "0x8501", "-m", "hold")
if not ck.check(srv.wait("listening") == "listening", "nmpsrv: %s" % srv.seen):
    srv.end()
    ck.done()
echo = bed.Nmpsrv("\\PIPE\\ozkecho", "-p", "0x85FF", "-n", "2")
ck.check(echo.wait("listening") == "listening", "echo nmpsrv: %s" % echo.seen)

a = bed.Lmcli(uid=4006)
ck.check(a.call("logon tuser %s TESTDOM" % bed.PASSWORD)["rc"] == 0, "logon")
o = a.call("dosopen \\PIPE\\ozkecho")
h = o.get("handle", "0")
ck.check(o["rc"] == 0 and 2 < int(h) < 5000, "dosopen: %s" % o)
t = a.call("htype %s" % h)
ck.check(t["rc"] == 0 and t.get("type") == "0x8002", "the handle type: %s" % t)
w = a.call("doswrite %s %s" % (h, b"first message".hex()))
ck.check(w["rc"] == 0 and w.get("n") == "13", "doswrite: %s" % w)
r = a.call("dosread %s 64" % h)
ck.check(r["rc"] == 0 and r.get("data") == b"first message".hex(), "dosread: %s" % r)
x = a.call("transact %s %s 64" % (h, b"transacted".hex()))
ck.check(x["rc"] == 0 and x.get("data") == b"transacted".hex(), "transact: %s" % x)
q = a.call("qstate %s" % h)
ck.check(q["rc"] == 0 and int(q.get("state", "0"), 16) & 0x0400, "qstate: %s" % q)
p = a.call("peek %s 16" % h)
ck.check(p["rc"] == 0 and p.get("state") == "3" and p.get("n") == "0", "peek: %s" % p)
i = a.call("pipeinfo %s" % h)
ck.check(i["rc"] == 0 and i.get("name", "").upper() == "\\PIPE\\OZKECHO" and i.get("max") == "255",
         "pipeinfo: %s" % i)
s = a.call("setstate %s 0x0100" % h)
ck.check(s["rc"] == 0, "setstate: %s" % s)
q = a.call("qstate %s" % h)
ck.check(q["rc"] == 0 and int(q.get("state", "0"), 16) & 0x0100, "read mode after setstate: %s" % q)
hi = a.call("handleinfo %s 2" % h)
ck.check(hi["rc"] == 87, "level 2 on a client handle: %s" % hi)
# The session key of the pipe handle is that of a redirector handle of the same session.
u = a.call("open \\PIPE\\ozkecho 1 0x42")
k = a.call("sesskey %s %s" % (h, u.get("handle", "0")))
ck.check(u["rc"] == 0 and k.get("key") not in (None, "null") and k.get("key") == k.get("uxkey"),
         "session keys: %s %s" % (u, k))
a.call("close %s" % u.get("handle", "0"))
d = a.call("dup %s" % h)
ck.check(d["rc"] == 0 and d.get("handle") != h, "dup: %s" % d)
ck.check(a.call("dosclose %s" % h)["rc"] == 0, "dosclose of the original")
x = a.call("transact %s %s 64" % (d.get("handle"), b"on the copy".hex()))
ck.check(x["rc"] == 0 and x.get("data") == b"on the copy".hex(), "transact on the copy: %s" % x)
ck.check(a.call("dosclose %s" % d.get("handle"))["rc"] == 0, "dosclose of the copy")

# The held pipe: a takes its one instance; b's call finds it busy and waits.
o = a.call("dosopen \\PIPE\\ozktest")
ck.check(o["rc"] == 0, "dosopen of the held pipe: %s" % o)
ck.check(srv.wait("connected") is not None, "nmpsrv saw no client: %s" % srv.seen)
b = bed.Lmcli(uid=4006)
ck.check(b.call("logon tuser %s TESTDOM" % bed.PASSWORD)["rc"] == 0, "second logon")
busy = b.call("dosopen \\PIPE\\ozktest")
ck.check(busy["rc"] == 231, "open of the busy pipe: %s" % busy)

cap = bed.path("artifacts", "capture.pcapng")


def tshark(*args):
    if not os.path.exists(cap):
        return ""
    return subprocess.run(["tshark", "-r", cap, "-o", "tcp.analyze_sequence_numbers:FALSE"] +
                          list(args), capture_output=True, text=True).stdout


def waits():
    return tshark("-Y", "smb_pipe.function == 0x0053 && tcp.dstport == 139").count("\n")


before = waits()
b.p.stdin.write("callpipe \\PIPE\\ozktest %s 64 20000\n" % b"called".hex())
b.p.stdin.flush()
# Once b's wait is on the wire, nmpsrv lets a's client go; the wait ends and the call goes on.
ck.check(bed.wait_for(lambda: waits() > before, 30), "no wait transaction on the wire")
srv.say("mode echo")
srv.say("disconnect")
ck.check(srv.wait("disconnected") is not None, "nmpsrv did not disconnect: %s" % srv.seen)
line = b.p.stdout.readline()
ck.check(line.startswith("rc=0 ") and ("data=" + b"called".hex()) in line,
         "callpipe on the held pipe: %r" % line)
ck.check(srv.wait("connected") is not None, "the call's client did not connect: %s" % srv.seen)
a.call("dosclose %s" % o.get("handle", "0"))
a.close()
b.close()
srv.end()
echo.end()

# A pipe whose server hangs up after the first message: DosRead of the client handle answers
# the broken pipe (109), not 0 bytes with success.
hang = bed.Nmpsrv("\\PIPE\\ozkhang", "-p", "0x85FF", "-m", "hangup")
if ck.check(hang.wait("listening") == "listening", "hang-up nmpsrv: %s" % hang.seen):
    c = bed.Lmcli(uid=4006)
    ck.check(c.call("logon tuser %s TESTDOM" % bed.PASSWORD)["rc"] == 0, "logon for the hang-up")
    o = c.call("dosopen \\PIPE\\ozkhang")
    hh = o.get("handle", "0")
    ck.check(o["rc"] == 0, "dosopen of the hang-up pipe: %s" % o)
    ck.check(c.call("doswrite %s %s" % (hh, b"bye".hex()))["rc"] == 0, "doswrite bye")
    ck.check(hang.wait("disconnected") is not None, "no hang-up: %s" % hang.seen)
    for attempt in (1, 2):
        r = c.call("dosread %s 64" % hh)
        ck.check(r["rc"] == 109, "dosread %d after the hang-up: %s" % (attempt, r))
    c.call("dosclose %s" % hh)
    c.close()
hang.end()


def pipe_frames():
    return tshark("-Y", "smb_pipe", "-T", "fields", "-e", "smb_pipe.function")


want = {"0x0021", "0x0022", "0x0023", "0x0001", "0x0026", "0x0053"}
bed.wait_for(lambda: want <= set(pipe_frames().split()), 30)
seen = set(pipe_frames().split())
ck.check(want <= seen, "pipe functions decoded: %s" % sorted(seen))
bad = tshark("-Y", "_ws.malformed && tcp.srcport == 139")
ck.check(bad.strip() == "", "malformed frames:\n" + bad)
ck.done()
