# ozkbed-args: --capture
# The remote-administration replies as they went on the wire (smbclient -L and impacket's
# status-only and refused requests) decode as LANMAN in tshark, and no frame the server sent is
# malformed (but the two-byte status replies of refused requests, which tshark's decoder
# expects to be longer).
import os
import subprocess
from struct import pack

import bed

ck = bed.Checks()
r = subprocess.run(["smbclient", "-s", bed.conf(), "-p", "139", "-I", "127.0.0.1", "-n",
                    "CAPRAP01", "-W", "TESTDOM", "-U", "tuser%" + bed.PASSWORD, "-L", "TESTSRV"],
                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=60)
ck.check("Sharename" in r.stdout, "smbclient -L:\n" + r.stdout)
share_enum = pack("<H", 0) + b"WrLeh\0B13BWz\0" + pack("<HH", 1, 0xFFE0)
for user, pw, name in (("", "", "CAPRAPAN"), ("tuser", bed.PASSWORD, "CAPRAP02")):
    c = bed.impacket_conn(name)
    c.login(user, pw, "TESTDOM" if user else "")
    s = c.getSMBServer()
    tid = c.connectTree("IPC$")
    s.send_trans(tid, b"", "\\PIPE\\LANMAN\x00", share_enum, b"")
    s.recvSMB()
    c.close()

cap = bed.path("artifacts", "capture.pcapng")


def tshark(*args):
    if not os.path.exists(cap):
        return ""
    return subprocess.run(["tshark", "-r", cap, "-o", "tcp.analyze_sequence_numbers:FALSE"] +
                          list(args), capture_output=True, text=True).stdout


def lanman_replies():
    return tshark("-Y", "lanman && tcp.srcport == 139", "-V")


# The capture writer flushes in its own time: wait for the last reply rather than a fixed while.
bed.wait_for(lambda: "insufficient privilege (5)" in
             tshark("-Y", "lanman && smb.tpc == 2 && tcp.srcport == 139", "-V") and
             lanman_replies().count("Microsoft Windows Lanman Remote API Protocol") >= 3, 30)


if not os.path.exists(cap):
    ck.check(False, "no capture")
    ck.done()
lanman = lanman_replies()
replies = lanman.count("Microsoft Windows Lanman Remote API Protocol")
# smbclient lists the shares through the server service: its server enumerations and the two
# share enumerations sent here are the LANMAN replies.
ck.check(replies >= 3, "%d LANMAN replies decoded:\n%s" % (replies, lanman[-3000:]))
ck.check("NetShareEnum" in lanman and "NetServerEnum2" in lanman,
         "the functions of the replies are not recognised:\n" + lanman[-3000:])
# tshark's LANMAN decoder wants the converter word after the status even when the request was
# refused before its API ran: only those two-byte status replies may show as malformed.
bad = tshark("-Y", "_ws.malformed && !(smb.tpc == 2 && lanman.status)")
ck.check(bad.strip() == "", "malformed frames:\n" + bad)
statusonly = tshark("-Y", "lanman && smb.tpc == 2 && tcp.srcport == 139", "-V")
ck.check("insufficient privilege (5)" in statusonly,
         "the anonymous status-only reply is missing:\n" + statusonly[-2000:])
ck.done()
