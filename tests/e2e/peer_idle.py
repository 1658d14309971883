# ozkbed-args: --peer-idle
# The idle peer host: its namespaces and the veth pair are made and nothing of ours runs there,
# so a script's own program can take UDP 137 and 138 and TCP 139 of 10.77.0.2; from there the
# bed host's name server answers at 10.77.0.1:137 and its server takes a session on 139.
import os
import socket

import bed

ck = bed.Checks()
ck.check(os.environ.get("BED_PEER_IDLE") == "1" and bed.PEER_PID != "", "BED_PEER_IDLE and the peer")
rc, out, _ = bed.peer_run(["hostname"])
ck.check(rc == 0 and out.strip() == "peerhost", "the peer's host name: %r" % out)

HERE = os.path.dirname(os.path.abspath(__file__))
PROBE = r'''
import socket, sys
sys.path.insert(0, %r)
import nbns
held = []
for kind, port in ((socket.SOCK_DGRAM, 137), (socket.SOCK_DGRAM, 138), (socket.SOCK_STREAM, 139)):
    s = socket.socket(socket.AF_INET, kind)
    s.bind(("10.77.0.2", port))
    held.append(s)
print("bound")
a = nbns.query("10.77.0.1", "TESTSRV", 0x20, source="10.77.0.2")
print(a.line() if a else "no answer")
c = socket.create_connection(("10.77.0.1", 139), timeout=5)
print("connected")
''' % HERE
rc, out, err = bed.peer_run(["/usr/bin/python3", "-c", PROBE])
lines = out.splitlines()
ck.check(rc == 0 and "bound" in lines, "the peer's 137, 138 and 139 are free: %s" % err.strip())
ck.check(any("10.77.0.1" in l and "rcode 0" in l for l in lines),
         "TESTSRV<20> answered at 10.77.0.1 from the peer: %r" % out)
ck.check("connected" in lines, "a session to 10.77.0.1:139 from the peer")
ck.done()
