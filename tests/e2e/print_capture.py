# ozkbed-args: --lp --capture
# The print APIs as they went on the wire: tshark's LANMAN decoder names the function of every
# DosPrint request the script and `net rap printq` make (69-78, 81-86, 103, 147), and none of the server's replies
# that carry data or reply parameters is malformed.
import os
import re
import subprocess

import bed
import rap

ck = bed.Checks()
Q1 = "B13BWWWzzzzzWW"
J1 = "WB21BB16B10zWWzDDz"

bed.bedtool("lp", "printer", "P1", "Q1")
bed.bedtool("share", "add", "Q1", "Q1", 0xFFFF, 1)

c = bed.impacket_conn("CAPPRN01")
c.login("Administrator", bed.ADMIN_PASSWORD, "TESTDOM")
srv, tid = c.getSMBServer(), c.connectTree("IPC$")


def call(api, pdesc, ddesc, values, data=b""):
    r = rap.call(srv, tid, api, pdesc, ddesc, values, data=data)
    ck.check(r.status == 0, "API %d: status %s" % (api, r.status))
    return r


# The queue list while Q1 has no job: its record comes without job records.
rc, out = bed.netrap("printq", user="Administrator")
ck.check(rc == 0 and "Q1" in out, "net rap printq, empty queue: %d %r" % (rc, out))

# A job of the administrator's, waiting on the disabled printer.
bed.bedtool("lp", "disable", "P1")
src = bed.path("capture.src")
with open(src, "wb") as f:
    f.write(b"captured\n" * 30)
rc, out = bed.smbclient(["-c", "print %s" % src], share="Q1", user="Administrator",
                        password=bed.ADMIN_PASSWORD)
ck.check(bed.served(rc, out), "print: %d %r" % (rc, out))

# net rap's queue list and information (levels 2 and 3, job records behind each queue), while Q1 is
# the only queue.
for args in (("printq",), ("printq", "info", "Q1")):
    rc, out = bed.netrap(*args, user="Administrator")
    ck.check(rc == 0 and "Q1" in out, "net rap %s: %d %r" % (" ".join(args), rc, out))
call(84, "WrLeh", "B9", [0, 0x4000])
call(85, "zWrLh", "B9B21WWzW", ["P1", 1, 0x400])
call(69, "WrLeh", Q1, [1, 0x4000])
call(70, "zWrLh", Q1, ["Q1", 1, 0x4000])
q2 = rap.record(Q1, ["Q2", 0, 5, 0, 1439, None, None, "NUL", None, None, 0, 0])
call(72, "WsT", Q1, [1], data=q2)
call(71, "zWsTP", Q1, ["Q2", 1, 9], data=b"captured queue\0")
call(74, "z", "", ["Q2"])
call(75, "z", "", ["Q2"])
r = call(76, "zWrLeh", "WWzWWDDzz", ["Q1", 2, 0x4000])
ck.check(len(r.records) == 1, "queued jobs: %s" % r.records)
job = r.records[0][0] if r.records else 0
call(77, "WWrLh", J1, [job, 1, 0x400])
call(147, "WWsTP", J1, [job, 1, 11], data=b"a comment\0")
call(78, "WWsTP", J1, [job, 1, 11], data=b"another\0")
call(82, "W", "", [job])
call(83, "W", "", [job])
call(81, "W", "", [job])
call(103, "z", "", ["Q1"])
call(86, "zW", "", ["P1", 2])
call(73, "z", "", ["Q2"])
c.close()
APIS = {69, 70, 71, 72, 73, 74, 75, 76, 77, 78, 81, 82, 83, 84, 85, 86, 103, 147}

cap = bed.path("artifacts", "capture.pcapng")


def tshark(*args):
    if not os.path.exists(cap):
        return ""
    return subprocess.run(["tshark", "-r", cap, "-o", "tcp.analyze_sequence_numbers:FALSE"] +
                          list(args), capture_output=True, text=True).stdout


def functions(port):
    out = tshark("-Y", "lanman && tcp.%s == 139" % port, "-T", "fields", "-e",
                 "lanman.function_code")
    return {int(v) for line in out.split() for v in line.split(",") if v}


# The capture writer flushes in its own time: wait for the last reply (API 73) to be decoded.
bed.wait_for(lambda: 73 in functions("srcport"), 30)
ck.check(os.path.exists(cap), "no capture")
sent = functions("dstport")
ck.check(sent >= APIS, "requests tshark does not name: %s" % sorted(APIS - sent))
answered = functions("srcport")
ck.check(answered >= APIS, "replies tshark does not name: %s" % sorted(APIS - answered))
named = tshark("-Y", "lanman && tcp.dstport == 139", "-V")
for api in sorted(APIS):
    ck.check(re.search(r"Function Code: WPrint\w+ \(%d\)" % api, named) is not None,
             "API %d is not named as a print function" % api)
bad = tshark("-Y", "_ws.malformed && tcp.srcport == 139")
ck.check(bad.strip() == "", "malformed replies:\n" + bad)
ck.done()
