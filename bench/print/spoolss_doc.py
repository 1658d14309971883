# A 10 MiB document through \pipe\spoolss (RpcStartDocPrinter, RpcWritePrinter in 64 KiB calls,
# RpcEndDocPrinter) against a baseline in the same run: the same 10 MiB written to the print
# share Q1 as an SMB print file over one impacket session. Both are timed until the request is
# handed to the print system (end of the close or of EndDocPrinter); the figures are MB/s and the
# ratio spoolss/print share, with the CPU seconds the server processes and this client spent
# (the pipe carries 2048-byte fragments, one SMB write each, so the Python client can dominate).
# Without \pipe\spoolss only the baseline is printed.
# Run by hand inside the bed of a release tree:
#   build/<tree>/tests/bed/ozkbed run --lp -- /usr/bin/python3 bench/print/spoolss_doc.py [MiB]
import os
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
data = bytes((i * 13) & 0xFF for i in range(65536))
chunks = mib * 16

bed.bedtool("lp", "printer", "P1", "Q1")
bed.bedtool("share", "add", "Q1", "Q1", 0xFFFF, 1)
bed.bedtool("lp", "disable", "P1")  # the documents stay queued: only the server is timed

c = bed.impacket_conn("BENCHPRN")
c.login("tuser", bed.PASSWORD, "TESTDOM")
tid = c.connectTree("Q1")
t0, cpu0 = time.time(), cpu()
fid = c.createFile(tid, "bench.prn")
for i in range(chunks):
    c.writeFile(tid, fid, data, offset=i * len(data))
c.closeFile(tid, fid)
base = time.time() - t0
base_cpu = cpu_text(cpu0)
c.close()
size = chunks * len(data) / 1e6
print("print share, %d MiB in 64 KiB writes   %7.1f MB/s  1.00%s" % (mib, size / base, base_cpu))

try:
    import spoolss  # noqa: E402 (exits 77 without impacket's spoolss client)
    from impacket.dcerpc.v5 import rprn  # noqa: E402
except SystemExit:
    sys.exit(0)
d = spoolss.connect()
if d is None:
    print("\\pipe\\spoolss is not served: no spoolss figure")
    sys.exit(0)
h = rprn.hRpcOpenPrinterEx(d, "\\\\TESTSRV\\Q1\x00", accessRequired=0x8,
                           pClientInfo=spoolss.client_info())["pHandle"]
t0, cpu0 = time.time(), cpu()
r = spoolss.start_doc(d, h, "bench document")
ok = r["ErrorCode"] == 0
for _ in range(chunks):
    ok &= spoolss.write(d, h, data)["ErrorCode"] == 0
ok &= spoolss.end_doc(d, h)["ErrorCode"] == 0
t = time.time() - t0
doc_cpu = cpu_text(cpu0)
rprn.hRpcClosePrinter(d, h)
d.disconnect()
print("spoolss, %d MiB in 64 KiB WritePrinter  %7.1f MB/s  %.2f%s%s"
      % (mib, size / t, base / t, doc_cpu, "" if ok else "  (a call failed)"))
