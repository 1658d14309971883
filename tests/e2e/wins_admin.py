# ozkbed-args: --capture
# winsif against ozk.wins in the bed, with impacket (winsif.py's NDR records) over its TCP port and
# over \pipe\WinsPipe, NTLMSSP as the Administrator: WinsRecordAction registers, queries, modifies,
# sets the state of (nothing else changes) and releases a name (a null record and a name above
# 238 bytes are refused, as is a short name string of WinsGetNameAndAdd); WinsGetDbRecsByName
# lists it, and after a static load of 1700 hosts stops at 5000 records; a special group of 25
# members comes back with 50 addresses (26 are refused); WinsStatusNew 1 and 2,
# WinsStatusNew 0 refused; WinsResetCounters; WinsBackup into a directory (the copies hold the
# records of the live files, by gdbm_dump); WinsDoStaticInit of an lmhosts file with the delete
# flag (the names listed as static, the file gone; a symbolic link is loaded but neither it nor
# its target deleted). As tuser and without authentication WinsStatus is refused with 0xC0000022
# while WinsGetBrowserNames is answered (the 0x1B name registered comes back, to rpccli's client
# library over the pipe too). WinsTerm ends ozk.wins. tshark decodes every call as DCE/RPC and
# finds nothing malformed. ozk.wins registers its TCP endpoint with ozk.ep (hept_lookup and
# hept_map find it).
import os
import re
import shutil
import subprocess

from impacket import uuid
from impacket.dcerpc.v5 import epm, rpcrt, transport

import bed
import winsif as W

ck = bed.Checks()


def wins_pids():
    return bed.program_pids("ozk.wins")


def tcp_port(pid):
    out = subprocess.run(["ss", "-Hltnp"], capture_output=True, text=True).stdout
    for line in out.splitlines():
        if "pid=%d," % pid in line:
            m = re.search(r"(?:0\.0\.0\.0|\*|\[::\]|127\.0\.0\.1):(\d+)\s", line)
            if m and int(m.group(1)) != 42:
                return int(m.group(1))
    return None


def tcp_dce(port, user="Administrator", password=None, auth=True):
    t = transport.DCERPCTransportFactory("ncacn_ip_tcp:127.0.0.1[%d]" % port)
    if auth:
        t.set_credentials(user, bed.ADMIN_PASSWORD if password is None else password, "TESTDOM")
    d = t.get_dce_rpc()
    if auth:
        d.set_auth_type(rpcrt.RPC_C_AUTHN_WINNT)
        d.set_auth_level(rpcrt.RPC_C_AUTHN_LEVEL_CONNECT)
    d.connect()
    d.bind(W.MSRPC_UUID_WINSIF)
    return d


def pipe_dce():
    c = bed.impacket_conn("IMPWINS1")
    c.login("Administrator", bed.ADMIN_PASSWORD, "TESTDOM")
    t = transport.SMBTransport("127.0.0.1", 139, W.PIPE, smb_connection=c)
    t.set_credentials("Administrator", bed.ADMIN_PASSWORD, "TESTDOM")
    d = t.get_dce_rpc()
    d.set_auth_type(rpcrt.RPC_C_AUTHN_WINNT)
    d.set_auth_level(rpcrt.RPC_C_AUTHN_LEVEL_CONNECT)
    d.connect()
    d.bind(W.MSRPC_UUID_WINSIF)
    return d


def status_new(d, cmd):
    req = W.WinsStatusNew()
    req["Cmd_e"] = cmd
    return W.call(d, req, W.WinsStatusNewResponse)


def by_name(d, name=None, static_only=0, wanted=0):
    req = W.WinsGetDbRecsByName()
    req["pWinsAdd"] = W.NULL
    req["Location"] = 0
    req["pName"] = [bytes([b]) for b in name] if name else W.NULL
    req["NameLen"] = len(name) if name else 0
    req["NoOfRecsDesired"] = wanted
    req["fOnlyStatic"] = static_only
    r = W.call(d, req, W.WinsGetDbRecsResponse)
    rows = []
    if r["ErrorCode"] == 0 and r["pRecs"]["pRow"]:
        rows = list(r["pRecs"]["pRow"])
    return r, rows


def gdbm_dump(f):
    """The records of a gdbm file as gdbm_dump writes them, sorted: (key, value) pairs of base64
    text, whatever order the file's buckets keep them in."""
    # The server keeps its files locked: a copy is dumped.
    snap = bed.path("dump.gdb")
    shutil.copyfile(f, snap)
    out = subprocess.run(["gdbm_dump", snap, "/dev/stdout"], capture_output=True).stdout
    os.unlink(snap)
    items, cur = [], None
    for line in out.split(b"\n"):
        if line.startswith(b"#:len="):
            cur = []
            items.append(cur)
        elif cur is not None and line and not line.startswith(b"#"):
            cur.append(line)
    datums = [b"".join(x) for x in items]
    return sorted(zip(datums[0::2], datums[1::2]))


def text_of(v):
    return v["Data"] if not isinstance(v, str) else v


def browser_names(d):
    req = W.WinsGetBrowserNames()
    req["pWinsHdl"]["fTcpIp"] = 1
    req["pWinsHdl"]["pServerAdd"] = "127.0.0.1\0"
    req["pWinsHdl"]["pPipeName"] = W.NULL
    return W.call(d, req, W.WinsGetBrowserNamesResponse)


subprocess.run([bed.BEDTOOL, "svc", "start", "ozk.wins"], stdin=subprocess.DEVNULL,
               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
ck.check(bed.wait_for(lambda: len(wins_pids()) == 1, 30), "one ozk.wins: %r" % wins_pids())
pid = wins_pids()[0] if wins_pids() else 0
port = None
ck.check(bed.wait_for(lambda: tcp_port(pid) is not None, 60), "ozk.wins listens on a TCP port")
port = tcp_port(pid)
if port is None:
    ck.done()

# ozk.wins registers the last binding of its vector (the TCP endpoint) with ozk.ep: hept_lookup
# lists winsif with that one tower, hept_map gives the port, and a bind there is accepted.
def winsif_towers():
    try:
        entries = epm.hept_lookup("127.0.0.1")
    except Exception:
        return []
    return [e for e in entries
            if uuid.bin_to_string(e["tower"]["Floors"][0]["InterfaceUUID"]).upper() ==
            WINSIF_UUID and e["tower"]["Floors"][0]["MajorVersion"] == 1]


WINSIF_UUID = "45F52C28-7F9F-101A-B52B-08002B2EFABE"
ck.check(bed.wait_for(lambda: len(winsif_towers()) == 1, 60),
         "hept_lookup lists winsif once: %r" % len(winsif_towers()))
towers = winsif_towers()
if towers:
    sb = epm.PrintStringBinding(towers[0]["tower"]["Floors"])
    ck.check(towers[0]["annotation"].rstrip(b"\0") == b"", "no annotation")
    ck.check(sb.startswith("ncacn_ip_tcp:") and sb.endswith("[%d]" % port),
             "the one tower is the TCP endpoint %d: %s" % (port, sb))
mapped = None
try:
    mapped = epm.hept_map("127.0.0.1", W.MSRPC_UUID_WINSIF, protocol="ncacn_ip_tcp")
except Exception as e:
    mapped = str(e)
ck.check(mapped == "ncacn_ip_tcp:127.0.0.1[%d]" % port, "hept_map: %r" % mapped)

d = tcp_dce(port)
r = status_new(d, 1)
ck.check(r["ErrorCode"] == 0, "WinsStatusNew 1: %#x" % r["ErrorCode"])
res = r["pResults"]
ck.check(res["NoOfOwners"] >= 1 and res["RefreshInterval"] > 0,
         "owners %d, refresh %d" % (res["NoOfOwners"], res["RefreshInterval"]))
ck.check(res["WinsPriorityClass"] in (32, 128), "priority class %d" % res["WinsPriorityClass"])
ck.check(status_new(d, 0)["ErrorCode"] == W.FAILURE, "WinsStatusNew 0 is refused")
SELF = res["pAddVersMaps"][0]["Add"]["IPAdd"] if res["NoOfOwners"] else None

# Records: register, query, modify, release.
NAME = W.netbios("ADMINREC")
IP = W.ip_of("127.0.0.20")
r = W.record_action(d, W.record(W.REGISTER, NAME, W.UNIQUE, IP, node=1))
ck.check(r["ErrorCode"] == 0, "register: %#x" % r["ErrorCode"])
r = W.record_action(d, W.record(W.QUERY, NAME))
q = r["pRecAction"]
ck.check(r["ErrorCode"] == 0 and q["Add"]["IPAdd"] == IP and q["TypOfRec_e"] == W.UNIQUE,
         "query: %#x %s" % (r["ErrorCode"], q["Add"]["IPAdd"]))
ck.check(q["NodeTyp"] == 1 and q["State_e"] == 0, "node %d state %d" % (q["NodeTyp"], q["State_e"]))
r = W.record_action(d, W.record(W.MODIFY, NAME, W.UNIQUE, IP, node=3, static=1))
ck.check(r["ErrorCode"] == 0, "modify: %#x" % r["ErrorCode"])
q = W.record_action(d, W.record(W.QUERY, NAME))["pRecAction"]
ck.check(q["NodeTyp"] == 3 and q["fStatic"] == 1, "modified: node %d static %d" %
         (q["NodeTyp"], q["fStatic"]))
r = W.record_action(d, W.record(W.MODIFY, NAME, 4))
ck.check(r["ErrorCode"] == W.INTERNAL, "modify to type 4: %#x" % r["ErrorCode"])
r = W.record_action(d, W.record(W.QUERY, W.netbios("NOSUCHNAME")))
ck.check(r["ErrorCode"] == W.REC_NOT_FOUND, "query of a missing name: %#x" % r["ErrorCode"])
r = W.record_action(d, W.record(W.QUERY, b"X" * 239))
ck.check(r["ErrorCode"] == W.FAILURE, "a 239-byte name: %#x" % r["ErrorCode"])
req = W.WinsRecordAction()
req["pRecAction"] = W.NULL
r = W.call(d, req, W.WinsRecordActionResponse)
ck.check(r["ErrorCode"] == W.INTERNAL, "a null record: %#x" % r["ErrorCode"])

r, rows = by_name(d, NAME)
ck.check(r["ErrorCode"] == 0 and rows and W.name_of(rows[0])[:16] == NAME,
         "by name: %#x %r" % (r["ErrorCode"], [W.name_of(x) for x in rows[:3]]))
r = W.record_action(d, W.record(W.MODIFY, NAME, W.UNIQUE, IP, node=3, static=0))
r = W.record_action(d, W.record(W.RELEASE, NAME, W.UNIQUE, IP))
ck.check(r["ErrorCode"] == 0, "release: %#x" % r["ErrorCode"])
q = W.record_action(d, W.record(W.QUERY, NAME))
ck.check(q["ErrorCode"] != 0 or q["pRecAction"]["State_e"] != 0,
         "released: %#x state %d" % (q["ErrorCode"], q["pRecAction"]["State_e"]))

# Status with statistics, then the counters reset.
r = status_new(d, 2)
ck.check(r["ErrorCode"] == 0 and r["pResults"]["WinsStat"]["NoOfUniqueReg"] >= 1,
         "WinsStatusNew 2: %#x, %d unique registrations" %
         (r["ErrorCode"], r["pResults"]["WinsStat"]["NoOfUniqueReg"]))
ck.check(W.call(d, W.WinsResetCounters())["ErrorCode"] == 0, "WinsResetCounters")
st = status_new(d, 2)["pResults"]["WinsStat"]
ck.check(all(st[c] == 0 for c in W.COUNTERS), "counters after the reset: %s" %
         [st[c] for c in W.COUNTERS])
ck.check(st["Time10"]["wYear"] >= 2024, "the reset's time: %d" % st["Time10"]["wYear"])

# Name and address: a string with room for the name gets it; a 4-byte one is refused.
req = W.WinsGetNameAndAdd()
req["pUncName"] = "abc\0"
r = W.call(d, req, W.WinsGetNameAndAddResponse)
ck.check(r["ErrorCode"] == W.FAILURE and text_of(r["pUncName"]) == "abc\0",
         "a short name string: %#x %r" % (r["ErrorCode"], text_of(r["pUncName"])))
req["pUncName"] = "x" * 16 + "\0"
r = W.call(d, req, W.WinsGetNameAndAddResponse)
ck.check(r["ErrorCode"] == 0 and text_of(r["pUncName"]).rstrip("\0") == "TESTSRV",
         "name and address: %#x %r" % (r["ErrorCode"], text_of(r["pUncName"])))

# Backup into a directory.
bdir = bed.path("winsbackup")
os.makedirs(bdir, exist_ok=True)
req = W.WinsBackup()
req["pBackupPath"] = bdir + "\0"
req["fIncremental"] = 0
r = W.call(d, req)
made = os.listdir(os.path.join(bdir, "wins_bak")) if os.path.isdir(
    os.path.join(bdir, "wins_bak")) else []
ck.check(r["ErrorCode"] == 0 and "wins.gdb" in made, "backup: %#x %s" % (r["ErrorCode"], made))
for f in ("wins.gdb", "schema.gdb"):
    live = os.path.join(bed.ROOT, "wins", f)
    copy = os.path.join(bdir, "wins_bak", f)
    a, b = (gdbm_dump(copy), gdbm_dump(live)) if os.path.exists(copy) else ([], [1])
    ck.check(a == b and a, "%s backed up as it is: %d records, %d live" % (f, len(a), len(b)))

# Static loads: a file with the delete flag goes after the load; a link is loaded and kept.
lm = bed.path("lmhosts.admin")
with open(lm, "w") as f:
    f.write("127.0.0.31 STATONE\n127.0.0.32 STATTWO\n")
os.chmod(lm, 0o644)
req = W.WinsDoStaticInit()
req["pDataFilePath"] = lm + "\0"
req["fDel"] = 1
r = W.call(d, req)
ck.check(r["ErrorCode"] == 0 and not os.path.exists(lm),
         "static load with delete: %#x, file left %s" % (r["ErrorCode"], os.path.exists(lm)))
r, rows = by_name(d, None, static_only=1)
names = [W.name_of(x)[:15].rstrip(b" ") for x in rows]
ck.check(b"STATONE" in names and b"STATTWO" in names, "static names: %r" % names)
target = bed.path("lmhosts.target")
with open(target, "w") as f:
    f.write("127.0.0.33 STATLINK\n")
link = bed.path("lmhosts.link")
if os.path.lexists(link):
    os.unlink(link)
os.symlink(target, link)
req["pDataFilePath"] = link + "\0"
r = W.call(d, req)
ck.check(r["ErrorCode"] == W.STATIC_INIT_FAILED and os.path.lexists(link) and
         os.path.exists(target), "a link with delete: %#x" % r["ErrorCode"])

# A static load of 1700 hosts (three names each): a listing by name stops at 5000 records, also
# when more are wanted.
many = bed.path("lmhosts.many")
with open(many, "w") as f:
    for i in range(1700):
        f.write("127.1.%d.%d HOST%04d\n" % (i // 250, i % 250 + 1, i))
req = W.WinsDoStaticInit()
req["pDataFilePath"] = many + "\0"
req["fDel"] = 0
ck.check(W.call(d, req)["ErrorCode"] == 0, "static load of 1700 hosts")
for wanted in (0, 6000):
    r, rows = by_name(d, W.netbios("HOST0000", 0), wanted=wanted)
    ck.check(r["ErrorCode"] == 0 and r["pRecs"]["NoOfRecs"] == 5000 and len(rows) == 5000,
             "by name, %d wanted: %#x %d" % (wanted, r["ErrorCode"], r["pRecs"]["NoOfRecs"]))
ck.check(len(rows) == 5000 and W.name_of(rows[0])[:8] == b"HOST0000" and
         all(x["fStatic"] == 1 for x in rows[:100]), "the first rows: %r" %
         [W.name_of(x) for x in rows[:2]])

# A special group of 25 members comes back as 50 addresses, each member's owner (this server)
# first; a 26th address is refused.
GRP = W.netbios("ADMINGRP", 0x1C)
members = [W.ip_of("127.2.0.%d" % (i + 1)) for i in range(26)]
r = W.record_action(d, W.record(W.REGISTER, GRP, W.SPECIAL_GROUP, addresses=members))
ck.check(r["ErrorCode"] == W.FAILURE, "26 members: %#x" % r["ErrorCode"])
r = W.record_action(d, W.record(W.REGISTER, GRP, W.SPECIAL_GROUP, addresses=members[:25]))
ck.check(r["ErrorCode"] == 0, "25 members: %#x" % r["ErrorCode"])
r = W.record_action(d, W.record(W.QUERY, GRP))
q = r["pRecAction"]
adds = [a["IPAdd"] for a in (q["pAdd"] or [])]
ck.check(r["ErrorCode"] == 0 and q["NoOfAdds"] == 50 and adds[1::2] == members[:25] and
         set(adds[0::2]) == {SELF},
         "the group: %#x %d addresses" % (r["ErrorCode"], q["NoOfAdds"]))

# Set state changes the state alone.
r = W.record_action(d, W.record(W.REGISTER, NAME, W.UNIQUE, IP, node=1))
before = W.record_action(d, W.record(W.QUERY, NAME))["pRecAction"]
r = W.record_action(d, W.record(W.SET_STATE, NAME, state=2))
after = W.record_action(d, W.record(W.QUERY, NAME))["pRecAction"]
ck.check(r["ErrorCode"] == 0 and after["State_e"] == 2 and
         (after["VersNo"], after["NodeTyp"], after["Add"]["IPAdd"]) ==
         (before["VersNo"], before["NodeTyp"], before["Add"]["IPAdd"]),
         "set state: %#x state %d" % (r["ErrorCode"], after["State_e"]))

# Browser names: anyone may ask; the domain's 0x1B name comes back, to impacket and to the
# client library (rpccli) over the pipe.
DOM = W.netbios("ADMINDOM", 0x1B)
r = W.record_action(d, W.record(W.REGISTER, DOM, W.UNIQUE, W.ip_of("127.0.0.21")))
ck.check(r["ErrorCode"] == 0, "register a 0x1B name: %#x" % r["ErrorCode"])
r = browser_names(d)
got = [text_of(e["pName"]).rstrip("\0") for e in (r["pNames"]["pInfo"] or [])]
ck.check(r["ErrorCode"] == 0 and any(g.startswith("ADMINDOM") for g in got),
         "WinsGetBrowserNames: %#x %r" % (r["ErrorCode"], got))
out = bed.rpccli(["wins.names 0 TESTSRV \\pipe\\WinsPipe"])
ck.check(len(out) == 1 and out[0].get("rc") == "0x00000000" and
         any(v.startswith("ADMINDOM") for k, v in out[0].items() if k.startswith("name")),
         "rpccli wins.names: %s" % out)
d.disconnect()

# The named pipe.
try:
    p = pipe_dce()
    r = status_new(p, 1)
    ck.check(r["ErrorCode"] == 0, "WinsStatusNew 1 over the pipe: %#x" % r["ErrorCode"])
    p.disconnect()
except Exception as e:  # noqa: BLE001 - the failure is the finding
    ck.check(False, "over \\pipe\\WinsPipe: %s" % e)

# tuser and an unauthenticated caller.
for who, dce in (("tuser", lambda: tcp_dce(port, "tuser", bed.PASSWORD)),
                 ("anonymous", lambda: tcp_dce(port, auth=False))):
    x = dce()
    r = W.call(x, W.results_request(1), W.WinsStatusResponse)
    ck.check(r["ErrorCode"] == W.ACCESS_DENIED, "%s WinsStatus: %#x" % (who, r["ErrorCode"]))
    r = browser_names(x)
    ck.check(r["ErrorCode"] == 0, "%s WinsGetBrowserNames: %#x" % (who, r["ErrorCode"]))
    x.disconnect()

# An orderly termination ends the server.
d = tcp_dce(port)
req = W.WinsTerm()
req["fAbruptTem"] = 0
r = W.call(d, req)
ck.check(r["ErrorCode"] == 0, "WinsTerm: %#x" % r["ErrorCode"])
ck.check(bed.wait_for(lambda: not wins_pids(), 30), "ozk.wins ends: %r" % wins_pids())

text = bed.dcerpc_capture_showing(port, ["Bind"], "-Y", "dcerpc")
ck.check("Request" in text and "Response" in text, "tshark decodes the calls: %s" % text[:400])
bad = bed.dcerpc_capture(port, "-Y", "_ws.malformed")
ck.check(bad.strip() == "", "malformed frames: %s" % bad[:400])
ck.done()
