# B2: server CPU per logon (utime + stime of the serving ozk.srv over many session setups on one
# connection, each followed by its logoff) for NTLMv1 and NTLMv2 responses, with the bed's
# accounts and with extra accounts added. Run by hand inside the bed of a release tree:
#   build/<tree>/tests/bed/ozkbed run -- /usr/bin/python3 bench/smb/logon_cpu.py [logons] [extra]
import os
import struct
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "bed"))
import bed  # noqa: E402

n = int(sys.argv[1]) if len(sys.argv) > 1 else 2000
extra = int(sys.argv[2]) if len(sys.argv) > 2 else 0
TICK = os.sysconf("SC_CLK_TCK")


def cpu(pid):
    f = open("/proc/%d/stat" % pid).read().rsplit(")", 1)[1].split()
    return (int(f[11]) + int(f[12])) / TICK


def measure(kind):
    s, a = bed.session("B2CLI")
    r = bed.nt_negotiate(s)
    pid = bed.serving_pid("B2CLI")
    c0 = cpu(pid)
    for i in range(n):
        if kind == "ntlmv1":
            x = bed.session_setup(s, "tuser", bed.PASSWORD, r.challenge, mid=2)
        else:
            lm, nt = bed.ntlmv2("tuser", bed.PASSWORD, "TESTDOM", r.challenge)
            x = bed.setup_with(s, "tuser", "TESTDOM", lm, nt)
        if x is None or x.status:
            raise SystemExit("%s logon %d failed: %s" % (kind, i, x and hex(x.status)))
        bed.exchange(s, bed.smb(0x74, struct.pack("<BBH", 0xFF, 0, 0), uid=x.uid, mid=3))
    used = cpu(pid) - c0
    s.close()
    print("%-6s accounts +%d  logons %d  server CPU %.1f us per logon" %
          (kind, extra, n, 1e6 * used / n))


# ledgerctl of the same tree: <tree>/lib/ledger/tools, beside <tree>/tests/bed/bedtool.
ledgerctl = os.path.join(os.path.dirname(bed.BEDTOOL), "..", "..", "lib", "ledger", "tools",
                         "ledgerctl")
for i in range(extra):
    r = subprocess.run([ledgerctl, "useradd", "b2user%05d" % i, "-u", "bedother"],
                       capture_output=True, text=True)
    if r.returncode:
        raise SystemExit("ledgerctl useradd: %s" % r.stderr.strip())
for kind in ("ntlmv1", "ntlmv2"):
    measure(kind)
