# redirsh against python3-impacket's SimpleSMBServer (IMPSRV, share DATA), commands on standard
# input as tuser: NET USE Y:, DIR, COPY from Y: to a local C: path and back to Y:, both copies
# compared byte for byte; the redirector makes upper-case names on impacket's directory. DIR
# runs, but impacket finds nothing for the old-style search.
import os
import random
import shutil
import subprocess
import sys

import bed

REDIRSH = os.environ.get("BED_REDIRSH", "")
if not REDIRSH:
    print("no redirsh")
    sys.exit(77)

ck = bed.Checks()
data_dir = bed.path("impdata")
shutil.rmtree(data_dir, ignore_errors=True)
os.makedirs(data_dir)
os.chmod(data_dir, 0o777)
blob = random.Random(11).randbytes(300000)
with open(os.path.join(data_dir, "SRC.BIN"), "wb") as f:
    f.write(blob)
local = bed.path("artifacts", "rl")
os.makedirs(local, exist_ok=True)
os.chmod(bed.path("artifacts"), 0o777)
os.chmod(local, 0o777)
srv = bed.impacket_server("IMPSRV", "127.0.0.2", {"DATA": data_dir})
responder = bed.logon_responder()

# The local directory on C: reached one component at a time (a word holds 51 characters).
cds = ["C:", "CD \\"] + ["CD " + part for part in local.strip("/").split("/")]
lines = ["NET LOGON tuser %s" % bed.PASSWORD, "NET USE Y: \\\\IMPSRV\\DATA",
         "DIR Y:"] + cds + ["COPY Y:\\SRC.BIN copy.bin", "COPY copy.bin Y:\\BACK.BIN",
                            "NET USE Y: /DELETE", "NET LOGOFF", "Q"]


def demote():
    os.setgroups([])
    os.setgid(4006)
    os.setuid(4006)


try:
    r = subprocess.run([REDIRSH], input="\n".join(lines) + "\n", capture_output=True, text=True,
                       timeout=300, preexec_fn=demote, cwd=local)
    print(r.stdout[-3000:])
    print("stderr:", r.stderr[-2000:])
    ck.check(r.returncode == 0, "redirsh ends with 0")
    ck.check("tuser is logged on" in r.stdout, "message 4657 after the logon")
    ck.check("Y: is now connected to \\\\IMPSRV\\DATA." in r.stdout, "message 14 for Y:")
    # impacket answers the old-style search with "no more files" (the redirector's own search
    # call sees the same), so DIR shows its head and an empty list there.
    ck.check(" Directory of Y:" in r.stdout and "File(s)" in r.stdout, "DIR Y: runs")
    ck.check(r.stdout.count("The command completed.") == 2, "message 39 after each COPY")
    got = os.path.join(local, "copy.bin")
    ck.check(os.path.exists(got) and open(got, "rb").read() == blob,
             "the local copy equals the server's file")
    back = os.path.join(data_dir, "BACK.BIN")
    ck.check(os.path.exists(back) and open(back, "rb").read() == blob,
             "the copy back on the share equals the server's file: %s" % os.listdir(data_dir))
finally:
    srv.kill()
    srv.wait()
    responder.kill()
    responder.wait()
ck.done()
