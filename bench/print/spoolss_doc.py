# A 10 MiB document through \pipe\spoolss (RpcStartDocPrinter, RpcWritePrinter in 64 KiB calls,
# RpcEndDocPrinter) against a baseline in the same run: the same 10 MiB written to the print
# share Q1 as an SMB print file over one impacket session. Both are timed until the request is
# handed to the print system (end of the close or of EndDocPrinter); the figures are MB/s and the
# ratio spoolss/print share, with the CPU seconds the server processes and this client spent
# (the pipe carries fragments of the size the client offers, one SMB write each, so the Python
# client can dominate: impacket's own bind offers 4280, a second connection offers 65528).
# The two run as pairs, baseline first and one more baseline at the end (A B A B ... A, at least
# 5 pairs, default 5); each document's ratio is its MB/s over the geometric mean of the two
# baselines around it, and the median and spread of the ratios are printed.
# Without \pipe\spoolss only the baseline is printed.
# Run by hand inside the bed of a release tree:
#   build/<tree>/tests/bed/ozkbed run --lp -- /usr/bin/python3 bench/print/spoolss_doc.py \
#       [MiB [pairs]]
import math
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "bed"))
import bed  # noqa: E402



def server_cpu():
    """CPU seconds of the running ozk.srv processes."""
    total = 0
    for pid in bed.pids():
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        total += int(fields[11]) + int(fields[12])
    return total / os.sysconf("SC_CLK_TCK")


def cpu():
    return server_cpu(), time.process_time()


def cpu_text(before):
    (s0, c0), (s1, c1) = before, cpu()
    return "  cpu: server %.2f s, client %.2f s" % (s1 - s0, c1 - c0)


mib = int(sys.argv[1]) if len(sys.argv) > 1 else 10
pairs = max(5, int(sys.argv[2]) if len(sys.argv) > 2 else 5)
data = bytes((i * 13) & 0xFF for i in range(65536))
chunks = mib * 16
size = chunks * len(data) / 1e6

bed.bedtool("lp", "printer", "P1", "Q1")
bed.bedtool("share", "add", "Q1", "Q1", 0xFFFF, 1)
bed.bedtool("lp", "disable", "P1")  # the documents stay queued: only the server is timed


def print_share():
    """Seconds and CPU text of one document through the print share."""
    c = bed.impacket_conn("BENCHPRN")
    c.login("tuser", bed.PASSWORD, "TESTDOM")
    tid = c.connectTree("Q1")
    t0, cpu0 = time.time(), cpu()
    fid = c.createFile(tid, "bench.prn")
    for i in range(chunks):
        c.writeFile(tid, fid, data, offset=i * len(data))
    c.closeFile(tid, fid)
    t = time.time() - t0
    text = cpu_text(cpu0)
    c.close()
    return t, text


try:
    import spoolss  # noqa: E402 (exits 77 without impacket's spoolss client)
    from impacket.dcerpc.v5 import rprn  # noqa: E402
    d = spoolss.connect()
except SystemExit:
    d = None
if d is None:
    t, text = print_share()
    print("print share, %d MiB in 64 KiB writes   %7.1f MB/s%s" % (mib, size / t, text))
    print("\\pipe\\spoolss is not served: no spoolss figure")
    sys.exit(0)


# A second connection whose bind offers the largest fragments the server takes (impacket's own
# bind offers 4280): each 64 KiB WritePrinter is then two fragments instead of 16.
from impacket.dcerpc.v5 import rpcrt  # noqa: E402

LARGE = 65528
plain_init = rpcrt.MSRPCBind.__init__


def large_init(self, data=None, alignment=0):
    plain_init(self, data, alignment)
    if data is None:
        self["max_tfrag"] = self["max_rfrag"] = LARGE


rpcrt.MSRPCBind.__init__ = large_init
d64 = spoolss.connect()
rpcrt.MSRPCBind.__init__ = plain_init


def document(d):
    """Seconds, CPU text and success of one document through RpcWritePrinter."""
    h = rprn.hRpcOpenPrinterEx(d, "\\\\TESTSRV\\Q1\x00", accessRequired=0x8,
                               pClientInfo=spoolss.client_info())["pHandle"]
    t0, cpu0 = time.time(), cpu()
    r = spoolss.start_doc(d, h, "bench document")
    ok = r["ErrorCode"] == 0
    for _ in range(chunks):
        ok &= spoolss.write(d, h, data)["ErrorCode"] == 0
    ok &= spoolss.end_doc(d, h)["ErrorCode"] == 0
    t = time.time() - t0
    text = cpu_text(cpu0)
    rprn.hRpcClosePrinter(d, h)
    return t, text, ok


base = [print_share()]
docs, docs64 = [], []
for _ in range(pairs):
    docs.append(document(d))
    docs64.append(document(d64))
    base.append(print_share())
print("load: %s" % open("/proc/loadavg").read().strip())
print("print share, %d MiB in 64 KiB writes    %7.1f MB/s median" %
      (mib, size / statistics.median(b[0] for b in base)))
for label, runs in (("4280-byte fragments", docs), ("%d-byte fragments" % LARGE, docs64)):
    ratios = [math.sqrt(base[i][0] * base[i + 1][0]) / runs[i][0] for i in range(pairs)]
    mid = sorted(range(pairs), key=lambda i: ratios[i])[pairs // 2]
    print("spoolss WritePrinter, %s: %7.1f MB/s median, ratio %.2f (%.2f-%.2f) over %d pairs"
          "%s%s" % (label, size / statistics.median(x[0] for x in runs), statistics.median(ratios),
                    min(ratios), max(ratios), pairs, runs[mid][1],
                    "" if all(x[2] for x in runs) else "  (a call failed)"))
