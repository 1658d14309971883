# Service control with Samba's `net rpc service` as the Administrator over \PIPE\svcctl: the list
# names ozk.ctrl's service rows, and the status of NVALERT (stopped) and SERVER (running).
import subprocess

import bed

ck = bed.Checks()


def net(*args):
    cmd = ["/usr/bin/net", "rpc", "service"] + list(args) + [
        "-S", "TESTSRV", "-I", "127.0.0.1", "-p", "139", "-s", bed.conf(), "-W", "TESTDOM",
        "-U", "Administrator%" + bed.ADMIN_PASSWORD]
    r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                       timeout=60)
    return r.returncode, r.stdout


rc, out = net("list")
ck.check(rc == 0, "net rpc service list: %d\n%s" % (rc, out))
for name in ("SERVER", "EVENTLOG", "NVALERT"):
    ck.check(any(line.split() and line.split()[0] == name for line in out.splitlines()),
             "the list names %s:\n%s" % (name, out))
rc, out = net("status", "NVALERT")
ck.check(rc == 0 and "stopped" in out.lower(), "status of NVALERT: %d\n%s" % (rc, out))
rc, out = net("status", "SERVER")
ck.check(rc == 0 and "running" in out.lower(), "status of SERVER: %d\n%s" % (rc, out))
ck.done()
