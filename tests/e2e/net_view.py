# ozkbed-args: --lp
# net view, net file and net device against the bed's server. net view \\TESTSRV: 4377, a ruler
# under 4701 and one line per share of impacket's srvs.hNetrShareEnum not ending in "$" (name,
# type label, a remark of 48 characters cut to 41 and "..."), then 3500; \\NOSUCH ends with 53,
# status 2. net view lists the browse list of `bedtool browser serve` sorted without regard to
# case, a remark of 50 characters whole. net file with an impacket client holding two files
# open (one of them deep enough to be shortened) lists the ids impacket's srvs.hNetrFileEnum
# shows, with the user; net file ID shows the five rows with the permissions as letters; /CLOSE
# closes it (the holder's next read fails); 12x is refused by the grammar, 4294967296 with 3960;
# 4294967295 is passed on and refused by the server as impacket's close is. net device lists
# the LPT1 destination of lpsched (idle), net device LPT1 shows it, /RESTART and /DELETE reach
# the server, which answers 2158 for the idle destination; a drive that a disk share serves
# gives 3738.
import os

from impacket.dcerpc.v5 import srvs
from impacket.dcerpc.v5.rpcrt import DCERPCException

import bed

ck = bed.Checks()
C = bed.collapse
ADMIN_PW = bed.client_admin_password()
bed.ADMIN_PASSWORD = ADMIN_PW
SRV = "\\\\TESTSRV"
disk = bed.path("shares", "disk")
REMARK = "r" * 25 + "s" * 25  # 50 characters: the browse list's
SHARE_REMARK = REMARK[:48]  # the longest a share takes


def has(text, *pieces):
    t = C(text)
    return all(C(p) in t for p in pieces)


def text(v):
    return str(v).rstrip("\x00")


def rpccli(lines):
    out = bed.rpccli(["logon Administrator %s TESTDOM" % ADMIN_PW] + lines)
    ck.check(len(out) == len(lines) + 1, "rpccli: %s" % out)
    return out[1:]


# ---- net view \\TESTSRV ------------------------------------------------------------------------
added = os.path.join(disk, "viewed")
os.makedirs(added, exist_ok=True)
dos = "C:" + added.replace("/", "\\")
r = rpccli(["srv.shareadd %s VIEWED %s %s" % (SRV, dos, SHARE_REMARK),
            "srv.shareadd %s HIDDEN$ %s hidden" % (SRV, dos)])
ck.check(all(x.get("rc") == "0x00000000" for x in r), "shares added: %s" % r)
d = bed.rpc("srvsvc", srvs.MSRPC_UUID_SRVS, admin=True, name="IMPVIEW1")
buf = srvs.hNetrShareEnum(d, 1)["InfoStruct"]["ShareInfo"]["Level1"]["Buffer"]
shares = [(text(e["shi1_netname"]), e["shi1_type"] & 0xFFFF, text(e["shi1_remark"])) for e in buf]
labels = {0: "Disk", 1: "Print", 2: "Comm", 3: "IPC"}
rc, out, err = bed.net(["view", SRV])
lines = out.splitlines()
ck.check(rc == 0 and has(out, bed.msg(4377, SRV), bed.msg(4701), bed.msg(3500)),
         "net view \\\\TESTSRV: %d %r %r" % (rc, out, err))
rows = [l for l in lines if l and not l.startswith("-") and l.split()[0] in
        [s[0] for s in shares]]
visible = sorted([s for s in shares if not s[0].endswith("$")], key=lambda s: s[0].upper())
ck.check([l.split()[0] for l in rows] == [s[0] for s in visible],
         "the shares without $ names, sorted: %r against impacket's %r" % (rows, visible))
for s in visible:
    line = next((l for l in rows if l.split()[0] == s[0]), "")
    ck.check(line[:26] == "%-12.12s %-12.12s " % (s[0], labels[s[1]]),
             "columns of %s: %r" % (s[0], line))
viewed = next((l for l in rows if l.startswith("VIEWED")), "")
ck.check(viewed.endswith(" " + SHARE_REMARK[:41] + "..."), "the remark cut to 41: %r" % viewed)
ck.check(not any("$" in l.split()[0] for l in rows), "a $ name listed: %r" % rows)
rc, out, err = bed.net(["view", "\\\\NOSUCH"])
ck.check(rc == 2 and has(err, bed.msg(53)), "net view \\\\NOSUCH: %d %r %r" % (rc, out, err))

# ---- net view: the browse list -----------------------------------------------------------------
b = bed.Browser("zulu 4 1 0x00000003 the last one\n"
                "Alpha 4 2 0x00000003 %s\n"
                "bravo 4 0 0x00000801 second\n" % REMARK, serve=True)
try:
    rc, out, err = bed.net(["view"])
finally:
    b.stop()
listed = [l for l in out.splitlines() if l.startswith("\\\\")]
ck.check(rc == 0 and has(out, bed.msg(4700), bed.msg(3500)) and
         [l.split()[0] for l in listed] == ["\\\\Alpha", "\\\\bravo", "\\\\zulu"],
         "net view: %d %r %r" % (rc, out, err))
ck.check(listed and listed[0] == "\\\\%-20.20s %s" % ("Alpha", REMARK),
         "a remark of 50 characters whole: %r" % listed[:1])

# ---- net file ----------------------------------------------------------------------------------
deep = os.path.join(disk, "projects", "reports", "quarterly")
os.makedirs(deep, exist_ok=True)
for path in (os.path.join(disk, "held.txt"), os.path.join(deep, "final.txt")):
    with open(path, "w") as f:
        f.write("held open\n")
    os.chmod(path, 0o666)
for p in (os.path.join(disk, "projects"), os.path.join(disk, "projects", "reports"), deep):
    os.chmod(p, 0o777)
holder = bed.impacket_conn("HOLDVIEW")
holder.login("tuser", bed.PASSWORD, "TESTDOM")
tid = holder.connectTree("DISK")
fids = [holder.openFile(tid, "held.txt"),
        holder.openFile(tid, "projects\\reports\\quarterly\\final.txt")]


def impacket_files():
    """{file id: (path, user, locks)} of srvs.hNetrFileEnum level 3."""
    r = srvs.hNetrFileEnum(d, srvs.NULL, srvs.NULL, 3)
    return {e["fi3_id"]: (text(e["fi3_path_name"]), text(e["fi3_username"]), e["fi3_num_locks"])
            for e in r["InfoStruct"]["FileInfo"]["Level3"]["Buffer"]}


files = impacket_files()
held = {i: v for i, v in files.items() if v[0].upper().endswith(("HELD.TXT", "FINAL.TXT"))}
ck.check(len(held) == 2, "impacket lists both opens: %r" % files)
rc, out, err = bed.net(["file"])
ck.check(rc == 0 and has(out, bed.msg(4740), bed.msg(3500)), "net file: %d %r %r" % (rc, out, err))
rows = {int(l.split()[0]): l for l in out.splitlines() if l[:1].isdigit()}
for fid, (path, user, locks) in held.items():
    line = rows.get(fid, "")
    shown = line[11:51].rstrip()
    if len(path) > 39:
        ok_path = len(shown) <= 39 and "..." in shown and path.endswith(shown.split("...")[-1])
    else:
        ok_path = shown == path
    ck.check(line and ok_path and line[51:71].strip().lower() == user.lower() and
             line[73:].strip() == str(locks), "net file row of %d (%s): %r" % (fid, path, line))
short_id = next((i for i, v in held.items() if v[0].upper().endswith("HELD.TXT")), None)
if short_id is not None:
    rc, out, err = bed.net(["file", short_id])
    rows = out.splitlines()
    ck.check(rc == 0 and len(rows) >= 5 and rows[0].startswith(bed.msg(4741)) and
             rows[0].split()[-1] == str(short_id) and rows[1].split()[-1].lower() == "tuser" and
             rows[3].upper().endswith("HELD.TXT") and rows[4].startswith(bed.msg(4743)) and
             set(rows[4][len(bed.msg(4743)):].strip()) <= set("RWCXDAP"),
             "net file %d: %d %r %r" % (short_id, rc, out, err))
    rc, out, err = bed.net(["file", short_id, "/CLOSE"])
    ck.check(rc == 0 and has(out, bed.msg(3500)), "/CLOSE: %d %r %r" % (rc, out, err))

    def read_fails():
        try:
            holder.readFile(tid, fids[0], 0, 4)
            return False
        except Exception:
            return True
    ck.check(bed.wait_for(read_fails, 10), "the holder's read after net file /CLOSE succeeds")
    ck.check(short_id not in impacket_files(), "the closed file is still listed")
# "12x" is no number to the grammar, which shows the syntax; a number past 32 bits reaches net
# file and gives 3960.
rc, out, err = bed.net(["file", "12x"])
ck.check(rc == 1 and has(err, bed.msg(4381)), "net file 12x: %d %r %r" % (rc, out, err))
rc, out, err = bed.net(["file", "4294967296"])
ck.check(rc == 2 and has(err, bed.msg(3960)), "net file 4294967296: %d %r %r" % (rc, out, err))
rc, out, err = bed.net(["file", "4294967295", "/CLOSE"])
try:
    srvs.hNetrFileClose(d, 4294967295)
    server_err = 0
except DCERPCException as e:
    server_err = e.get_error_code()
ck.check(rc == 2 and server_err and has(err, bed.msg(server_err)),
         "net file 4294967295 /CLOSE passed on (the server answers %s): %d %r %r"
         % (server_err, rc, out, err))

# ---- net device --------------------------------------------------------------------------------
bed.bedtool("lp", "printer", "LPT1")
rc, out, err = bed.net(["device"])
row = next((l for l in out.splitlines() if l.startswith("LPT1")), "")
ck.check(rc == 0 and has(out, bed.msg(6488), bed.msg(3500)) and
         row[10:20].strip() == bed.msg(4733) and row[20:50].strip() == bed.msg(6489),
         "net device: %d %r %r" % (rc, out, err))
rc, out, err = bed.net(["device", "LPT1"])
ck.check(rc == 0 and any(l.startswith("LPT1") for l in out.splitlines()),
         "net device LPT1: %d %r %r" % (rc, out, err))
# The destination is idle: the server's own answer to each control comes back.
for sw in ("/RESTART", "/DELETE"):
    rc, out, err = bed.net(["device", "LPT1", sw])
    ck.check(rc == 2 and has(err, bed.msg(2158)), "net device LPT1 %s: %d %r %r"
             % (sw, rc, out, err))
bed.bedtool("share", "add", "D$", disk)
rc, out, err = bed.net(["device", "D:"])
ck.check(rc == 2 and has(err, bed.msg(3738)), "net device D: (a disk share): %d %r %r"
         % (rc, out, err))
d.disconnect()
holder.logoff()
ck.done()
