# Sessions, open files and connections across server processes through the server service.
# With one client per ozk.srv process, two impacket clients of tuser (HOLDER01, HOLDER02) hold a
# file of DISK open each, and two Administrator clients ask over \PIPE\srvsvc from processes of
# their own. NetrSessionEnum lists all four at levels 0, 1, 2 and 10 from either asker (a holder
# with its one open file); a user that matches nothing gives 2221, a client name without the two
# backslashes 2351, "\\HOLDER01" that client alone. With a preferred length of 100 bytes at
# level 10 the first call gives part of the list and 234; the resumed call is served from the
# session's cache (ozk.ctrl counts no further message 35) and gives the rest. NetrFileEnum
# level 3 shows both files as "C:" paths in backslash form under ids whose two low bits are not
# both 0, and the askers' own pipes under ids from 10000 down. NetrConnectionEnum of DISK names
# both holders; of "\\HOLDER01" its tree of DISK; of an unknown share, no entries and status 0.
import os

import bed

from impacket.dcerpc.v5 import srvs
from impacket.dcerpc.v5.rpcrt import DCERPCException

bed.restart(reg={(bed.PROC_PARAMS, "MinVCPerProc"): 1, (bed.PROC_PARAMS, "MaxVCPerProc"): 1})
ck = bed.Checks()
disk = bed.path("shares", "disk")
for name in ("a.txt", "b.txt"):
    with open(os.path.join(disk, name), "w") as f:
        f.write("held open\n")
    os.chmod(os.path.join(disk, name), 0o666)

holders = []
for cname, fname in (("HOLDER01", "a.txt"), ("HOLDER02", "b.txt")):
    c = bed.impacket_conn(cname)
    c.login("tuser", bed.PASSWORD, "TESTDOM")
    tid = c.connectTree("DISK")
    fid = c.openFile(tid, fname)
    holders.append((c, tid, fid))
askers = [bed.rpc("srvsvc", srvs.MSRPC_UUID_SRVS, admin=True, name=n)
          for n in ("ADMCLI01", "ADMCLI02")]
ck.check(len(bed.pids()) >= 4, "one process per client: %r" % bed.pids())
EVERYONE = {"HOLDER01", "HOLDER02", "ADMCLI01", "ADMCLI02"}


def call(fn, *args):
    """(status, response) of an srvs call; the response of a refused call may be None."""
    try:
        return 0, fn(*args)
    except DCERPCException as e:
        return e.get_error_code(), e.get_packet()


def file_enum(d, base, user, level):
    # The container goes without an array (as impacket's hNetrSessionEnum sends it), where
    # hNetrFileEnum sends an empty one.
    r = srvs.NetrFileEnum()
    r["ServerName"] = srvs.NULL
    r["BasePath"] = base
    r["UserName"] = user
    r["InfoStruct"]["Level"] = level
    r["InfoStruct"]["FileInfo"]["tag"] = level
    r["InfoStruct"]["FileInfo"]["Level%d" % level]["Buffer"] = srvs.NULL
    r["PreferedMaximumLength"] = 0xFFFFFFFF
    r["ResumeHandle"] = 0
    return d.request(r)


def connection_enum(d, qualifier, level):
    r = srvs.NetrConnectionEnum()
    r["ServerName"] = srvs.NULL
    r["Qualifier"] = qualifier
    r["InfoStruct"]["Level"] = level
    r["InfoStruct"]["ConnectInfo"]["tag"] = level
    r["InfoStruct"]["ConnectInfo"]["Level%d" % level]["Buffer"] = srvs.NULL
    r["PreferedMaximumLength"] = 0xFFFFFFFF
    r["ResumeHandle"] = 0
    return d.request(r)


def rows(resp, arm, level):
    if resp is None:
        return []
    buf = resp["InfoStruct"][arm]["Level%d" % level]["Buffer"]
    return list(buf) if buf else []


def text(v):
    return str(v).rstrip("\x00")


def sessions(d, level, client=srvs.NULL, user=srvs.NULL, prefmax=0xFFFFFFFF, resume=0):
    st, r = call(srvs.hNetrSessionEnum, d, client, user, level, resume, prefmax)
    got = rows(r, "SessionInfo", level)
    names = [text(e["sesi%d_cname" % level]).upper() for e in got]
    return st, names, got, r


for i, d in enumerate(askers):
    for level in (0, 1, 2, 10):
        st, names, got, r = sessions(d, level)
        ck.check(st == 0 and EVERYONE <= set(names) and r["TotalEntries"] == len(names),
                 "asker %d level %d: %s %r" % (i, level, st, names))
        if level == 1:
            for e in got:
                if text(e["sesi1_cname"]).upper().startswith("HOLDER"):
                    ck.check(text(e["sesi1_username"]).lower() == "tuser" and
                             e["sesi1_num_opens"] == 1,
                             "holder record %s: %s opens %d" % (text(e["sesi1_cname"]),
                                                               text(e["sesi1_username"]),
                                                               e["sesi1_num_opens"]))

d = askers[0]
st, names, _, _ = sessions(d, 10, user="nobody\0")
ck.check(st == 2221 and not names, "unknown user: %s %r" % (st, names))
st, names, _, _ = sessions(d, 10, client="HOLDER01\0")
ck.check(st == 2351, "client name without backslashes: %s" % st)
st, names, _, _ = sessions(d, 10, client="\\\\HOLDER01\0")
ck.check(st == 0 and names == ["HOLDER01"], "one client: %s %r" % (st, names))

# The list in parts: the resumed call comes from the cache, without asking ozk.ctrl again.
RPCENUM = 2164 + 4 * 35
st, first, _, r = sessions(d, 10, prefmax=100)
ck.check(st == 234 and first, "first part: %s %r" % (st, first))
sent = bed.scnts(RPCENUM)
rest, calls = [], 0
while st == 234 and r is not None and calls < 20:
    calls += 1
    st, names, _, r = sessions(d, 10, prefmax=100, resume=r["ResumeHandle"])
    rest += names
ck.check(st == 0 and EVERYONE <= set(first + rest) and len(first + rest) == len(set(first + rest)),
         "parts: %s %r + %r" % (st, first, rest))
ck.check(bed.scnts(RPCENUM) == sent, "resumed calls sent message 35: %d -> %d" %
         (sent, bed.scnts(RPCENUM)))

# Open files.
st, r = call(srvs.hNetrFileEnum, d, srvs.NULL, srvs.NULL, 3)  # an empty array in the container
files = rows(r, "FileInfo", 3)
paths = {text(e["fi3_path_name"]).upper(): e for e in files}
for name in ("a.txt", "b.txt"):
    want = ("C:" + os.path.join(disk, name).replace("/", "\\")).upper()
    e = paths.get(want)
    ck.check(st == 0 and e is not None and e["fi3_id"] & 3 != 0 and
             text(e["fi3_username"]).lower() == "tuser",
             "file %s: %s %r" % (want, st, {p: v["fi3_id"] for p, v in paths.items()}))
pipes = [e["fi3_id"] for p, e in paths.items() if p.startswith("\\PIPE\\")]
ck.check(pipes and all(9990 < i <= 10000 for i in pipes), "pipe ids %r of %r" %
         (pipes, list(paths)))
st, r = call(file_enum, d, "C:" + disk.replace("/", "\\") + "\\A\0", srvs.NULL, 2)
ck.check(st == 0 and len(rows(r, "FileInfo", 2)) == 1, "base path: %s %r" %
         (st, rows(r, "FileInfo", 2)))

# Connections.
st, r = call(srvs.hNetrConnectionEnum, d, "DISK\0", 1)
conns = rows(r, "ConnectInfo", 1)
nets = sorted(text(e["coni1_netname"]).upper() for e in conns)
ck.check(st == 0 and nets == ["HOLDER01", "HOLDER02"] and
         all(e["coni1_num_opens"] == 1 and e["coni1_num_users"] == 1 for e in conns),
         "connections to DISK: %s %r" % (st, nets))
st, r = call(connection_enum, d, "\\\\HOLDER01\0", 1)
conns = rows(r, "ConnectInfo", 1)
ck.check(st == 0 and [text(e["coni1_netname"]).upper() for e in conns] == ["DISK"],
         "connections of HOLDER01: %s %r" % (st, [text(e["coni1_netname"]) for e in conns]))
st, r = call(connection_enum, d, "NOSUCH\0", 0)
ck.check(st == 0 and not rows(r, "ConnectInfo", 0), "unknown share: %s" % st)

for c, tid, fid in holders:
    c.closeFile(tid, fid)
    c.logoff()
for a in askers:
    a.disconnect()
ck.done()
