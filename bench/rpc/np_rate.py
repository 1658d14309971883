# 4 KiB round trips over a brokered ncacn_np association (rpcnpcli to rpctestsrv -p, through the
# redirector, ozk.srv and ozk.ctrl's broker) against raw DosTransactNmPipe round trips of the
# same size to nmpsrv's echo on the same path, interleaved in one client process. The main figure
# sends 4071 stub bytes, one 4095-byte fragment each way; two more show 4072 stub bytes, whose
# reply fills its fragment exactly and so ends with an empty last fragment (a second read), and
# 4096 stub bytes (two fragments each way). Run by hand inside the bed of a release tree:
#   build/<tree>/tests/bed/ozkbed run -- /usr/bin/python3 bench/rpc/np_rate.py [rounds] [calls]
import os
import statistics
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "bed"))
import bed  # noqa: E402

rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 5
calls = int(sys.argv[2]) if len(sys.argv) > 2 else 500
client = os.path.join(os.path.dirname(bed.rpctestsrv_program()), "rpcnpcli")

srv, _ = bed.start_rpctestsrv("-p", "\\pipe\\ozkrpc")
echo = bed.Nmpsrv("\\PIPE\\ozkecho", "-p", "0x85FF", "-m", "echo", "-q")
if echo.wait("listening") != "listening":
    print("nmpsrv did not start:", echo.seen)
    sys.exit(1)


def demote():
    os.setgroups([])
    os.setgid(4006)
    os.setuid(4006)


p = subprocess.Popen([client, r"ncacn_np:[\\pipe\\ozkrpc]"], stdin=subprocess.PIPE,
                     stdout=subprocess.PIPE, text=True, bufsize=1, preexec_fn=demote)


def say(line):
    p.stdin.write(line + "\n")
    p.stdin.flush()
    out = p.stdout.readline().split()
    f = dict(w.partition("=")[::2] for w in out[1:])
    if f.get("rc") != "0":
        print("failed:", line, out)
        sys.exit(1)
    return f


def per_call(f):
    return int(f["us"]) / int(f["n"])


say("logon tuser %s TESTDOM" % bed.PASSWORD)
say("echo 16")  # the association
say("raw 10 4096 \\PIPE\\ozkecho")
one, full, two, raw = [], [], [], []
for _ in range(rounds):
    raw.append(per_call(say("raw %d 4096 \\PIPE\\ozkecho" % calls)))
    one.append(per_call(say("ping %d 4071" % calls)))
    raw.append(per_call(say("raw %d 4096 \\PIPE\\ozkecho" % calls)))
    full.append(per_call(say("ping %d 4072" % calls)))
    two.append(per_call(say("ping %d 4096" % calls)))
p.stdin.close()
p.wait()
echo.end()
bed.end_rpctestsrv(srv)


def show(name, v):
    print("%-26s %s us (median %.1f)" % (name, " ".join("%.1f" % x for x in v),
                                         statistics.median(v)))


show("raw 4096 transact", raw)
show("rpc 4071 (1 fragment)", one)
show("rpc 4072 (empty last)", full)
show("rpc 4096 (2 fragments)", two)
m = statistics.median(raw)
print("ratio to raw: 1 fragment %.2f, empty last fragment %.2f, 2 fragments %.2f" %
      (statistics.median(one) / m, statistics.median(full) / m, statistics.median(two) / m))
