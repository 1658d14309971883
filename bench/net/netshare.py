r"""net share with 1,000 shares and net print with 50 queues of 100 jobs against the unit tests'
scripted Net API, as ratios to their baselines measured in the same run (the same lines printed
by a bare loop). Run from a benchmark tree (RelWithDebInfo, OZK_BENCH=ON):

    /usr/bin/python3 bench/net/netshare.py build/rel/bench/net/netshare_bench
"""
import json
import subprocess
import sys

exe = sys.argv[1] if len(sys.argv) > 1 else "build/rel/bench/net/netshare_bench"
out = subprocess.run([exe, "--benchmark_format=json", "--benchmark_repetitions=5",
                      "--benchmark_report_aggregates_only=true"], capture_output=True, text=True,
                     check=True).stdout
rows = {b["run_name"]: b for b in json.loads(out)["benchmarks"] if b["aggregate_name"] == "median"}
for name, base, what in (("BM_ShareList1000", "BM_ShareListBaseline", "net share, 1,000 shares"),
                         ("BM_PrintList50x100", "BM_PrintListBaseline",
                          "net print, 50 queues of 100 jobs")):
    a, b = rows[name], rows[base]
    print("%-36s %8.2f ms  baseline %8.2f ms  ratio %6.2f  Net API calls %d" %
          (what, a["real_time"], b["real_time"], a["real_time"] / b["real_time"],
           int(a.get("calls", 0))))
