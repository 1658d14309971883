# ozkbed-args: --lp --capture
# The print spooler interface on \pipe\spoolss, printer side, over the bed's queue Q1 on P1:
# rpcclient enumerates printers, ports, print processors, their datatypes and drivers; as
# Administrator its setprinter is refused over the default driver; its getprinter, which opens
# with MAXIMUM_ALLOWED, reads Q1 as tuser and as Administrator;
# impacket opens \\TESTSRV\Q1 with RpcOpenPrinterEx, enumerates printers at level 2, opens the
# server, asks for drivers and the driver directory and closes; opnum 74 is a fault; a
# connection dropped with a handle open leaves no handle; DeletePrinter of the paused Q1 holding
# two jobs is refused (3009); tshark decodes every call as spoolss
# without a malformed frame.
import os
import subprocess
import sys

import bed
import spoolss as sp
from impacket.dcerpc.v5.dtypes import NULL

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
ck = bed.Checks()
probe = spoolss()
if not ck.check(probe is not None, "\\pipe\\spoolss bound"):
    ck.done()
probe.disconnect()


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


rc, out = rpcclient("enumprinters; enumports 2; enumprocs; enumprocdatatypes; enumdrivers")
ck.check(rc == 0, "rpcclient answered: %s" % out)
for want in ("Q1", "P1", "winprint", "RAW", "Local Port"):
    ck.check(want in out, "rpcclient shows %s: %s" % (want, out))

admin_pw = open(os.path.join(T, "bed", "admin.pw")).read().strip()
admin = "Administrator%" + admin_pw
# setprinter writes back level 2 as read: Q1's driver is the default text, which SetPrinter
# refuses (1797) until an administrator sets a real driver.
rc, out = rpcclient('setprinter Q1 "new comment"', user=admin)
ck.check("WERR_UNKNOWN_PRINTER_DRIVER" in out, "setprinter over the default driver: %s" % out)

# rpcclient's getprinter opens with MAXIMUM_ALLOWED: the handle gets what the printer's
# descriptor grants the caller, use for tuser, everything for the Administrator.
for who in ("tuser%" + bed.PASSWORD, admin):
    rc, out = rpcclient("getprinter Q1 2; getprinter Q1 0", user=who)
    ck.check(rc == 0 and "\\Q1" in out and "winprint" in out and "result was" not in out,
             "getprinter as %s: %s" % (who.split("%")[0], out))


def client_info():
    c = rprn.SPLCLIENT_CONTAINER()
    c["Level"] = 1
    c["ClientInfo"]["tag"] = 1
    i = c["ClientInfo"]["pClientInfo1"]
    i["dwSize"] = 28
    i["pMachineName"] = "CLIENT\x00"
    i["pUserName"] = "tuser\x00"
    i["dwBuildNum"] = 1381
    i["dwMajorVersion"] = 4
    i["dwMinorVersion"] = 0
    i["wProcessorArchitecture"] = 0
    return c


d = spoolss()
ck.check(d is not None, "a second connection binds")
if d is not None:
    h = rprn.hRpcOpenPrinterEx(d, "\\\\TESTSRV\\Q1\x00", accessRequired=0x8,
                               pClientInfo=client_info())["pHandle"]
    r = rprn.hRpcEnumPrinters(d, 0x2, level=2)
    ck.check(r["pcReturned"] >= 1, "RpcEnumPrinters level 2 lists Q1")
    rprn.hRpcClosePrinter(d, h)
    s = rprn.hRpcOpenPrinter(d, "\\\\TESTSRV\x00")["pHandle"]
    rprn.hRpcClosePrinter(d, s)
    r = rprn.hRpcGetPrinterDriverDirectory(d, NULL, "Windows NT x86\x00", 1)
    ck.check(r["ErrorCode"] == 0, "RpcGetPrinterDriverDirectory answers")
    try:
        r = rprn.hRpcEnumPrinterDrivers(d, NULL, "Windows NT x86\x00", 1)
        ck.check(r["ErrorCode"] == 0, "RpcEnumPrinterDrivers answers")
    except UnboundLocalError:
        # impacket's helper retries only after 122: the first call answered (no driver).
        ck.check(True, "RpcEnumPrinterDrivers answers")
    except rprn.DCERPCSessionError as e:
        # No driver installed: the manager's own answer, not a fault.
        ck.check(e.get_error_code() != 0x6f7, "RpcEnumPrinterDrivers answers: %s" % e)
    # An operation of later versions of the protocol is a fault.
    try:
        d.call(74, b"\0" * 8)
        d.recv()
        ck.check(False, "opnum 74 is refused")
    except Exception as e:
        ck.check("nca_s_op_rng_error" in str(e) or "1c010002" in str(e) or "6d1" in str(e).lower(),
                 "opnum 74 is a fault: %s" % e)
    # A handle left open when the connection drops is run down.
    rprn.hRpcOpenPrinterEx(d, "\\\\TESTSRV\\Q1\x00", accessRequired=0x8,
                               pClientInfo=client_info())
    d.disconnect()
    ck.check(bed.wait_for(lambda: "spooler handles 0" in debug_text(), 10),
             "no spooler handle left after the dropped connection")

# DeletePrinter of a paused printer with jobs is refused (3009) and leaves it in place; the jobs
# are held while P1 is disabled.
bed.bedtool("lp", "disable", "P1")
d = spoolss(user="Administrator")
ck.check(d is not None, "an Administrator connection binds")
if d is not None:
    h = rprn.hRpcOpenPrinterEx(d, "\\\\TESTSRV\\Q1\x00", accessRequired=0xF000C,
                               pClientInfo=client_info())["pHandle"]
    for n in range(2):
        r = sp.start_doc(d, h, "held %d" % n)
        ck.check(r["ErrorCode"] == 0, "StartDocPrinter %d: %s" % (n, r["ErrorCode"]))
        ck.check(sp.write(d, h, b"held\n")["ErrorCode"] == 0, "WritePrinter %d" % n)
        ck.check(sp.end_doc(d, h)["ErrorCode"] == 0, "EndDocPrinter %d" % n)
    ck.check(sp.set_printer_command(d, h, 1) == 0, "SetPrinter pause")
    err = sp.delete_printer(d, h)
    ck.check(err == 3009, "DeletePrinter of a paused printer with jobs: %s" % err)
    ck.check(sp.set_printer_command(d, h, 2) == 0, "SetPrinter resume")
    rprn.hRpcClosePrinter(d, h)
    d.disconnect()
    rc, out = rpcclient("enumprinters")
    ck.check(rc == 0 and "Q1" in out, "Q1 stays after the refused delete: %s" % out)

# The capture reaches its file as the traffic passes: wait for the calls to show.
ck.check(bed.wait_for(lambda: "EnumPrinters" in bed.tshark("-Y", "spoolss"), 30),
         "tshark decodes the spoolss calls")
# tshark reads a policy handle before the status of a DeletePrinter response, which carries the
# status alone (the handle is an input only): that response is left out.
bad = bed.tshark("-Y", "spoolss && _ws.malformed"
                 " && !(dcerpc.opnum == 6 && dcerpc.pkt_type == 2)")
ck.check(bad.strip() == "", "no malformed spoolss frame: %s" % bad[:2000])
ck.done()
