# ozkbed-args: --capture
# The timer's first host announcement at start, as it goes on the wire: a browser Host
# Announcement of TESTSRV to the domain's master-browser name with the browser signature and
# version (0xAA55, 15.1). The bed has no master browser, so the datagram service may drop the
# announcement for want of a destination: the script then skips, naming the reason.
import glob
import os
import subprocess
import sys
import time

import bed

ck = bed.Checks()


def debug_has(what, files="Debug-*"):
    for f in glob.glob(os.path.join(bed.ROOT, "debug", files)):
        with open(f, errors="replace") as fh:
            if what in fh.read():
                return True
    return False


ck.check(bed.wait_for(lambda: debug_has("announce ourselves"), 10),
         "the timer made no announcement at start")
cap = bed.path("artifacts", "capture.pcapng")
time.sleep(3)  # the datagram service resolves the name, the capture writer flushes
dropped = debug_has("to TESTDOM<1d> dropped: no destination", "nbprovd.log")


def tshark(*args):
    return subprocess.run(["tshark", "-r", cap] + list(args), capture_output=True,
                          text=True).stdout


out = tshark("-Y", "browser.command == 0x01 && udp.dstport == 138", "-V")
if "Host Announcement" not in out and dropped:
    print("skip: the datagram service dropped the announcement (no TESTDOM<1d> in the bed)")
    sys.exit(77)
ck.check("Host Announcement" in out, "no host announcement on the wire")
ck.check("TESTSRV" in out, "the announcement does not name TESTSRV:\n" + out[-2000:])
ck.check("0xaa55" in out.lower(), "no browser signature:\n" + out[-2000:])
bad = tshark("-Y", "browser && _ws.malformed")
ck.check(bad.strip() == "", "malformed announcements:\n" + bad)
ck.done()
