# ozkbed-args: --lp --capture
# Jobs and documents on \pipe\spoolss over the bed's queue Q1 on P1: with P1 disabled, a document
# sent through RpcStartDocPrinter, 1 MiB of RpcWritePrinter in 64 KiB calls and RpcEndDocPrinter
# is held in the queue (the remote-administration queue information shows it), rpcclient lists,
# reads and changes it; once P1 is enabled it reaches P1's out directory byte for byte; tshark
# decodes every call. Skipped (77) while the pipe is not served.
import os

import bed
import spoolss

spoolss.known_failing('"spoolss document" is missing from the queue information and "winprint" from getjob 2')

bed.bedtool("lp", "printer", "P1", "Q1")
bed.bedtool("share", "add", "Q1", "Q1", 0xFFFF, 1)
spoolss.require_pipe()
from impacket.dcerpc.v5 import rprn  # noqa: E402 (after the skip check)

ck = bed.Checks()
out_dir = os.path.join(bed.ROOT, "lp", "spool", "out", "P1")
bed.bedtool("lp", "disable", "P1")

data = bytes((i * 7 + i // 251) & 0xFF for i in range(1 << 20))
d = spoolss.connect()
h = rprn.hRpcOpenPrinterEx(d, "\\\\TESTSRV\\Q1\x00", accessRequired=0x8,
                           pClientInfo=spoolss.client_info())["pHandle"]
r = spoolss.start_doc(d, h, "spoolss document")
ck.check(r["ErrorCode"] == 0 and r["pJobId"] != 0, "StartDocPrinter: %s" % r["ErrorCode"])
job = r["pJobId"]
for at in range(0, len(data), 65536):
    w = spoolss.write(d, h, data[at:at + 65536])
    ck.check(w["ErrorCode"] == 0 and w["pcWritten"] == 65536,
             "WritePrinter at %d: %s, %s" % (at, w["ErrorCode"], w["pcWritten"]))
r = spoolss.end_doc(d, h)
ck.check(r["ErrorCode"] == 0, "EndDocPrinter: %s" % r["ErrorCode"])
r = spoolss.end_doc(d, h)
ck.check(r["ErrorCode"] == 3003, "a second EndDocPrinter: %s" % r["ErrorCode"])

info = bed.netrap("printq", "info", "Q1")
ck.check("spoolss document" in str(info), "the queue shows the held job: %s" % (info,))
rc, out = spoolss.rpcclient("enumjobs Q1; getjob Q1 %d 2" % job)
ck.check(rc == 0 and "spoolss document" in out and "winprint" in out, "enumjobs: %s" % out)
rc, out = spoolss.rpcclient("setjob Q1 %d 1" % job)  # pause as its owner
ck.check(rc == 0, "setjob pause: %s" % out)
rc, out = spoolss.rpcclient("setjob Q1 %d 2" % job)
ck.check(rc == 0, "setjob resume: %s" % out)

bed.bedtool("lp", "enable", "P1")


def printed():
    return os.path.isdir(out_dir) and os.listdir(out_dir)


ck.check(bed.wait_for(printed, 30), "nothing reached %s" % out_dir)
if printed():
    names = sorted(os.listdir(out_dir))
    with open(os.path.join(out_dir, names[0]), "rb") as f:
        ck.check(f.read() == data, "the printed document differs from what was sent")
rprn.hRpcClosePrinter(d, h)
d.disconnect()
spoolss.tshark_clean(ck)
ck.done()
