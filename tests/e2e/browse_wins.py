# ozkbed-args: --capture
# The name server's browser names reach the browser's domain list: ozk.wins runs and reports
# running, its TCP endpoint is found through ozk.ep (hept_map), a domain's 0x1B name is
# registered there over winsif as the Administrator; ozk.browser, becoming master, asks the
# local name server (no "WinsServer": the service WINS runs, so 127.0.0.1) for its browser
# names, and NetServerEnum2's domain list then holds WINSDOM with type 0x80001000. tshark sees
# the browser's winsif call to 127.0.0.1 (operation 17) decoded as DCE/RPC, nothing malformed.
import os
import signal
import subprocess

from impacket.dcerpc.v5 import epm, rpcrt, transport

import bed
import rap
import winsif as W

ck = bed.Checks()


def start(program):
    rc = subprocess.run([bed.BEDTOOL, "svc", "start", program], stdin=subprocess.DEVNULL,
                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode
    ck.check(rc == 0, "svc start %s: %d" % (program, rc))


def service_status(name):
    """A service's status word in ozk.ctrl's service table (NetServiceGetInfo level 1)."""
    c = bed.impacket_conn("BRWINS01", timeout=30)
    try:
        c.login("tuser", bed.PASSWORD, "TESTDOM")
        r = rap.call(c.getSMBServer(), c.connectTree("IPC$"), 96, "zWrLh", "B16WDW",
                     [name, 1, 0x1000])
        return r.records[0][1] if r.status == 0 and r.records else None
    finally:
        c.close()


def domains():
    """(name, type) of the domain list NetServerEnum2 returns."""
    c = bed.impacket_conn("BRWINS02", timeout=30)
    try:
        c.login("tuser", bed.PASSWORD, "TESTDOM")
        r = rap.call(c.getSMBServer(), c.connectTree("IPC$"), 104, "WrLehDz", "B16BBDz",
                     [1, 0x1000, 0x80000000, ""])
        return r.status, sorted((x[0], x[3]) for x in r.records)
    finally:
        c.close()


def mapped():
    try:
        return epm.hept_map("127.0.0.1", W.MSRPC_UUID_WINSIF, protocol="ncacn_ip_tcp")
    except Exception:
        return None


start("ozk.wins")
ck.check(bed.wait_for(lambda: (service_status("WINS") or 0) & 0x3 == 3, 90),
         "WINS reports running: %r" % service_status("WINS"))
ck.check(bed.wait_for(lambda: mapped() is not None, 60), "winsif mapped: %r" % mapped())
binding = mapped()
if binding is None:
    ck.done()

t = transport.DCERPCTransportFactory(binding)
t.set_credentials("Administrator", bed.ADMIN_PASSWORD, "TESTDOM")
d = t.get_dce_rpc()
d.set_auth_type(rpcrt.RPC_C_AUTHN_WINNT)
d.set_auth_level(rpcrt.RPC_C_AUTHN_LEVEL_CONNECT)
d.connect()
d.bind(W.MSRPC_UUID_WINSIF)
r = W.record_action(d, W.record(W.REGISTER, W.netbios("WINSDOM", 0x1B), W.UNIQUE,
                                W.ip_of("127.0.0.31")))
ck.check(r["ErrorCode"] == 0, "WINSDOM<1b> registered: %#x" % r["ErrorCode"])
d.disconnect()

start("ozk.browser")
got = []
ck.check(bed.wait_for(lambda: got.append(domains()) or ("WINSDOM", 0x80001000) in got[-1][1], 90),
         "WINSDOM in the domain list with type 0x80001000: %r" % got[-1:])

for prog in ("ozk.browser", "ozk.wins"):
    for pid in bed.program_pids(prog):
        os.kill(pid, signal.SIGTERM)
    ck.check(bed.wait_for(lambda: not bed.program_pids(prog), 60), "%s ended" % prog)

port = int(binding.split("[")[1].rstrip("]"))
if os.path.exists(bed.path("artifacts", "capture.pcapng")):
    calls = bed.dcerpc_capture_showing(port, ["opnum: 17"], "-Y",
                                       "dcerpc.opnum == 17 && dcerpc.pkt_type == 0")
    ck.check("opnum: 17" in calls, "the browser-names call captured: %s" % calls[-500:])
    bad = bed.dcerpc_capture(port, "-Y",
                             "dcerpc && (_ws.malformed || _ws.expert.severity >= error)")
    ck.check(bad.strip() == "", "nothing malformed: %s" % bad[:2000])
ck.done()
