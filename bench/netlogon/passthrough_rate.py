r"""Pass-through logons per second: PEERSRV, a member of TESTDOM (bed.peer_join), sends each
TESTDOM logon it is given to TESTSRV over its one secure channel (set up with nltool, as
netlogon start would). Run by hand as root inside the test bed with the member peer, from a
benchmark tree (RelWithDebInfo, OZK_BENCH=ON) or, for a rough figure, the sanitizer tree:

    build/rel/tests/bed/ozkbed run --peer --peer-role member -- /usr/bin/python3 \
        bench/netlogon/passthrough_rate.py [logons] [clients]

Each logon is impacket's (NT1, NTLM) on a connection of its own: connect, negotiate, session
set-up, logoff, close. Rows, interleaved round by round (three rounds, the best of each row
kept), with the same number of logons:
- local logon at the member (PEERSRV\Administrator at 10.77.0.2): the baseline, the same server
  and the same exchange without the channel;
- TESTDOM\tuser at the controller directly (10.77.0.1): the logon the member passes on, done
  where it is checked;
- TESTDOM\tuser at the member: the pass-through, one logon outstanding;
- the local logon and the pass-through with several clients at once (processes, one logon
  outstanding each): the channel's writer lock serialises the pass-through's calls, so the
  second of these shows what one channel carries, the first what the member and the client do
  without it.
"""
import multiprocessing
import os
import re
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests",
                                "bed"))
import bed  # noqa: E402

LOGONS = int(sys.argv[1]) if len(sys.argv) > 1 else 400
CLIENTS = int(sys.argv[2]) if len(sys.argv) > 2 else 4
PEER_ADMIN = "Adm1n-Peer"
ENV = dict(os.environ, OZK_ROOT=bed.PEER_ROOT)


def peer(argv):
    return bed.peer_run(argv, env=ENV)


def logons(args):
    """Logs on n times, each on a connection of its own; the number refused."""
    from impacket.smbconnection import SMBConnection, SMB_DIALECT, SessionError
    name, addr, user, password, domain, n, client = args
    refused = 0
    for i in range(n):
        c = SMBConnection(name, addr, myName="PTB%02d%04d" % (client, i % 10000), sess_port=139,
                          preferredDialect=SMB_DIALECT, timeout=10)
        try:
            c.login(user, password, domain)
            c.logoff()
        except SessionError:
            refused += 1
        c.close()
    return refused


def timed(target, n, clients, pool):
    """Seconds for n logons spread over the clients, and the number refused."""
    per = [n // clients + (1 if k < n % clients else 0) for k in range(clients)]
    jobs = [target + (per[k], k) for k in range(clients)]
    t = time.perf_counter()
    refused = sum(pool.map(logons, jobs, chunksize=1))
    return time.perf_counter() - t, refused


# ---- PEERSRV becomes a member of TESTDOM, as in tests/e2e/nl_member.py ----------------------
admin = bed.client_admin_password()
out = bed.rpccli(["logon Administrator %s TESTDOM" % admin, "lsa.open \\\\TESTSRV",
                  "lsa.lookupnames tuser"])
look = out[2] if len(out) == 3 else {}
tuser_sid = "%s-%s" % (look.get("dsid0"), look.get("rid0"))
if look.get("mapped") != "1":
    sys.exit("tuser on TESTSRV: %s" % out)
bed.peer_join(PEER_ADMIN)
for argv in ([bed.NLTOOL, "map", tuser_sid, "tuser"], [bed.NLTOOL, "setup", "TESTSRV"]):
    rc, o, e = peer(argv)
    if rc != 0 or (argv[1] == "setup" and dict(re.findall(r"(\w+)=(\S+)", o)).get("state") != "2"):
        sys.exit("nltool %s: %d %r %r" % (" ".join(argv[1:]), rc, o, e))

ROWS = [
    ("local logon at the member (baseline)", ("PEERSRV", "10.77.0.2", "Administrator",
                                              PEER_ADMIN, "PEERSRV"), 1),
    ("tuser at the controller directly", ("TESTSRV", "10.77.0.1", "tuser", bed.PASSWORD,
                                          "TESTDOM"), 1),
    ("pass-through at the member, 1 client", ("PEERSRV", "10.77.0.2", "tuser", bed.PASSWORD,
                                              "TESTDOM"), 1),
    ("local logon at the member, %d clients" % CLIENTS, ("PEERSRV", "10.77.0.2", "Administrator",
                                                        PEER_ADMIN, "PEERSRV"), CLIENTS),
    ("pass-through at the member, %d clients" % CLIENTS, ("PEERSRV", "10.77.0.2", "tuser",
                                                         bed.PASSWORD, "TESTDOM"), CLIENTS),
]
best = {}
with multiprocessing.get_context("fork").Pool(CLIENTS) as pool:
    # Each row once with a few logons first (the pool's imports, the servers' first processes).
    for title, target, clients in ROWS:
        secs, refused = timed(target, clients * 2, clients, pool)
        if refused:
            sys.exit("%s: %d of %d refused" % (title, refused, clients * 2))
    for _ in range(3):
        for title, target, clients in ROWS:
            secs, refused = timed(target, LOGONS, clients, pool)
            if refused:
                sys.exit("%s: %d of %d refused" % (title, refused, LOGONS))
            best[title] = min(best.get(title, secs), secs)

base = best[ROWS[0][0]] / LOGONS
for title, _, _ in ROWS:
    per = best[title] / LOGONS
    print("%-44s %8.2f ms a logon  %7.0f/s  ratio to baseline %.2f" %
          (title, per * 1e3, 1 / per, per / base), flush=True)
extra = (best[ROWS[2][0]] - best[ROWS[0][0]]) / LOGONS
print("the pass-through's own cost (1 client, over the local logon): %.2f ms a logon" %
      (extra * 1e3), flush=True)
print("%d clients: pass-through / local logon: %.2f" %
      (CLIENTS, best[ROWS[4][0]] / best[ROWS[3][0]]), flush=True)
