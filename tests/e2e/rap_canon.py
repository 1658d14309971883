# ozkbed-args: --lp --capture
# The name and path APIs 136-141 by descriptor: path type of a printer the print system knows
# stays 0x4010, another LPT device becomes 0x2000; path canonicalisation with flags 1 works and
# flags 2 is 87; name canonicalisation answers the canonical text, and with L 0 no data; equal
# names and paths compare 0; a reply without a data buffer is 2123, and a length above the
# buffer never writes past it. tshark decodes the replies as LANMAN with the statuses read, no
# frame malformed.
import struct

import bed
import rap

ck = bed.Checks()
bed.bedtool("lp", "printer", "LPT1", "Q1")

c = bed.impacket_conn("RAPCANON")
c.login("tuser", bed.PASSWORD, "TESTDOM")
srv, tid = c.getSMBServer(), c.connectTree("IPC$")

r = rap.call(srv, tid, 136, "ziD", "", ["LPT1", 0])
ck.check(r.status == 0 and r.params == [0x4010], "LPT1: %s %s" % (r.status, r.params))
r = rap.call(srv, tid, 136, "ziD", "", ["LPT2", 0])
ck.check(r.status == 0 and r.params == [0x2000], "LPT2: %s %s" % (r.status, r.params))

for flags, want in ((0, 0), (1, 0), (2, 87)):
    r = rap.call(srv, tid, 137, "zrLziDD", "K", ["c:\\a\\.\\b", 200, "", 0, flags], records=1)
    ck.check(r.status == want, "path canon flags %d: %s" % (flags, r.status))
r = rap.call(srv, tid, 137, "zrLziDD", "K", ["c:\\a\\.\\b", 200, "", 0, 0], records=1)
_, params, data = rap.transact(srv, tid, rap.request(137, "zrLziDD", "K",
                                                     ["c:\\a\\.\\b", 200, "", 0, 0]))
ck.check(data.rstrip(b"\0").upper() == b"C:\\A\\B", "canonical path %r" % data)

_, params, data = rap.transact(srv, tid, rap.request(140, "zrLWD", "K", ["docs", 100, 9, 0]))
ck.check(struct.unpack_from("<H", params)[0] == 0 and data.rstrip(b"\0") == b"DOCS",
         "name canon: %r %r" % (params, data))
_, params, data = rap.transact(srv, tid, rap.request(140, "zrLWD", "K", ["docs", 0, 9, 0]))
ck.check(struct.unpack_from("<H", params)[0] == 0 and data == b"", "name canon L 0: %r %r"
         % (params, data))
r = rap.call(srv, tid, 140, "zrLWD", "K", ["docs", 100, 9, 2])
ck.check(r.status == 87, "name canon flags 2: %s" % r.status)

r = rap.call(srv, tid, 141, "zzWD", "", ["docs", "DOCS", 9, 0])
ck.check(r.status == 0, "name compare equal: %s" % r.status)
r = rap.call(srv, tid, 141, "zzWD", "", ["docs", "other", 9, 0])
ck.check(r.status != 0, "name compare different: %s" % r.status)
r = rap.call(srv, tid, 138, "zzDD", "", ["c:\\a\\b", "C:\\A\\.\\B", 0, 0])
ck.check(r.status == 0, "path compare equal: %s" % r.status)
r = rap.call(srv, tid, 139, "zWD", "", ["docs", 9, 0])
ck.check(r.status == 0, "name validate: %s" % r.status)
r = rap.call(srv, tid, 139, "zWD", "", ["a:b", 9, 0])
ck.check(r.status != 0, "name validate a:b: %s" % r.status)


def trans_maxdata(params, maxdata):
    """The request on \\PIPE\\LANMAN with MaxDataCount maxdata: (SMB status, params, data)."""
    from impacket import smb
    t = smb.SMBCommand(smb.SMB.SMB_COM_TRANSACTION)
    t["Parameters"] = smb.SMBTransaction_Parameters()
    t["Data"] = smb.SMBTransaction_Data()
    name = rap.NAME.encode()
    off = 32 + 1 + 14 * 2 + 2 + len(name)
    off += (4 - off % 4) % 4
    t["Parameters"]["TotalParameterCount"] = len(params)
    t["Parameters"]["TotalDataCount"] = 0
    t["Parameters"]["MaxParameterCount"] = 64
    t["Parameters"]["MaxDataCount"] = maxdata
    t["Parameters"]["ParameterCount"] = len(params)
    t["Parameters"]["ParameterOffset"] = off
    t["Parameters"]["DataCount"] = 0
    t["Parameters"]["DataOffset"] = off + len(params)
    t["Parameters"]["SetupCount"] = 0
    t["Parameters"]["Setup"] = b""
    t["Data"]["Pad1"] = b"\0" * (off - (32 + 1 + 14 * 2 + 2 + len(name)))
    t["Data"]["NameLength"] = len(name)
    t["Data"]["Name"] = name
    t["Data"]["Trans_Parameters"] = params
    t["Data"]["Trans_Data"] = b""
    t["Data"]["Pad2"] = b""
    s = srv.get_socket() and srv
    pkt = smb.NewSMBPacket()
    pkt["Tid"] = tid
    pkt.addCommand(t)
    srv.sendSMB(pkt)
    rep = srv.recvSMB()
    r = bed.Reply(b"\0\0\0\0" + rep.getData())
    if r.status != 0 or r.wc < 10:
        return r.status, b"", b""
    body = r.raw[4:]
    return r.status, body[r.word(4):r.word(4) + r.word(3)], body[r.word(7):r.word(7) + r.word(6)]


st, params, data = trans_maxdata(rap.request(140, "zrLWD", "K", ["docs", 100, 9, 0]), 0)
ck.check(st == 0 and len(params) >= 2 and struct.unpack_from("<H", params)[0] == 2123,
         "MaxDataCount 0: %r %r" % (st, params))
st, params, data = trans_maxdata(rap.request(140, "zrLWD", "K", ["longsharenm", 200, 9, 0]), 4)
ck.check(st == 0 and len(params) >= 2 and struct.unpack_from("<H", params)[0] != 0 and
         len(data) <= 4, "L above a 4-byte buffer: %r %r %r" % (st, params, data))

# The API replies as tshark decodes them, none malformed.
rap.check_capture(ck)
ck.done()
