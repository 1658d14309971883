# ozkbed-args: --lp --capture
# Jobs and documents on \pipe\spoolss over the bed's queue Q1 on P1: with P1 disabled, a document
# sent through RpcStartDocPrinter, 1 MiB of RpcWritePrinter in 64 KiB calls and RpcEndDocPrinter
# is held in the queue (the remote-administration queue information counts it and its job
# enumeration names it), rpcclient lists, reads and changes it, and GetJob level 2 carries its
# document, datatype and print processor; once P1 is enabled it reaches P1's out directory byte
# for byte; tshark decodes every call. Skipped (77) while the pipe is not served.
import os

import bed
import rap
import spoolss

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

# The remote-administration view of the queue: net rap counts the held job (it shows no job
# names); DosPrintJobEnum level 2 gives its document name.
rc, info = bed.netrap("printq", "info", "Q1")
ck.check(rc == 0 and "1 jobs" in info, "net rap printq info Q1: %s" % info)
c = bed.impacket_conn("RAPJOB01")
c.login("tuser", bed.PASSWORD, "TESTDOM")
r = rap.call(c.getSMBServer(), c.connectTree("IPC$"), 76, "zWrLeh", "WWzWWDDzz",
             ["Q1", 2, 0x4000])
ck.check(r.status == 0 and [(x[0], x[8]) for x in r.records] == [(job, "spoolss document")],
         "DosPrintJobEnum level 2: %s %s" % (r.status, r.records))
c.close()
rc, out = spoolss.rpcclient("enumjobs Q1; getjob Q1 %d 2" % job)
ck.check(rc == 0 and out.count("spoolss document") >= 2, "enumjobs and getjob: %s" % out)
# rpcclient shows no print processor: JOB_INFO_2 read as bytes, its strings by their offsets.
err, info2 = spoolss.get_job(d, h, job, 2)
ck.check(err == 0 and len(info2) >= 104, "GetJob level 2: %s, %d bytes" % (err, len(info2)))
if err == 0 and len(info2) >= 104:
    fields = {"document": 16, "datatype": 24, "print processor": 28}
    got = {k: spoolss.entry_string(info2, at) for k, at in fields.items()}
    ck.check(got == {"document": "spoolss document", "datatype": "RAW",
                     "print processor": "winprint"}, "GetJob level 2 strings: %s" % got)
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
