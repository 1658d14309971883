# ozkbed-args: --peer --peer-ini workstation:domain=TESTDOM --capture --peer-reg SYSTEM\\CurrentControlSet\\Services\\Browser\\Parameters:BackupUpdate=dword:60
# Two of ours: ozk.browser on TESTSRV (10.77.0.1), then on PEERSRV (10.77.0.2), both of TESTDOM.
# The first becomes master and holds TESTDOM<1d> and __MSBROWSE__<01>; the second finds it through
# its AnnouncementRequests and becomes its backup within 20 s, holding neither name, which the
# master's list shows (the backup bit of PEERSRV's type); smbclient -L against each lists TESTSRV
# and PEERSRV under Server and TESTDOM under Workgroup (the backup's copy once it is taken again,
# BackupUpdate 60 s after it became backup, when the master has heard the backup announce); the
# backup copies the master's lists over RPC (NetWkstaTransportEnum, then I_BrowserServerEnum on
# each transport). tshark's BROWSER dissector decodes every browser frame of the two without a
# malformed one.
import os
import signal
import subprocess
import time

import bed
import rap

ck = bed.Checks()
HOSTS = {"10.77.0.1": "TESTSRV", "10.77.0.2": "PEERSRV"}


# The daemon keeps the descriptors it was given: no pipes, or the run would wait for its end.
def start(peer):
    argv = [bed.BEDTOOL, "svc", "start", "ozk.browser"]
    env = None
    if peer:
        argv = bed.peer_prefix() + argv
        env = dict(os.environ, T=os.path.join(bed.T, "peer"), OZK_ROOT=bed.PEER_ROOT)
    rc = subprocess.run(argv, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                        stderr=subprocess.DEVNULL).returncode
    ck.check(rc == 0, "svc start ozk.browser on %s: %d" % ("PEERSRV" if peer else "TESTSRV", rc))


def names(ip):
    r = subprocess.run(["nbtscan", "-v", "-s", ":", ip], capture_output=True, text=True,
                       timeout=30)
    return r.stdout


def holds(ip, name, suffix):
    for line in names(ip).splitlines():
        f = line.split(":")
        if len(f) >= 3 and f[0] == ip and name in f[1] and f[2][:2].lower() == "%02x" % suffix:
            return True
    return False


def peer_type():
    """PEERSRV's type in TESTSRV's list (NetServerEnum2 level 1), or None."""
    c = bed.impacket_conn("BRPEER01")
    try:
        c.login("tuser", bed.PASSWORD, "TESTDOM")
        srv, tid = c.getSMBServer(), c.connectTree("IPC$")
        r = rap.call(srv, tid, 104, "WrLehDz", "B16BBDz", [1, 0x1000, 0xFFFFFFFF, ""])
        for rec in r.records:
            if rec[0] == "PEERSRV":
                return rec[3]
        return None
    finally:
        c.close()


def listing(name, ip):
    r = subprocess.run(["smbclient", "-s", bed.path("client.conf"), "-L", "//" + name, "-I", ip,
                        "-U", "tuser%" + bed.PASSWORD, "--option=client min protocol=NT1"],
                       capture_output=True, text=True, timeout=60)
    return r.stdout


def listed(text):
    """(servers, workgroups) of an smbclient -L listing."""
    servers, groups, part = set(), set(), None
    for line in text.splitlines():
        w = line.split()
        if w[:1] == ["Server"] and "Comment" in w:
            part = servers
        elif w[:1] == ["Workgroup"] and "Master" in w:
            part = groups
        elif part is not None and w and not w[0].startswith("-"):
            part.add(w[0])
    return servers, groups


start(False)
ck.check(bed.wait_for(lambda: holds("10.77.0.1", "TESTDOM", 0x1D), 60),
         "TESTSRV master: %s" % names("10.77.0.1"))
ck.check(holds("10.77.0.1", "__MSBROWSE__", 0x01),
         "__MSBROWSE__<01> on the master: %s" % names("10.77.0.1"))
t0 = time.time()
start(True)
backup = bed.wait_for(lambda: ((peer_type() or 0) & 0x00020000) != 0, 20)
ck.check(backup, "PEERSRV a backup within 20 s: type %r after %.0f s" %
         (peer_type(), time.time() - t0))
ck.check(not holds("10.77.0.2", "TESTDOM", 0x1D) and not holds("10.77.0.2", "__MSBROWSE__", 1),
         "the backup holds no master name: %s" % names("10.77.0.2"))
for name, ip in (("TESTSRV", "10.77.0.1"), ("PEERSRV", "10.77.0.2")):
    out = []
    ok = bed.wait_for(lambda: out.append(listed(listing(name, ip))) or
                      ({"TESTSRV", "PEERSRV"} <= out[-1][0] and "TESTDOM" in out[-1][1]), 120)
    ck.check(ok, "smbclient -L //%s: servers and workgroups %r" % (name, out[-1:]))

for root in (bed.ROOT, bed.PEER_ROOT):
    for pid in bed.program_pids("ozk.browser", root):
        os.kill(pid, signal.SIGTERM)
    ck.check(bed.wait_for(lambda: not bed.program_pids("ozk.browser", root), 30),
             "ozk.browser ended under %s" % root)

cap = bed.path("artifacts", "capture.pcapng")
if os.path.exists(cap):
    # The backup took the master's lists over RPC: the transports (NetWkstaTransportEnum), then
    # I_BrowserServerEnum on each, answered.
    for what, flt in (("NetWkstaTransportEnum", "wkssvc.opnum == 5"),
                      ("I_BrowserServerEnum", "rpc_browser.opnum == 0")):
        asked = "ip.src == 10.77.0.2 && dcerpc.pkt_type == 0 && " + flt
        answered = "ip.src == 10.77.0.1 && dcerpc.pkt_type == 2 && " + flt
        ck.check(bed.wait_for(lambda: bed.tshark("-Y", asked).strip() != "" and
                              bed.tshark("-Y", answered).strip() != "", 30),
                 "the backup's %s to the master, answered" % what)
    r = subprocess.run(["tshark", "-r", cap, "-Y", "browser"], capture_output=True, text=True)
    ck.check("Local Master Announcement" in r.stdout, "a Local Master Announcement captured")
    bad = subprocess.run(["tshark", "-r", cap, "-Y",
                          "browser && (_ws.malformed || _ws.expert.severity >= warning)"],
                         capture_output=True, text=True).stdout
    ck.check(bad.strip() == "", "no malformed browser frame: %s" % bad[:2000])
ck.done()
