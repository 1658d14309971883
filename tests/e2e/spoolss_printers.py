# ozkbed-args: --lp --capture
# The print spooler interface on \pipe\spoolss, printer side, over the bed's queue Q1 on P1:
# rpcclient enumerates printers, reads Q1 at level 2, lists ports, print processors and their
# datatypes; as Administrator its setprinter comment shows in the remote-administration queue
# information; impacket opens \\TESTSRV\Q1 with RpcOpenPrinterEx, enumerates printers at level 2
# and closes; a connection dropped with a handle open leaves no handle; tshark decodes every
# call as spoolss without a malformed frame. Skipped (77) while the pipe is not served.
import os
import subprocess
import sys

import bed

try:
    from impacket.dcerpc.v5 import rprn
except ImportError:
    print("no impacket spoolss client")
    sys.exit(77)

T = os.environ["T"]


def spoolss(user="tuser", password=bed.PASSWORD):
    """A bound spoolss connection over \\pipe\\spoolss, or None when the pipe is not served."""
    # The server serves NetBIOS sessions on 139 only (the transport's default is 445).
    try:
        return bed.rpc("spoolss", rprn.MSRPC_UUID_RPRN, admin=user == "Administrator")
    except Exception as e:  # the pipe missing or the bind refused
        print("spoolss: %s" % e)
        return None


bed.bedtool("lp", "printer", "P1", "Q1")
bed.bedtool("share", "add", "Q1", "Q1", 0xFFFF, 1)
probe = spoolss()
if probe is None:
    print("\\pipe\\spoolss is not served")
    sys.exit(77)
probe.disconnect()

ck = bed.Checks()


def rpcclient(cmds, user="tuser%" + bed.PASSWORD):
    r = subprocess.run(["rpcclient", "-s", os.path.join(T, "client.conf"), "-p", "139", "-I",
                        "127.0.0.1", "-W", "TESTDOM", "-U", user, "-c", cmds, "TESTSRV"],
                       capture_output=True, text=True, timeout=60)
    return r.returncode, r.stdout + r.stderr


def debug_text():
    """The server processes' Debug traces (the release of a handle traces the count left)."""
    d = os.path.join(T, "root", "debug")
    text = ""
    for n in os.listdir(d) if os.path.isdir(d) else []:
        with open(os.path.join(d, n), errors="replace") as f:
            text += f.read()
    return text


rc, out = rpcclient("enumprinters; getprinter Q1 2; enumports 2; enumprocs; enumprocdatatypes")
ck.check(rc == 0, "rpcclient answered: %s" % out)
for want in ("Q1", "P1", "winprint", "RAW", "Local Port", "FILE:"):
    ck.check(want in out, "rpcclient shows %s: %s" % (want, out))

admin_pw = open(os.path.join(T, "bed", "admin.pw")).read().strip()
rc, out = rpcclient('setprinter Q1 "new comment"', user="Administrator%" + admin_pw)
ck.check(rc == 0, "setprinter as Administrator: %s" % out)
r = bed.netrap("printq", "info", "Q1")
ck.check("new comment" in str(r), "the comment shows in the queue information: %s" % (r,))

d = spoolss()
ck.check(d is not None, "a second connection binds")
if d is not None:
    h = rprn.hRpcOpenPrinterEx(d, "\\\\TESTSRV\\Q1\x00")["pHandle"]
    r = rprn.hRpcEnumPrinters(d, 0x2, level=2)
    ck.check(r["pcReturned"] >= 1, "RpcEnumPrinters level 2 lists Q1")
    rprn.hRpcClosePrinter(d, h)
    # A handle left open when the connection drops is run down.
    rprn.hRpcOpenPrinterEx(d, "\\\\TESTSRV\\Q1\x00")
    d.disconnect()
    ck.check(bed.wait_for(lambda: "spooler handles 0" in debug_text(), 10),
             "no spooler handle left after the dropped connection")

cap = bed.path("artifacts", "capture.pcapng")
calls = subprocess.run(["tshark", "-r", cap, "-Y", "spoolss"], capture_output=True,
                       text=True).stdout
bad = subprocess.run(["tshark", "-r", cap, "-Y", "_ws.malformed"], capture_output=True,
                     text=True).stdout
ck.check(calls.strip() != "", "tshark decodes the spoolss calls")
ck.check(bad.strip() == "", "no malformed frame: %s" % bad)
ck.done()
