# ozkbed-args: --peer-idle --ini server:srvservices=alerter
# A second primary: on 102, TESTSRV's ozk.dmn asks its domain for another primary (opcode 7 to
# TESTDOM<1B>, replies to \MAILSLOT\NET\NETLOGON). nlclient.py on the idle peer holds the name
# TESTDOM and answers that query as EVILPDC: the start fails with alert and event 6087, the
# server-type bit stays clear and the daemon runs on; the next 102, with nobody answering,
# starts the service.
import json
import os
import struct
import subprocess

import bed

ck = bed.Checks()
HERE = os.path.dirname(os.path.abspath(__file__))


def control(op):
    bed.bedtool("mslot", "write", r"\MAILSLOT\NET\NETLOGON", struct.pack("<H", op).hex())


r = subprocess.run([bed.BEDTOOL, "svc", "start", "ozk.dmn"], stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
ck.check(r.returncode == 0, "svc start: %d" % r.returncode)
ck.check(bed.wait_for(lambda: len(bed.program_pids("ozk.dmn")) == 1, 30), "ozk.dmn runs")

client = subprocess.Popen(
    bed.peer_prefix() + ["/usr/bin/python3", os.path.join(HERE, "nlclient.py"), "--also",
                         "TESTDOM", "EVILPDC", "10.77.0.2", "10.77.0.1"],
    stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
steps = [{"answer_query": "\\MAILSLOT\\NET\\NETLOGON", "as": "EVILPDC", "domain": "TESTDOM",
          "timeout": 60}]
client.stdin.write(json.dumps(steps))
client.stdin.close()
# The peer holds its ports before the start is asked for.
ck.check(bed.wait_for(lambda: subprocess.run(
    bed.peer_prefix() + ["ss", "-lun", "sport = :138"], capture_output=True,
    text=True).stdout.count(":138") > 0, 30), "nlclient holds 138 on the peer")
control(102)
client.wait(timeout=90)
ck.check(client.returncode == 0, "nlclient: %r" % client.stderr.read())
ck.check(bed.wait_for(lambda: any(e[0] == 6087 for e in bed.events("System")), 60),
         "event 6087: %r" % [e for e in bed.events("System") if e[3] == "NETLOGON"])
ck.check(any(e[0] == 6087 and "EVILPDC" in e[2] for e in bed.events("System")),
         "6087 names EVILPDC")
ck.check(bed.scnts(bed.SC_SERVERTYPE) & 0x08 == 0, "no primary type bit after the failed start")
ck.check(len(bed.program_pids("ozk.dmn")) == 1, "ozk.dmn runs on")

control(102)
ck.check(bed.wait_for(lambda: bed.scnts(bed.SC_SERVERTYPE) & 0x08, 60),
         "the next 102 starts the service")
ck.done()
