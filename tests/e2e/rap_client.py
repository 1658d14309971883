# ozkbed-args: --capture
# The RAP client engine against ozk.srv's remote administration intake and against
# python3-impacket's server: every call gets the server's status back (ozk.srv answers 50 for
# the calls it does not serve yet), tshark's LANMAN decoder reads each request as sent, no frame
# is malformed and ozk.srv stays up; impacket's server information arrives as a native record.
import os
import subprocess

import bed

ck = bed.Checks()
T = "\\\\TESTSRV"
# (name, lmcli line, the function tshark names for the request)
rows = [
    ("shareenum", "shares %s 1" % T, "NetShareEnum"),
    ("shareenum0", "shares %s 0" % T, "NetShareEnum"),
    ("srvinfo", "srvinfo %s" % T, "NetServerGetInfo"),
    ("shareinfo", "rap %s 1 zWrLh B13BWz - 24 DISK 1 x 512 x" % T, "NetShareGetInfo"),
    ("sharedel", "rap %s 4 zW - - 0 NOSUCH 0" % T, "NetShareDel"),
    ("sharecheck", "rap %s 5 zh - - 0 C:\\ x" % T, "NetShareCheck"),
    ("srvenum2", "rap %s 104 WrLehDz B16BBDz - 32 1 x 4096 x x 0xffffffff TESTDOM" % T,
     "NetServerEnum2"),
    ("configget2", "rap %s 117 zzzrLe B - 1 @null server maxusers x 256 x" % T,
     "NetConfigGet2"),
    ("nullz", "rap %s 1 zWrLh B13 - 13 @null 0 x 64 x" % T, "NetShareGetInfo"),
    ("sessions", "rap %s 6 WrLeh zzDD - 24 10 x 1024 x x" % T, "NetSessionEnum"),
    ("tod", "rap %s 91 rL DDBBBBWWBBWB - 24 x 64" % T, "NetRemoteTOD"),
    ("svcenum", "rap %s 39 WrLeh B16 - 16 0 x 1024 x x" % T, "NetServiceEnum"),
    ("svcinfo", "rap %s 96 zWrLh B16WDWB64 - 92 SERVER 2 x 512 x" % T, "NetServiceGetInfo"),
    ("groupenum", "rap %s 47 WrLeh B21 - 21 0 x 1024 x x" % T, "NetGroupEnum"),
    ("userenum", "rap %s 53 WrLeh B21 - 21 0 x 1024 x x" % T, "NetUserEnum"),
    ("userinfo", "rap %s 56 zWrLh B21 - 21 tuser 0 x 512 x" % T, "NetUserGetInfo"),
    ("modals", "rap %s 110 WrLh WDDDWW - 20 0 x 512 x" % T, "NetUserModalsGet"),
    ("userperms", "rap %s 105 zzh - - 0 tuser C:\\ x" % T, "NetAccessGetUserPerms"),
]
lines = ["logon tuser %s TESTDOM" % bed.PASSWORD] + [r[1] for r in rows] + ["srvinfo %s" % T]
res = bed.lmcli(lines)
ck.check(len(res) == len(lines), "every call answered: %s" % res)
if res:
    ck.check(res[0]["rc"] == 0, "logon: %s" % res[0])
got = dict(zip([r[0] for r in rows], res[1:]))
for name, line, _ in rows:
    r = got.get(name)
    ck.check(r is not None and r["rc"] not in (-1, 2140, 2114, 53),
             "%s: the server's status comes back: %s" % (name, r))
ck.check(len(res) == len(lines) and res[-1]["rc"] == got.get("srvinfo", {}).get("rc"),
         "ozk.srv still answers: %s" % res[-1:])

# impacket's server: server information as a native record; its share calls fail inside
# impacket and come back as a status, with no records.
data = bed.path("rapimp")
os.makedirs(data, exist_ok=True)
srv = bed.impacket_server("IMPSRV", "127.0.0.2", {"DATA": data})
try:
    r = bed.lmcli(["logon tuser %s TESTDOM" % bed.PASSWORD, "srvinfo \\\\IMPSRV",
                   "shares \\\\IMPSRV 1", "rap \\\\IMPSRV 1 zWrLh B13BWz - 24 DATA 1 x 512 x"])
    ck.check(len(r) == 4, "impacket calls answered: %s" % r)
    if len(r) == 4:
        info = r[1]
        ck.check(info["rc"] == 0 and info.get("name", "") != "" and
                 info.get("major") == "5" and info.get("minor") == "0" and
                 info.get("type") == "0x3" and info.get("comment") == "null",
                 "NetServerGetInfo from impacket: %s" % info)
        ck.check(r[2]["rc"] != 0 and r[2].get("read") == "0", "NetShareEnum: %s" % r[2])
        ck.check(r[3]["rc"] != 0, "NetShareGetInfo: %s" % r[3])
finally:
    srv.kill()
    srv.wait()

cap = bed.path("artifacts", "capture.pcapng")


def tshark(*args):
    if not os.path.exists(cap):
        return ""
    return subprocess.run(["tshark", "-r", cap, "-o", "tcp.analyze_sequence_numbers:FALSE"] +
                          list(args), capture_output=True, text=True).stdout


def requests():
    return tshark("-Y", "lanman && tcp.dstport == 139 && ip.dst == 127.0.0.1", "-V")


# The capture writer flushes in its own time: wait for the last request.
bed.wait_for(lambda: requests().count("Microsoft Windows Lanman Remote API Protocol") >=
             len(rows) + 1, 30)
req = requests()
n = req.count("Microsoft Windows Lanman Remote API Protocol")
ck.check(n >= len(rows) + 1, "%d LANMAN requests decoded:\n%s" % (n, req[-3000:]))
for name, _, fn in rows:
    ck.check(fn in req, "%s: tshark names %s:\n%s" % (name, fn, req[-2000:]))
ck.check("Share Name: DISK" in req or "DISK" in req, "the share name as sent")
ck.check("Parameter Descriptor: OWrLh" in req, "a null text goes out as O:\n" + req[-2000:])
bad = tshark("-Y", "_ws.malformed && !(smb.tpc == 2 && lanman.status) && ip.addr == 127.0.0.1")
ck.check(bad.strip() == "", "malformed frames:\n" + bad)
ck.done()
