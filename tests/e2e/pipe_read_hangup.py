# A client that hangs up while a read of \PIPE\winreg waits for an answer that never comes (the
# pipe holds half a bind) is dropped: its session leaves the server service's list, as does
# that of a client that hangs up with nothing waiting, and the server answers afterwards.
import struct

import bed
from impacket.dcerpc.v5 import srvs
from impacket.smb import SMB, NewSMBPacket, SMBCommand, SMBReadAndX_Parameters

ck = bed.Checks()


def listed():
    d = bed.rpc("srvsvc", srvs.MSRPC_UUID_SRVS, admin=True, name="ASKER01")
    try:
        r = srvs.hNetrSessionEnum(d, srvs.NULL, srvs.NULL, 10)
        return [str(e["sesi10_cname"]).rstrip("\x00").upper().lstrip("\\")
                for e in r["InfoStruct"]["SessionInfo"]["Level10"]["Buffer"]]
    finally:
        d.disconnect()


def hang_up(name, read_first):
    c = bed.impacket_conn(name)
    c.login("tuser", bed.PASSWORD, "TESTDOM")
    srv = c.getSMBServer()
    tid = c.connectTree("IPC$")
    fid = srv.open_andx(tid, "\\PIPE\\winreg", 2, 0x42)[0]
    # The first 10 bytes of a bind of 72: the association waits for the rest.
    srv.write_andx(tid, fid, struct.pack("<BBBBIHH", 5, 0, 11, 3, 0x10, 72, 0))
    if read_first:
        smb = NewSMBPacket()
        smb["Tid"] = tid
        r = SMBCommand(SMB.SMB_COM_READ_ANDX)
        r["Parameters"] = SMBReadAndX_Parameters()
        r["Parameters"]["MaxCount"] = 1024
        r["Parameters"]["Fid"] = fid
        r["Parameters"]["Offset"] = 0
        smb.addCommand(r)
        srv.sendSMB(smb)  # no answer is read: the client goes first
    ck.check(bed.wait_for(lambda: name in listed()), "%s is listed while connected" % name)
    srv.get_socket().close()
    ck.check(bed.wait_for(lambda: name not in listed(), timeout=15),
             "%s is dropped after its hang-up" % name)


hang_up("HANGUP01", True)
hang_up("HANGUP02", False)
ck.check("HANGUP01" not in listed(), "the server answers after the hang-ups")
ck.done()
