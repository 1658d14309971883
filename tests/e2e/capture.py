# ozkbed-args: --capture
# The replies of negotiate, session setup and logoff in every form the clients meet decode
# cleanly: tshark finds no malformed frame and no expert warning in what the server sent.
import os
import subprocess

import bed
from impacket.smbconnection import SessionError

ck = bed.Checks()
for variant in (None, "ntlmv1", "lm"):
    bed.smbclient(variant=variant, name="CAPSMB")
bed.smbclient(password="wrong", name="CAPSMB")
c = bed.impacket_conn("CAPIMP")
c.login("tuser", bed.PASSWORD, "TESTDOM")
c.logoff()
c.close()
a = bed.impacket_conn("CAPANON")
a.login("", "")
a.close()
try:
    w = bed.impacket_conn("CAPWRONG")
    w.login("tuser", bed.WRONG, "TESTDOM")
except SessionError:
    pass
for offer in (["LANMAN1.0"], ["LANMAN2.1"], ["PC NETWORK PROGRAM 1.0"], ["FOO"],
              ["PC NETWORK PROGRAM 1.0", "NT LM 0.12"]):
    s, r = bed.session("CAPRAW")
    bed.exchange(s, bed.negotiate(offer))
    s.close()

cap = bed.path("artifacts", "capture.pcapng")


def tshark(*args):
    if not os.path.exists(cap):
        return ""
    r = subprocess.run(["tshark", "-r", cap, "-o", "tcp.analyze_sequence_numbers:FALSE"] +
                       list(args), capture_output=True, text=True)
    return r.stdout


def server_frames():
    return tshark("-Y", "smb && tcp.srcport == 139")


def complete(smb):
    return (smb.count("Session Setup AndX Response") >= 6 and
            smb.count("Negotiate Protocol Response") >= 12)


# The capture writer flushes in its own time: wait for the frames rather than a fixed while.
bed.wait_for(lambda: complete(server_frames()), 30)
ck.check(os.path.exists(cap), "no capture")
smb = server_frames()
ck.check(complete(smb), "server frames missing:\n" + smb)
bad = tshark("-Y", "_ws.malformed")
ck.check(bad.strip() == "", "malformed frames:\n" + bad)
expert = tshark("-q", "-z", "expert,warn,tcp.srcport==139")
ck.check("Warns" not in expert and "Errors" not in expert, "expert warnings:\n" + expert)
ck.done()
