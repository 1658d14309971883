# impacket's services.py lists the services over \PIPE\svcctl as the Administrator: it asks
# REnumServicesStatusW for the type 0x133 (with the interactive-process bit 0x100), which gives
# ozk.ctrl's rows with their states (SERVER running, NVALERT stopped), not error 87.
import re
import subprocess

import bed

ck = bed.Checks()
EXAMPLE = "/usr/share/doc/python3-impacket/examples/services.py"

r = subprocess.run(["/usr/bin/python3", EXAMPLE, "-port", "139", "-target-ip", "127.0.0.1",
                    "TESTDOM/Administrator:%s@TESTSRV" % bed.ADMIN_PASSWORD, "list"],
                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=120,
                   cwd=bed.T)
rows = {}
for line in r.stdout.splitlines():
    m = re.match(r"\s*(\S+) - .* -\s+(\S+)\s*$", line)
    if m:
        rows[m.group(1)] = m.group(2)
ck.check(r.returncode == 0 and "Total Services: %d" % len(rows) in r.stdout,
         "services.py list: %d\n%s" % (r.returncode, r.stdout[-2000:]))
ck.check(rows.get("SERVER") == "RUNNING", "SERVER running: %r" % rows)
ck.check(rows.get("NVALERT") == "STOPPED", "NVALERT stopped: %r" % rows)
ck.check("ERROR" not in r.stdout and "rpc_s_access_denied" not in r.stdout,
         "no error: %s" % r.stdout[-2000:])
ck.done()
