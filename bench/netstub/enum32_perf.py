r"""The NT-style enumerations of libnetstub against the bed's real server (enum32_perf, a plain
program of this folder). Run by hand as root inside the test bed of a benchmark tree
(RelWithDebInfo, OZK_BENCH=ON; the bed's server adds shares only with --lp):

    B=build/rel; cmake --build $B --target ozkbed_run enum32_perf
    $B/tests/bed/ozkbed run --lp -- /usr/bin/python3 bench/netstub/enum32_perf.py [rounds]

Rows, each the median wall time of ROUNDS calls (21 by default) as the program measures them
around the call, beside its baseline in the same run, the rounds interleaved (baseline, case,
baseline, case ...):
- NetShareEnum32 level 2 of 1,000 shares added with NetShareAdd32 (and the server's own), against
  NetShareGetInfo32 level 2 of one of them (one srvsvc call over the same binding path);
- I_BrowserServerEnum level 101 of a browse list of 1,000 entries (`bedtool browser serve`
  standing in for the computer browser), against the same call of a type only one entry has
  (the browser's answer still holds all of them: the baseline is the call, the control message
  and the filter, without the entries' marshalling and copying).
Good: each enumeration under 100 ms.
"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "bed"))
import bed  # noqa: E402

ROUNDS = int(sys.argv[1]) if len(sys.argv) > 1 else 21
SHARES = ENTRIES = 1000
ADMIN_PW = bed.client_admin_password()
bed.ADMIN_PASSWORD = ADMIN_PW
SRV = "\\\\TESTSRV"
BUILD = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(bed.BEDTOOL))))
PERF = os.path.join(BUILD, "bench", "netstub", "enum32_perf")
ONE_TYPE = 0x00400000  # a type bit that only the last entry of the browse list has


def perf(what, one):
    r = subprocess.run([PERF, what, SRV, "Administrator", "TESTDOM", str(ROUNDS), one],
                       input=ADMIN_PW + "\n", capture_output=True, text=True, timeout=1800)
    d = dict(f.partition("=")[::2] for f in r.stdout.split())
    if r.returncode != 0 or "error" in d:
        raise RuntimeError("enum32_perf %s: %s %s" % (what, r.stdout.strip(), r.stderr.strip()))
    return d


def row(title, base_title, d):
    case, base = float(d["case_us"]) / 1e3, float(d["base_us"]) / 1e3
    print("%-46s %8.2f ms  (%s entries, min %.2f, max %.2f)" %
          (title, case, d["entries"], float(d["case_min_us"]) / 1e3,
           float(d["case_max_us"]) / 1e3), flush=True)
    print("  baseline %-36s %8.2f ms  ratio %6.2f  target 100 ms: %s" %
          (base_title, base, case / base if base else 0, "met" if case < 100 else "MISSED"),
          flush=True)


# 1,000 shares over one directory each, added through the library's own NetShareAdd32.
lines = ["logon Administrator %s TESTDOM" % ADMIN_PW]
for i in range(SHARES):
    d = bed.path("shares", "e%04d" % i)
    os.makedirs(d, exist_ok=True)
    lines.append("net32.shareadd %s ENUM%04d C:%s bench_share_%04d" %
                 (SRV, i, d.replace("/", "\\"), i))
added = bed.rpccli(lines, timeout=1800)[1:]
failed = [r for r in added if r.get("rc") != "0"]
print("(%d shares added, %d failed%s)" % (len(added) - len(failed), len(failed),
                                          ": %s" % failed[0] if failed else ""), flush=True)
row("NetShareEnum32 level 2, %d+ shares" % SHARES, "NetShareGetInfo32 level 2",
    perf("shares", "ENUM0500"))

# A browse list of 1,000 entries: names, versions, types and comments of 15 to 35 characters.
text = "".join("SRV%04d 4 10 0x%08x server number %d%s\n" %
               (i, 0x1003 | (ONE_TYPE if i == ENTRIES - 1 else 0), i, "x" * (i % 21))
               for i in range(ENTRIES))
b = bed.Browser(text, serve=True)
try:
    row("I_BrowserServerEnum level 101, %d entries" % ENTRIES, "the same of one entry's type",
        perf("browser", "0x%08x" % ONE_TYPE))
finally:
    b.stop()
