# ozkbed-args: --capture
# \PIPE\wkssvc with impacket's wkst module. Level 100 for tuser; levels 101, 102 and 502 for the
# Administrator (102's count of real logons from Scnts, 502's 35 fields with MaxMpxCt twice and
# UseOplocks); the user enumeration lists exactly the caller; a non-null reserved string of
# NetrWkstaUserGetInfo gives 87; the default network value gives one transport /dev/nb with an
# empty address, 1 circuit and the wide-area flag; SetInfo gives 5; NetrUseEnum at level 7
# answers 0 with no container, and 1000 calls with a received container leave no leak (the
# bed's stop checks ozk.srv with LeakSanitizer); NetrUseGetInfo gives 2250; the statistics carry
# the start time and the byte and SMB counts. tshark finds no malformed wkssvc frame.
import os
import struct
import subprocess

import bed
from impacket.dcerpc.v5 import wkst
from impacket.dcerpc.v5.rpcrt import DCERPCException

ck = bed.Checks()


def status_of(fn):
    try:
        fn()
        return 0
    except DCERPCException as e:
        return e.get_error_code()


def raw(d, opnum, stub):
    d.call(opnum, stub)
    return d.recv()


t = bed.rpc("wkssvc", wkst.MSRPC_UUID_WKST)
r = wkst.hNetrWkstaGetInfo(t, 100)["WkstaInfo"]["WkstaInfo100"]
ck.check(r["wki100_platform_id"] == 500 and r["wki100_computername"].rstrip("\0") == "TESTSRV",
         "level 100: %s %r" % (r["wki100_platform_id"], r["wki100_computername"]))
ck.check(r["wki100_langroup"].rstrip("\0") == "TESTDOM", "domain %r" % r["wki100_langroup"])
users = wkst.hNetrWkstaUserEnum(t, 1)
ent = users["UserInfo"]["WkstaUserInfo"]["Level1"]["Buffer"]
ck.check(users["TotalEntries"] == 1 and len(ent) == 1 and
         ent[0]["wkui1_username"].rstrip("\0").lower() == "tuser",
         "tuser's enumeration: %d %s" % (users["TotalEntries"], [e["wkui1_username"] for e in ent]))
if ent:
    ck.check(ent[0]["wkui1_logon_server"].rstrip("\0") == "TESTSRV", "logon server")
# NetrWkstaUserGetInfo with a reserved string: 87 before the level is looked at.
name = "x\0".encode("utf-16le")
stub = struct.pack("<IIII", 0x20000, 2, 0, 2) + name + struct.pack("<I", 77)
rep = raw(t, 3, stub)
ck.check(struct.unpack("<I", rep[-4:])[0] == 87, "reserved string: %s" % rep.hex())
t.disconnect()

d = bed.rpc("wkssvc", wkst.MSRPC_UUID_WKST, admin=True)
r = wkst.hNetrWkstaGetInfo(d, 101)["WkstaInfo"]["WkstaInfo101"]
root = r["wki101_lanroot"].rstrip("\0")
ck.check(root == "." or root.startswith("C:"), "root directory %r" % root)
# Level 102's users are the real logons: tuser's and the Administrator's connections so far
# (both still logged on); a null session adds none, a second logon one, its logoff takes it back.
def users102():
    return wkst.hNetrWkstaGetInfo(d, 102)["WkstaInfo"]["WkstaInfo102"]["wki102_logged_on_users"]


base = users102()
ck.check(base == bed.scnts(bed.SC_LOGGEDON) and base in (1, 2),
         "users %d, logged on %d" % (base, bed.scnts(bed.SC_LOGGEDON)))
anon = bed.impacket_conn("IMPCLI02")
anon.login("", "")
ck.check(users102() == base, "users with a null session: %d" % users102())
second = bed.impacket_conn("IMPCLI03")
second.login("tuser", bed.PASSWORD, "TESTDOM")
ck.check(users102() == base + 1 and bed.scnts(bed.SC_LOGGEDON) == base + 1,
         "users with a second logon: %d" % users102())
second.logoff()
ck.check(users102() == base, "users after the logoff: %d" % users102())
second.close()
anon.close()
r = wkst.hNetrWkstaGetInfo(d, 502)["WkstaInfo"]["WkstaInfo502"]
v = [r[k] for k in r.fields] if hasattr(r, "fields") else []
mpx = bed.scnts(bed.SC_MAXMPXCT)
data = r.getData()
vals = list(struct.unpack("<35I", data[:140]))
ck.check(vals[:4] == [3600, 250, 16, 600] and vals[4] == mpx and vals[7] == mpx and
         vals[21] == bed.scnts(bed.SC_USEOPLOCKS) and vals[-2:] == [0, 0],
         "502: %s (MaxMpxCt %d)" % (vals, mpx))
ck.check(status_of(lambda: wkst.hNetrWkstaGetInfo(d, 7)) == 124, "level 7")

x = wkst.hNetrWkstaTransportEnum(d, 0)
tr = x["TransportInfo"]["WkstaTransportInfo"]["Level0"]["Buffer"]
ck.check(x["TotalEntries"] == 1 and len(tr) == 1, "transports %d" % x["TotalEntries"])
if tr:
    ck.check(tr[0]["wkti0_transport_name"].rstrip("\0") == "/dev/nb" and
             tr[0]["wkti0_transport_address"].rstrip("\0") == "" and
             tr[0]["wkti0_number_of_vcs"] == 1 and tr[0]["wkti0_wan_ish"] == 1,
             "transport %s" % tr[0].fields)

# SetInfo of level 1010 is refused.
rep = raw(d, 1, struct.pack("<IIIII", 0, 1010, 1010, 0x20000, 1) + struct.pack("<I", 0))
ck.check(struct.unpack("<I", rep[-4:])[0] == 5, "set info refused: %s" % rep.hex())

# NetrUseEnum at level 7: status 0 and no container; with a container sent (level 0, one
# entry), the reply still has none and the container is freed.
stub = struct.pack("<IIII", 0, 7, 7, 0xFFFFFFFF) + struct.pack("<II", 0x20000, 0)
rep = raw(d, 11, stub)
ck.check(len(rep) >= 8 and struct.unpack("<I", rep[-4:])[0] == 0 and
         struct.unpack_from("<II", rep, 0) == (7, 7), "use enum 7: %s" % rep.hex())
loc = "L:\0".encode("utf-16le")
sent = (struct.pack("<IIIIII", 0, 0, 0, 0x20000, 1, 0x20004) + struct.pack("<I", 1) +
        struct.pack("<II", 0x20008, 0x2000C) +
        struct.pack("<III", 3, 0, 3) + loc + b"\0\0" + struct.pack("<III", 3, 0, 3) + loc +
        b"\0\0" + struct.pack("<III", 0xFFFFFFFF, 0x20010, 0))
for i in range(1000):
    rep = raw(d, 11, sent)
ck.check(struct.unpack_from("<II", rep, 0) == (0, 0) and struct.unpack("<I", rep[-4:])[0] == 0,
         "use enum with a container: %s" % rep.hex())
ck.check(status_of(lambda: wkst.hNetrUseGetInfo(d, "L:\x00", 1)) == 2250, "use 2250")

s = wkst.hNetrWorkstationStatisticsGet(d, "\x00", 0, 0)["Buffer"]
start = bed.scnts(bed.SC_STATSTIME)
ck.check(s["StatisticsStartTime"] == (start + 11644473600) * 10000000,
         "start time %d for %d" % (s["StatisticsStartTime"], start))
ck.check(s["SmbsReceived"] > 0 and s["SmbsReceived"] == s["SmbsTransmitted"] and
         s["BytesReceived"] > 0 and s["BytesTransmitted"] > 0, "counts %s" % s.fields)
ck.check(status_of(lambda: wkst.hNetrWorkstationStatisticsGet(d, "\x00", 0, 1)) == 87,
         "options 1")
d.disconnect()

cap = bed.path("artifacts", "capture.pcapng")
if os.path.exists(cap):
    # tshark can't read the statistics call's status-only refusal (a null pointer and 87: stub
    # length 8), which the capture holds once written out; the check leaves that reply aside.
    bad = subprocess.run(["tshark", "-r", cap, "-o", "tcp.analyze_sequence_numbers:FALSE", "-Y",
                          "wkssvc && _ws.malformed && dcerpc.pkt_type == 2"
                          " && !(dcerpc.opnum == 13 && dcerpc.cn_frag_len == 32)"],
                         capture_output=True, text=True).stdout
    ck.check(not bad.strip(), "malformed wkssvc replies:\n" + bad[:2000])
ck.done()
