# Printing through a print share against a baseline in the same run: 200 jobs of 4 KiB written
# to an enabled printer's queue, and the same 200 files of 4 KiB written to the disk share over
# the same kind of session. For each: wall time per job, and the CPU time of the serving ozk.srv
# per job (from /proc while the session is still up); the ratio print/disk; and the forced
# resynchronisations of the queue per close, from the server's trace. smbclient's `print` of the
# 200 files in one session gives the wall time as a user's client sees it. Last, DosPrintJobEnum
# (level 2) over 1000 held jobs, against DosPrintDestEnum (level 0) on the same session.
# Run by hand inside the bed of a release tree:
#   build/<tree>/tests/bed/ozkbed run --lp -- /usr/bin/python3 bench/print/run.py [jobs]
import glob
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "bed"))
import bed  # noqa: E402
import rap  # noqa: E402

jobs = int(sys.argv[1]) if len(sys.argv) > 1 else 200
data = bytes(range(256)) * 16  # 4 KiB
tick = os.sysconf("SC_CLK_TCK")

bed.bedtool("lp", "printer", "P1", "Q1")
bed.bedtool("share", "add", "Q1", "Q1", 0xFFFF, 1)
out_dir = os.path.join(bed.ROOT, "lp", "spool", "out", "P1")


def cpu(pid):
    with open("/proc/%d/stat" % pid) as f:
        st = f.read()
    fields = st[st.rfind(")") + 2:].split()
    return (int(fields[11]) + int(fields[12])) / tick


def forced():
    n = 0
    for f in glob.glob(os.path.join(bed.ROOT, "debug", "Debug-*")):
        with open(f, errors="replace") as fh:
            n += fh.read().count("forced resynchronisation")
    return n


def session(name, share, path):
    c = bed.impacket_conn(name)
    c.login("tuser", bed.PASSWORD, "TESTDOM")
    tid = c.connectTree(share)
    pid = bed.serving_pid(name)
    c0, t0 = cpu(pid), time.time()
    for i in range(jobs):
        fid = c.createFile(tid, path % i)
        c.writeFile(tid, fid, data)
        c.closeFile(tid, fid)
    wall, used = time.time() - t0, cpu(pid) - c0
    c.close()
    return wall / jobs, used / jobs


def printed():
    return len(os.listdir(out_dir)) if os.path.isdir(out_dir) else 0


f0 = forced()
disk_wall, disk_cpu = session("BENCHDSK", "disk", "bench%03d.dat")
p0 = printed()
prn_wall, prn_cpu = session("BENCHPRN", "Q1", "job%03d.txt")
resyncs = forced() - f0
bed.wait_for(lambda: printed() - p0 >= jobs, 120)
print("disk share   %7.2f ms wall/job  %6.2f ms CPU/job" % (disk_wall * 1e3, disk_cpu * 1e3))
print("print share  %7.2f ms wall/job  %6.2f ms CPU/job  (x%.2f wall, x%.2f CPU of the disk share)"
      % (prn_wall * 1e3, prn_cpu * 1e3, prn_wall / disk_wall,
         prn_cpu / disk_cpu if disk_cpu else float("inf")))
print("forced resynchronisations: %d in %d closes; %d of %d jobs printed"
      % (resyncs, jobs, printed() - p0, jobs))

# A user's client: smbclient's print, all jobs in one session.
src = bed.path("bench.src")
with open(src, "wb") as f:
    f.write(data)
t0 = time.time()
rc, out = bed.smbclient(["-c", "; ".join(["print %s" % src] * jobs)], share="Q1", name="BENCHSMB")
t = time.time() - t0
print("smbclient print: %7.2f ms wall/job (exit %d)" % (t / jobs * 1e3, rc))

# DosPrintJobEnum over many held jobs.
held = int(sys.argv[2]) if len(sys.argv) > 2 else 1000
bed.bedtool("lp", "disable", "P1")
c = bed.impacket_conn("BENCHHLD")
c.login("tuser", bed.PASSWORD, "TESTDOM")
tid = c.connectTree("Q1")
for i in range(held):
    fid = c.createFile(tid, "held%04d.txt" % i)
    c.writeFile(tid, fid, b"held\n")
    c.closeFile(tid, fid)
c.close()
a = bed.impacket_conn("BENCHADM")
a.login("Administrator", bed.ADMIN_PASSWORD, "TESTDOM")
srv, atid = a.getSMBServer(), a.connectTree("IPC$")


def per_call(fn, n=20):
    fn()
    t0 = time.time()
    for _ in range(n):
        fn()
    return (time.time() - t0) / n


r = rap.call(srv, atid, 76, "zWrLeh", "WWzWWDDzz", ["Q1", 2, 0xFFFF])
base = per_call(lambda: rap.call(srv, atid, 84, "WrLeh", "B9", [0, 0x4000]))
enum = per_call(lambda: rap.call(srv, atid, 76, "zWrLeh", "WWzWWDDzz", ["Q1", 2, 0xFFFF]))
print("DosPrintJobEnum over %d jobs (%d returned, status %s): %7.2f ms/call; "
      "DosPrintDestEnum %6.2f ms/call (x%.1f)"
      % (held, r.entries, r.status, enum * 1e3, base * 1e3, enum / base))
