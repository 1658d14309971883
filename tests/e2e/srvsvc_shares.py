# ozkbed-args: --lp --capture
# The server service's share list over \PIPE\srvsvc (impacket srvs, rpcclient, smbclient -L).
# NetrShareEnum levels 0 and 1 for tuser name DISK and IPC$ (IPC$ of type 3 with the special bit);
# a hidden DATA$ is listed with type 0x80000000 while NetrShareGetInfo reports 0. Levels 2 and
# 502 are refused to tuser (5) and given to the Administrator: DISK's path "C:" and its
# directory in backslash form, maximum uses 65535 (GetInfo: 0xFFFFFFFF) and at 502 a descriptor
# whose control word has no bits outside 0x800C. A preferred length of 40 bytes gives the first
# entries and 234 with a resume handle that lists the rest; together they are the whole list.
# smbclient -L and rpcclient netshareenumall name DISK and IPC$. A call of NetrShareEnum adds 1 to
# its counter in Scnts; opnum 41 is refused with a fault and moves no counter. tshark finds no
# malformed srvsvc frame of the server's in the capture. With RestrictAnonymous 1 an anonymous caller gets 5
# and tuser the list.
import os
import struct
import subprocess

import bed

from impacket.dcerpc.v5 import srvs, transport
from impacket.dcerpc.v5.rpcrt import DCERPCException

ck = bed.Checks()

bed.bedtool("share", "add", "DATA$", os.path.join(bed.T, "shares", "disk"))
want_path = "C:" + os.path.join(bed.T, "shares", "disk").replace("/", "\\")


def enum(d, level, prefmax=0xFFFFFFFF, resume=0):
    """(status, entries, total, resume handle) of one NetrShareEnum."""
    try:
        r = srvs.hNetrShareEnum(d, level, resume, prefmax)
        st = 0
    except DCERPCException as e:
        st = e.get_error_code()
        p = e.get_packet()
        if p is None:
            return st, [], 0, 0
        r = p
    buf = r["InfoStruct"]["ShareInfo"]["Level%d" % level]["Buffer"]
    rows = list(buf) if buf else []
    return st, rows, r["TotalEntries"], r["ResumeHandle"]


def name_of(row, level):
    return str(row["shi%d_netname" % level]).rstrip("\x00").upper()


user = bed.rpc("srvsvc", srvs.MSRPC_UUID_SRVS)
admin = bed.rpc("srvsvc", srvs.MSRPC_UUID_SRVS, admin=True, name="IMPADM01")

for level in (0, 1):
    st, rows, total, _ = enum(user, level)
    names = [name_of(r, level) for r in rows]
    ck.check(st == 0 and {"DISK", "IPC$", "DATA$"} <= set(names) and total == len(rows),
             "tuser level %d: %s %r total %d" % (level, st, names, total))
    if level == 1 and st == 0:
        types = {name_of(r, 1): r["shi1_type"] for r in rows}
        ck.check(types.get("DISK") == 0 and types.get("IPC$") == 0x80000003 and
                 types.get("DATA$") == 0x80000000, "level 1 types: %r" % types)

r = srvs.hNetrShareGetInfo(user, "DATA$\0", 1)
ck.check(r["InfoStruct"]["ShareInfo1"]["shi1_type"] == 0, "GetInfo DATA$ type %r" %
         r["InfoStruct"]["ShareInfo1"]["shi1_type"])

for level in (2, 502):
    st, rows, _, _ = enum(user, level)
    ck.check(st == 5 and not rows, "tuser level %d: %s" % (level, st))

st, rows, total, _ = enum(admin, 2)
disk = [r for r in rows if name_of(r, 2) == "DISK"]
ck.check(st == 0 and len(disk) == 1, "Administrator level 2: %s %r" % (st, [name_of(r, 2) for r in rows]))
if disk:
    path = str(disk[0]["shi2_path"]).rstrip("\x00")
    ck.check(path.lower() == want_path.lower(), "DISK path %r, want %r" % (path, want_path))
    ck.check(disk[0]["shi2_max_uses"] == 65535, "enum max uses %r" % disk[0]["shi2_max_uses"])
g = srvs.hNetrShareGetInfo(admin, "DISK\0", 2)["InfoStruct"]["ShareInfo2"]
ck.check(g["shi2_max_uses"] == 0xFFFFFFFF, "GetInfo max uses %r" % g["shi2_max_uses"])

st, rows, total, _ = enum(admin, 502)
ck.check(st == 0 and rows, "Administrator level 502: %s" % st)
for r in rows:
    sd = b"".join(r["shi502_security_descriptor"]) if r["shi502_security_descriptor"] else b""
    if len(sd) >= 4:
        control = struct.unpack_from("<H", sd, 2)[0]
        ck.check(control & ~0x800C == 0 and r["shi502_reserved"] == len(sd),
                 "%s descriptor control %#x, %d bytes (reserved %d)" %
                 (name_of(r, 502), control, len(sd), r["shi502_reserved"]))

# A small preferred length: the list comes in parts, each resumed where the last one ended.
st, whole, total, _ = enum(user, 1)
names, resume, calls, last = [], 0, 0, None
while calls < 20:
    calls += 1
    st, rows, t, resume = enum(user, 1, 40, resume)
    last = st
    names += [name_of(r, 1) for r in rows]
    if st != 234:
        break
ck.check(last == 0 and calls > 1 and names == [name_of(r, 1) for r in whole],
         "resumed parts: %d calls, last %s, %r" % (calls, last, names))
st, rows, t, _ = enum(user, 1, 1)
ck.check(st == 2123 and not rows and t == total, "one byte: %s %r total %d" % (st, rows, t))

# Counters: srvsvc's array follows those of browser, eventlog, lsarpc, netlogon and samr (151
# counters); NetrShareEnum is its opnum 15, and the slot after its 41 is svcctl's first.
SRVSVC = 2312 + 4 * (12 + 19 + 46 + 20 + 54)
before = bed.scnts(SRVSVC + 4 * 15)
enum(user, 0)
ck.check(bed.scnts(SRVSVC + 4 * 15) == before + 1, "NetrShareEnum counter")
row41 = bed.scnts(SRVSVC + 4 * 41)
try:
    user.call(41, b"")
    user.recv()
    ck.check(False, "opnum 41 answered")
except DCERPCException as e:
    ck.check("nca_s_op_rng_error" in str(e) or "1c010002" in str(e).lower() or
             e.get_error_code() in (0x1C010002, 1745), "opnum 41: %s" % e)
ck.check(bed.scnts(SRVSVC + 4 * 41) == row41, "opnum 41 moved a counter")
user.disconnect()
admin.disconnect()

r = subprocess.run(["smbclient", "-s", bed.conf(), "-p", "139", "-I", "127.0.0.1", "-n",
                    "CLIENT01", "-W", "TESTDOM", "-U", "tuser%" + bed.PASSWORD, "-L", "TESTSRV"],
                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=60)
listed = [line.split()[0].upper() for line in r.stdout.splitlines() if line.startswith("\t")]
ck.check(r.returncode == 0 and "DISK" in listed and "IPC$" in listed,
         "smbclient -L: %d %s" % (r.returncode, r.stdout))
rc, out = bed.rpcclient("netshareenumall 1")
ck.check(rc == 0 and "netname: DISK" in out.replace("disk", "DISK") and "IPC$" in out,
         "rpcclient netshareenumall: %d %s" % (rc, out))

cap = bed.path("artifacts", "capture.pcapng")


def tshark(*args):
    if not os.path.exists(cap):
        return ""
    return subprocess.run(["tshark", "-r", cap, "-o", "tcp.analyze_sequence_numbers:FALSE"] +
                          list(args), capture_output=True, text=True).stdout


# The capture writer flushes in its own time: wait until the share enumerations are in it.
ck.check(bed.wait_for(lambda: "NetShareEnumAll" in tshark("-Y", "srvsvc"), 30),
         "no srvsvc frames in the capture")
# The server's frames only: the empty opnum-41 request sent above is malformed on purpose.
bad = tshark("-Y", "srvsvc && _ws.malformed && tcp.srcport == 139")
ck.check(bad.strip() == "", "malformed srvsvc frames:\n" + bad)

bed.restart(reg={(r"SYSTEM\CurrentControlSet\Control\Lsa", "RestrictAnonymous"): 1})
anon_conn = bed.impacket_conn("ANONYM01")
anon_conn.login("", "")
t = transport.SMBTransport("127.0.0.1", 139, "\\srvsvc", smb_connection=anon_conn)
anon = t.get_dce_rpc()
anon.connect()
anon.bind(srvs.MSRPC_UUID_SRVS)
st, rows, _, _ = enum(anon, 1)
ck.check(st == 5 and not rows, "anonymous with RestrictAnonymous: %s %d rows" % (st, len(rows)))
user = bed.rpc("srvsvc", srvs.MSRPC_UUID_SRVS, name="IMPCLI02")
st, rows, _, _ = enum(user, 1)
ck.check(st == 0 and rows, "tuser with RestrictAnonymous: %s" % st)
anon.disconnect()
user.disconnect()
ck.done()
