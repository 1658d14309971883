# ozkbed-args: --capture --lp
# The Net API's server-service and service start-up calls (rpccli's net32 lines) against
# TESTSRV as the Administrator. NetShareEnum32 levels 0-2, with a null name and with
# "\\TESTSRV", equal impacket's hNetrShareEnum (names, types, remarks, paths); a level-2 share of
# a new directory is reachable with smbclient, its remark changes and it goes again.
# NetSessionEnum32 and NetConnectionEnum32 show an impacket client's session and tree, and so do
# "net session" and "net session \\HOLDER32"; NetFileEnum32/NetFileGetInfo32 show the file it
# keeps open and NetFileClose32 closes it (its next read fails). NetServerGetInfo32 101/102
# equal hNetrServerGetInfo; NetServerDiskEnum32 reports one entry fewer than the server sent.
# NetServiceGetStartup("REPLICATOR") equals scmr's hRQueryServiceConfigW and a short buffer
# gives 122 with the bytes needed; NetServiceSetStartup changes the start type and puts it back,
# after which impacket can lock the service database. An unreachable server gives the RPC error
# number. tshark finds no malformed srvsvc or svcctl frame.
import os
import subprocess

import bed

from impacket.dcerpc.v5 import scmr, srvs

ck = bed.Checks()
ADMIN_PW = bed.client_admin_password()
# impacket logs on as the Administrator with the same password.
bed.ADMIN_PASSWORD = ADMIN_PW
SRV = "\\\\TESTSRV"


def run(lines):
    out = bed.rpccli(["logon Administrator %s TESTDOM" % ADMIN_PW] + lines)
    ck.check(out and out[0].get("rc") == "0", "logon: %s" % out[:1])
    out = out[1:]
    ck.check(len(out) == len(lines), "%d results for %d lines: %s" % (len(out), len(lines), out))
    return out + [{}] * (len(lines) - len(out))


def s(v):
    """A text as rpccli prints it: "@null" for a null pointer, "-" for an empty text."""
    if isinstance(v, bytes) and not v:
        return "@null"
    return str(v).rstrip("\x00").replace(" ", "_") or "-"


def rows(r, n, *keys):
    return [tuple(r.get("%s%d" % (k, i)) for k in keys) for i in range(n)]


# ---- A share added, changed and deleted
d = bed.rpc("srvsvc", srvs.MSRPC_UUID_SRVS, admin=True, name="IMPADM01")
newdir = bed.path("shares", "added32")
os.makedirs(newdir, exist_ok=True)
with open(os.path.join(newdir, "inside.txt"), "w") as f:
    f.write("reachable\n")
dos = "C:" + newdir.replace("/", "\\")
out = run(["net32.shareadd %s NEW32 %s first" % (SRV, dos)])
ck.check(out[0].get("rc") == "0", "share add: %s" % out[0])
r = subprocess.run(["smbclient", "-s", bed.conf(), "-p", "139", "-I", "127.0.0.1", "-n",
                    "CLIENT01", "-W", "TESTDOM", "-U", "tuser%" + bed.PASSWORD,
                    "--option=client min protocol=NT1", "//TESTSRV/NEW32", "-c", "ls"],
                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=60)
ck.check(r.returncode == 0 and "inside.txt" in r.stdout, "smbclient NEW32: %d %s" %
         (r.returncode, r.stdout))
out = run(["net32.shareremark %s NEW32 second" % SRV])
ck.check(out[0].get("rc") == "0", "share remark: %s" % out[0])
g = srvs.hNetrShareGetInfo(d, "NEW32\0", 1)["InfoStruct"]["ShareInfo1"]
ck.check(s(g["shi1_remark"]) == "second", "remark after the set: %r" % g["shi1_remark"])
out = run(["net32.sharedel %s NEW32" % SRV, "net32.shareenum %s 0" % SRV])
ck.check(out[0].get("rc") == "0" and "NEW32" not in out[1].values(),
         "share delete: %s" % out)

# ---- Shares against impacket's enumeration
oracle = {}
for level in (0, 1, 2):
    buf = srvs.hNetrShareEnum(d, level)["InfoStruct"]["ShareInfo"]["Level%d" % level]["Buffer"]
    want = []
    for e in buf:
        row = (s(e["shi%d_netname" % level]),)
        if level >= 1:
            row += (str(e["shi%d_type" % level]), s(e["shi%d_remark" % level]))
        if level == 2:
            row += (s(e["shi2_path"]),)
        want.append(row)
    oracle[level] = want
keys = {0: ("name",), 1: ("name", "type", "remark"), 2: ("name", "type", "remark", "path")}
lines = ["net32.shareenum %s %d" % (srv, level) for srv in ("@null", SRV) for level in (0, 1, 2)]
out = run(lines)
for line, r in zip(lines, out):
    level = int(line.split()[2])
    got = rows(r, int(r.get("read", "0")), *keys[level])
    ck.check(r.get("rc") == "0" and got == oracle[level] and got,
             "%s: %s, want %s" % (line, r, oracle[level]))
rc, text = bed.rpcclient("netshareenumall 1")
names = [w[0].upper() for w in oracle[0]]
ck.check(rc == 0 and all(("netname: " + n).upper() in text.upper() for n in names),
         "rpcclient netshareenumall: %d %s (want %s)" % (rc, text, names))

# ---- Sessions, connections and files of an impacket client holding a file open
with open(os.path.join(bed.path("shares", "disk"), "held32.txt"), "w") as f:
    f.write("held open\n")
os.chmod(os.path.join(bed.path("shares", "disk"), "held32.txt"), 0o666)
holder = bed.impacket_conn("HOLDER32")
holder.login("tuser", bed.PASSWORD, "TESTDOM")
tid = holder.connectTree("DISK")
fid = holder.openFile(tid, "held32.txt")
out = run(["net32.sessionenum %s @null @null" % SRV,
           "net32.connenum %s \\\\HOLDER32" % SRV,
           "net32.fileenum @null @null tuser"])
sess = rows(out[0], int(out[0].get("read", "0")), "client", "user")
ck.check(out[0].get("rc") == "0" and ("HOLDER32", "TUSER") in
         [(c.upper(), u.upper()) for c, u in sess], "session enum: %s" % out[0])
conns = rows(out[1], int(out[1].get("read", "0")), "user", "net")
ck.check(out[1].get("rc") == "0" and ("TUSER", "DISK") in
         [(u.upper(), n.upper()) for u, n in conns], "connection enum: %s" % out[1])
# net's session listing and one session's connections go through the same two calls.
rc, text, err = bed.net(["session"])
ck.check(rc == 0 and "\\\\HOLDER32" in text and "TUSER" in text.upper(),
         "net session: %d %r %r" % (rc, text, err))
rc, text, err = bed.net(["session", "\\\\HOLDER32"])
ck.check(rc == 0 and "disk" in text.lower() and "TUSER" in text.upper(),
         "net session \\\\HOLDER32: %d %r %r" % (rc, text, err))
files = rows(out[2], int(out[2].get("read", "0")), "id", "path")
held = [i for i, p in files if p.lower().endswith("held32.txt")]
ck.check(out[2].get("rc") == "0" and len(held) == 1, "file enum: %s" % out[2])
if held:
    out = run(["net32.filegetinfo %s %s" % (SRV, held[0]), "net32.fileclose %s %s" % (SRV, held[0])])
    ck.check(out[0].get("rc") == "0" and out[0].get("id") == held[0] and
             out[0].get("path", "").lower().endswith("held32.txt"), "file get info: %s" % out[0])
    ck.check(out[1].get("rc") == "0", "file close: %s" % out[1])
    try:
        holder.readFile(tid, fid)
        ck.check(False, "the closed file still reads")
    except Exception:
        pass
try:
    holder.logoff()
except Exception:
    pass

# ---- Server information and disks
out = run(["net32.servergetinfo %s 101" % SRV, "net32.servergetinfo @null 102",
           "net32.diskenum %s" % SRV])
for r, level in ((out[0], 101), (out[1], 102)):
    i = srvs.hNetrServerGetInfo(d, level)["InfoStruct"]["ServerInfo%d" % level]
    p = "sv%d_" % level
    want = {"platform": str(i[p + "platform_id"]), "name": s(i[p + "name"]),
            "major": str(i[p + "version_major"]), "minor": str(i[p + "version_minor"]),
            "type": str(i[p + "type"]), "comment": s(i[p + "comment"])}
    if level == 102:
        want.update({"users": str(i["sv102_users"]), "hidden": str(i["sv102_hidden"]),
                     "announce": str(i["sv102_announce"]),
                     "anndelta": str(i["sv102_anndelta"])})
    ck.check(r.get("rc") == "0" and all(r.get(k) == v for k, v in want.items()),
             "server info %d: %s, want %s" % (level, r, want))
disks = srvs.hNetrServerDiskEnum(d, 0)
sent = disks["DiskInfoStruct"]["EntriesRead"]
ck.check(out[2].get("rc") == "0" and int(out[2].get("read", "-1")) == sent - 1,
         "disk enum: %s, the server sent %d" % (out[2], sent))
d.disconnect()

# ---- Service start-up against scmr
sc = bed.rpc("svcctl", scmr.MSRPC_UUID_SCMR, admin=True, name="IMPADM02")
db = scmr.hROpenSCManagerW(sc)["lpScHandle"]
svc = scmr.hROpenServiceW(sc, db, "REPLICATOR\x00")["lpServiceHandle"]
cfg = scmr.hRQueryServiceConfigW(sc, svc)["lpServiceConfig"]
out = run(["net32.svcgetstartup %s REPLICATOR 4096" % SRV,
           "net32.svcgetstartup %s REPLICATOR 10" % SRV])
want = {"type": str(cfg["dwServiceType"]), "start": str(cfg["dwStartType"]),
        "error": str(cfg["dwErrorControl"]), "binary": s(cfg["lpBinaryPathName"]),
        "startname": s(cfg["lpServiceStartName"]), "display": s(cfg["lpDisplayName"])}
ck.check(out[0].get("rc") == "0" and all(out[0].get(k) == v for k, v in want.items()),
         "get startup: %s, want %s" % (out[0], want))
ck.check(out[1].get("rc") == "122" and int(out[1].get("needed", "0")) > 36,
         "get startup, 10 bytes: %s" % out[1])
start = int(cfg["dwStartType"])
other = 2 if start != 2 else 3
out = run(["net32.svcsetstartup %s REPLICATOR %d" % (SRV, other),
           "net32.svcgetstartup %s REPLICATOR 4096" % SRV,
           "net32.svcsetstartup %s REPLICATOR %d" % (SRV, start)])
ck.check(out[0].get("rc") == "0" and out[1].get("start") == str(other) and
         out[2].get("rc") == "0", "set startup: %s" % out)
now = scmr.hRQueryServiceConfigW(sc, svc)["lpServiceConfig"]["dwStartType"]
ck.check(now == start, "start type put back: %d" % now)
# Every path unlocked: impacket can lock the database again.
lock = scmr.hRLockServiceDatabase(sc, db)["lpLock"]
scmr.hRUnlockServiceDatabase(sc, lock)
sc.disconnect()

# ---- An unreachable server: the RPC error number as the wrapper gives it
out = run(["net32.shareenum \\\\NOSUCH99 0", "srv.shareenum \\\\NOSUCH99 0"])
ck.check(out[0].get("rc") not in (None, "0") and
         int(out[0]["rc"]) == int(out[1].get("rc", "0x0"), 16),
         "unreachable server: %s (wrapper %s)" % (out[0], out[1]))

for proto in ("srvsvc", "svcctl"):
    bad = bed.tshark("-Y", "%s && _ws.malformed" % proto)
    ck.check(not bad.strip(), "malformed %s frames:\n%s" % (proto, bad))
ck.done()
