r"""The primary's change announcement to its backups: ozk.dmn on TESTSRV lists the server-trust
machine accounts of TESTDOM and sends frame 10 to each, then broadcasts it. Run by hand as root
inside the test bed with the idle peer host and the capture, from a benchmark tree
(RelWithDebInfo, OZK_BENCH=ON) or, for a rough figure, the sanitizer tree:

    build/rel/tests/bed/ozkbed run --peer-idle --capture -- /usr/bin/python3 \
        bench/netlogon/announce_backups.py [accounts]

The accounts BK000$ ... (500 by default, server trust) are made with impacket; TESTSRV's nbhosts
names each at the idle peer's 10.77.0.2, so every frame crosses nbv0 without a name query and
the figure is the list and the frames, not name resolution. The trigger is a local 108 on
TESTSRV's NETLOGON mailslot (bedtool mslot write); the time is from just before it to the
broadcast frame 10 in the capture, sent after the frame to each backup (frame.time_epoch, the
same clock); the time to the first frame to a backup is shown too, since the whole list is
built before any frame goes. Rows, each the best of three: the baseline in the same run, one
account; the same with every name in nbhosts (read whole at each look-up); then all of them.
"""
import os
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests",
                                "bed"))
import bed  # noqa: E402
from impacket.dcerpc.v5 import samr  # noqa: E402

ACCOUNTS = int(sys.argv[1]) if len(sys.argv) > 1 else 500
bed.ADMIN_PASSWORD = bed.client_admin_password()


def frames10(since):
    """The frames 10 sent from the trigger at since on: (epoch times of those to the backups at
    the peer's address, epoch times of the broadcasts). The port-unreachable answers that quote
    one are not counted."""
    out = bed.tshark("-Y", "smb_netlogon.command == 0x0a && !icmp && ip.src == 10.77.0.1",
                     "-T", "fields", "-e", "frame.time_epoch", "-e", "ip.dst")
    to, bcast = [], []
    for line in out.splitlines():
        f = line.split("\t")
        if len(f) == 2 and float(f[0]) >= since:
            (to if f[1] == "10.77.0.2" else bcast).append(float(f[0]))
    return to, bcast


def announce(expect):
    """Seconds from the trigger to its broadcast of frame 10 (sent after the frame to each
    backup) and to its first frame to a backup (the list is built whole before it), and the
    number of frames to the backups."""
    t = time.time()
    bed.bedtool("mslot", "write", r"\MAILSLOT\NET\NETLOGON", struct.pack("<H", 108).hex())
    if not bed.wait_for(lambda: frames10(t)[1], 60):
        sys.exit("no broadcast of frame 10 in the capture (%d to the backups)" %
                 len(frames10(t)[0]))
    to, bcast = frames10(t)
    if len(to) != expect:
        sys.exit("%d frames 10 to the backups, not %d" % (len(to), expect))
    return bcast[0] - t, min(to) - t, len(to)


def row(title, n):
    best = None
    for _ in range(3):
        r = announce(n)
        if best is None or r[0] < best[0]:
            best = r
    print("%-40s %8.1f ms  (first frame at %.1f ms)  %d frames 10 to the backups" %
          (title, best[0] * 1e3, best[1] * 1e3, best[2]), flush=True)
    return best[0]


def make(d, dom, first, last):
    for i in range(first, last):
        r = samr.hSamrCreateUser2InDomain(d, dom, "BK%03d$" % i, samr.USER_SERVER_TRUST_ACCOUNT,
                                          samr.MAXIMUM_ALLOWED)
        samr.hSamrCloseHandle(d, r["UserHandle"])


d = bed.rpc("samr", samr.MSRPC_UUID_SAMR, admin=True, timeout=600)
server = samr.hSamrConnect(d)["ServerHandle"]
dsid = samr.hSamrLookupDomainInSamServer(d, server, "TESTDOM")["DomainId"]
dom = samr.hSamrOpenDomain(d, server, domainId=dsid)["DomainHandle"]
make(d, dom, 0, 1)
bed._nbhosts_add("10.77.0.2", "BK000")

# The daemon keeps the descriptors it is given: none of ours, or the run waits for its end.
subprocess.run([bed.BEDTOOL, "svc", "start", "ozk.dmn"], stdin=subprocess.DEVNULL,
               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
if not bed.wait_for(lambda: bed.scnts(bed.SC_SERVERTYPE) & 0x08, 60):
    sys.exit("ozk.dmn did not start netlogon")
# Its start-up announcement first, so that the rows count only their own.
if not bed.wait_for(lambda: frames10(0)[1], 30):
    sys.exit("no frame 10 of the start-up announcement in the capture")
time.sleep(1)

base = row("1 server-trust account (baseline)", 1)
# nbprovd reads nbhosts at each look-up: the same row with all the names there shows that
# file's share of the figure.
for i in range(1, ACCOUNTS):
    bed._nbhosts_add("10.77.0.2", "BK%03d" % i)
row("1 account, %d names in nbhosts" % ACCOUNTS, 1)
t0 = time.perf_counter()
make(d, dom, 1, ACCOUNTS)
d.disconnect()
print("(%d accounts made in %.1f s)" % (ACCOUNTS - 1, time.perf_counter() - t0), flush=True)
full = row("%d server-trust accounts" % ACCOUNTS, ACCOUNTS)
print("ratio %d / 1: %.2f; the list and the frames for each further account: %.3f ms" %
      (ACCOUNTS, full / base if base > 0 else 0, (full - base) / max(ACCOUNTS - 1, 1) * 1e3),
      flush=True)
