#!/usr/bin/python3
# Seeds for smb_fuzz (rpcif_fuzz: `seeds.py rpcif DIR`, spoolss_fuzz: `seeds.py spoolss DIR`): `seeds.py pcap CAPTURE PREFIX` turns the client-to-server SMB messages of
# each TCP connection to port 139 of a capture into one input (the messages from the first tree
# connect on, with TID and UID taken from the fuzzer's session); `seeds.py made DIR` writes the
# hand-made inputs below. An input is one mode byte (0 fresh, 1 negotiated, 2 logged on, 3 tree
# connected), then records {flags, u16 length, message}; flags 1: use the session's TID and UID,
# 2: deliver in pieces, 4: 64 KiB of zeros follow the message, 8: the record is ozk.ctrl's
# answer to the questions the server waits on.
import os
import struct
import sys


def smb(cmd, words=b"", data=b"", flags=0x18, flags2=0xC001, tid=0, pid=0x1234, uid=0, mid=1):
    h = b"\xffSMB" + bytes([cmd]) + b"\0" * 4 + bytes([flags]) + struct.pack("<H", flags2)
    h += b"\0" * 12 + struct.pack("<HHHH", tid, pid, uid, mid)
    return h + bytes([len(words) // 2]) + words + struct.pack("<H", len(data)) + data


def rec(msg, flags=1):
    return bytes([flags]) + struct.pack("<H", len(msg)) + msg


def w(*v):
    return struct.pack("<%dH" % len(v), *v)


def uni(s):
    return s.encode("utf-16-le") + b"\0\0"


def open_andx(name, fn=0x11, access=0x42, andx=0xFF, then=b""):
    # Header 32 + WordCount 1 + 30 + ByteCount 2 = 65: odd, a pad byte first.
    body = b"\0" + uni(name)
    off = 65 + len(body) if andx != 0xFF else 0
    words = w(andx, off, 0, access, 0x16, 0, 0, 0, fn, 0, 0, 0, 0, 0, 0)
    return smb(0x2D, words, body) + then


A = 0x4001  # flags2 of the IPC seeds: long names, NT status codes, ASCII strings


def z(text):
    return text.encode("latin-1") + b"\0"


def transact(name, params=b"", data=b"", setup=(), maxparam=1024, maxdata=8192):
    # TRANSACTION: 14 words and the setup words; the name, then parameters and data.
    at = 32 + 1 + 2 * (14 + len(setup)) + 2
    body = z(name)
    pad = (4 - (at + len(body)) % 4) % 4
    body += b"\0" * pad
    poff = at + len(body)
    doff = poff + len(params)
    words = w(len(params), len(data), maxparam, maxdata, 0, 0, 0, 0, 0, len(params), poff,
              len(data), doff, len(setup), *setup)
    return smb(0x25, words, body + params + data, flags2=A)


def tree_ipc():
    return rec(smb(0x75, w(0xFF, 0, 0, 1), b"\0" + z("\\\\TESTSRV\\IPC$") + z("?????"),
                   flags2=A))


# Remote administration calls over \PIPE\LANMAN: {api, parameter descriptor, data descriptor,
# the parameters the descriptor asks for, the data it sends}.
def rap(api, pdesc, ddesc, args=b"", data=b""):
    params = struct.pack("<H", api) + z(pdesc) + z(ddesc) + args
    return rec(transact("\\PIPE\\LANMAN", params, data))


L = w(4096)  # the receive buffer's length
RAP = {
    "share": [rap(0, "WrLeh", "B13BWz", w(1) + L), rap(0, "WrLeh", "B13BWzWWWzB9B", w(2) + L),
              rap(1, "zWrLh", "B13BWz", z("IPC$") + w(1) + L), rap(1, "zWrLh", "B13", z("DISK") + w(0) + L),
              rap(5, "zh", "", z("DISK")), rap(4, "zW", "", z("NOSUCH") + w(0)),
              rap(3, "WsT", "B13BWzWWWzB9B", w(2) + w(60),
                  b"NEWSHARE\0\0\0\0\0\0" + w(0) + struct.pack("<I", 0) + w(0, 10, 0) +
                  struct.pack("<I", 0) + b"\0" * 10 + b"\0" * 14),
              rap(2, "zWsTP", "B13BWz", z("DISK") + w(1) + w(20) + w(0), b"\0" * 20)],
    "server": [rap(13, "WrLh", "B16BBDz", w(1) + L), rap(13, "WrLh", "B16", w(0) + L),
               rap(13, "WrLh", "B16BBDzDDDWWzWWWWWWWB21BzWWWWWWWWWWWWWWWWWWWWWWz", w(2) + L),
               rap(15, "WrLeh", "B3", w(0) + L),
               rap(104, "WrLehDz", "B16BBDz", w(1) + L + struct.pack("<I", 0xFFFFFFFF) + z("")),
               rap(104, "WrLehDz", "B16", w(0) + L + struct.pack("<I", 3) + z("TESTDOM")),
               rap(94, "WrLeh", "B16", w(0) + L), rap(16, "zhrLeh", "B", z("echo hi") + L),
               rap(14, "WsTP", "B16BBDz", w(1) + w(28) + w(0), b"\0" * 28)],
    "workstation": [rap(63, "WrLh", "zzzBBzz", w(10) + L),
                    rap(63, "WrLh", "zzzBBzzzWWzWWWWWWWWWWWWWWWWWWWzzWzzW", w(1) + L),
                    rap(132, "zzWb54WrLh", "WB21BWDWWDDDDDDDzzzD",
                        z("tuser") + z("WS1") + w(1) + b"\0" * 54 + w(0) + L),
                    rap(133, "zzWb38WrLh", "WDW", z("tuser") + z("WS1") + w(1) + b"\0" * 38 + w(0) + L),
                    rap(65, "WrLeh", "B9Bzzz", w(1) + L), rap(68, "zWrLh", "B9Bz", z("X:") + w(1) + L)],
    "user": [rap(53, "WrLeh", "B21", w(0) + L), rap(53, "WrLeh", "B21BB16DWzzWz", w(1) + L),
             rap(56, "zWrLh", "B21BB16DWzzWz", z("tuser") + w(1) + L),
             rap(56, "zWrLh", "B21BB16DWzzWzDzzzzDDDDWb21WWzWW", z("tuser") + w(2) + L),
             rap(59, "zWrLeh", "B21", z("tuser") + w(0) + L), rap(110, "WrLh", "WDDDWW", w(0) + L),
             rap(110, "WrLh", "Wz", w(1) + L), rap(131, "WrLDieh", "B21", w(0) + L + struct.pack("<I", 0)),
             rap(55, "z", "", z("NOSUCH")),
             rap(54, "WsTW", "B21BB16DWzzWz", w(1) + w(60) + w(0),
                 b"NEWUSER" + b"\0" * 15 + b"\0" * 16 + struct.pack("<I", 0) + w(1) + b"\0" * 14),
             rap(57, "zWsTPW", "B21BB16DWzzWz", z("tuser") + w(1) + w(60) + w(0) + w(0), b"\0" * 60),
             rap(109, "zWsTW", "B21", z("tuser") + w(0) + w(21) + w(1), b"Users" + b"\0" * 16),
             rap(146, "Wb62WWrLhWW", "WB21BzzzWDDDDDWWzzWW", w(1) + b"\0" * 62 + w(0, 0) + L + w(0, 0))],
    "group": [rap(47, "WrLeh", "B21", w(0) + L), rap(47, "WrLeh", "B21Bz", w(1) + L),
              rap(52, "zWrLeh", "B21", z("Users") + w(0) + L), rap(106, "zWrLh", "B21Bz", z("Users") + w(1) + L),
              rap(48, "WsT", "B21", w(0) + w(21), b"NEWGRP" + b"\0" * 15),
              rap(50, "zz", "", z("NEWGRP") + z("tuser")), rap(51, "zz", "", z("NEWGRP") + z("tuser")),
              rap(108, "zWsTW", "B21", z("NEWGRP") + w(0) + w(21) + w(1), b"tuser" + b"\0" * 16),
              rap(107, "zWsTP", "B21Bz", z("NEWGRP") + w(1) + w(30) + w(0), b"\0" * 30),
              rap(49, "z", "", z("NEWGRP"))],
    "session": [rap(6, "WrLeh", "z", w(0) + L), rap(6, "WrLeh", "zzWWWDDDz", w(2) + L),
                rap(6, "WrLeh", "zzWWWDDD", w(1) + L), rap(7, "zWrLh", "zzWWWDDD", z("\\\\FUZZCLI") + w(1) + L),
                rap(9, "zWrLeh", "WWWWDzz", z("IPC$") + w(1) + L), rap(10, "zWrLeh", "W", z("") + w(0) + L),
                rap(112, "zzWrLehb8g8", "D", z("") + z("") + w(2) + L + b"\0" * 8),
                rap(8, "zW", "", z("\\\\NOSUCH") + w(0))],
    "service": [rap(39, "WrLeh", "B16", w(0) + L), rap(39, "WrLeh", "B16WDW", w(1) + L),
                rap(96, "zWrLh", "B16", z("SERVER") + w(0) + L),
                rap(96, "zWrLh", "B16WDWB64", z("SERVER") + w(2) + L),
                rap(41, "zWWrL", "B16WDWB64", z("SERVER") + w(0, 0) + L),
                rap(40, "zF88sg88T", "", z("NOSUCH") + w(0))],
    "printq": [rap(69, "WrLeh", "B13", w(0) + L), rap(69, "WrLeh", "B13BWWWzzzzzWW", w(1) + L),
               rap(69, "WrLeh", "zWWWWzzzzWWzzl", w(3) + L), rap(70, "zWrLh", "B13", z("PRINTQ") + w(0) + L),
               rap(70, "zWrLh", "B13BWWWzzzzzWN", z("PRINTQ") + w(2) + L),
               rap(76, "zWrLeh", "W", z("PRINTQ") + w(0) + L), rap(77, "WWrLh", "W", w(1, 0) + L),
               rap(84, "WrLeh", "B9", w(0) + L), rap(85, "zWrLh", "B9", z("LPT1") + w(0) + L),
               rap(74, "z", "", z("PRINTQ")), rap(75, "z", "", z("PRINTQ")), rap(103, "z", "", z("PRINTQ")),
               rap(81, "W", "", w(1)), rap(82, "W", "", w(1)), rap(83, "W", "", w(1)),
               rap(86, "zW", "", z("LPT1") + w(0))],
    "access": [rap(42, "zWWrLeh", "z", z("") + w(0, 0) + L), rap(42, "zWWrLeh", "zWN", z("") + w(1, 1) + L),
               rap(43, "zWrLh", "zWN", z("C:\\") + w(1) + L), rap(43, "zWrLh", "z", z("\\PIPE\\") + w(0) + L),
               rap(45, "WsT", "zWN", w(1) + w(10), b"\0" * 10), rap(46, "z", "", z("C:\\NOSUCH")),
               rap(44, "zWsTP", "zWN", z("C:\\") + w(1) + w(10) + w(0), b"\0" * 10)],
    "time": [rap(91, "rL", "DDBBBBWWBBWB", L), rap(91, "rL", "DDBBBBWWBBWB", w(4)),
             rap(89, "rLeh", "B", L), rap(122, "zDWDrLh", "B172", z("SERVER") + struct.pack("<I", 0) + w(0) +
                                                                   struct.pack("<I", 0) + L)],
    "password": [rap(58, "zb16b16W", "", z("tuser") + b"\0" * 32 + w(0)),
                 rap(115, "zb16b16WW", "", z("tuser") + b"\0" * 32 + w(0, 0)),
                 rap(214, "zsT", "B516B16", z("tuser") + w(532), b"\x55" * 532),
                 rap(159, "zb24b8", "", z("tuser") + b"\0" * 32)],
}


def ndr_wstr(text, ref=0x20000):
    # A unique pointer to a conformant varying UTF-16 string, padded to 4.
    u = text.encode("utf-16-le") + b"\0\0"
    n = len(u) // 2
    b = struct.pack("<IIII", ref, n, 0, n) + u
    return b + b"\0" * ((4 - len(b) % 4) % 4)


def dce(ptype, body, call_id=1):
    return struct.pack("<BBBB4sHHI", 5, 0, ptype, 3, b"\x10\0\0\0", 16 + len(body), 0, call_id) + body


def dce_bind(uuid, version):
    import uuid as u
    ndr = u.UUID("8a885d04-1ceb-11c9-9fe8-08002b104860").bytes_le + struct.pack("<I", 2)
    ctx = struct.pack("<HBB", 0, 1, 0) + u.UUID(uuid).bytes_le + struct.pack("<HH", version, 0) + ndr
    return dce(11, struct.pack("<HHIB3s", 4280, 4280, 0, 1, b"\0\0\0") + ctx)


def dce_request(opnum, stub, call_id=2):
    return dce(0, struct.pack("<IHH", len(stub), 0, opnum) + stub, call_id)


NULL = struct.pack("<I", 0)
# Interface, version and requests an open handle is not needed for.
PIPES = {
    "srvsvc": ("4b324fc8-1670-01d3-1278-5a47bf6ee188", 3,
               [(21, ndr_wstr("\\\\TESTSRV") + struct.pack("<I", 101)),
                (15, ndr_wstr("\\\\TESTSRV") + struct.pack("<IIIII", 1, 1, 0x20004, 0, 0) +
                 struct.pack("<II", 0xFFFFFFFF, 0)),
                (16, ndr_wstr("\\\\TESTSRV") + ndr_wstr("IPC$", 0x20008) + struct.pack("<I", 1)),
                (28, ndr_wstr("\\\\TESTSRV"))]),
    "samr": ("12345778-1234-abcd-ef00-0123456789ac", 1,
             [(0, struct.pack("<IHH", 0x20000, 0x5C, 0) + struct.pack("<I", 0x2000000)),
              (39, ndr_wstr("\\\\TESTSRV") + struct.pack("<I", 0x2000000))]),
    "lsarpc": ("12345778-1234-abcd-ef00-0123456789ab", 0,
               [(44, ndr_wstr("\\\\TESTSRV") + struct.pack("<IIIIII", 24, 0, 0, 0, 0, 0x20004) +
                 struct.pack("<IHBB", 12, 2, 1, 0) + struct.pack("<I", 0x2000000)),
                (6, struct.pack("<IHH", 0x20000, 0x5C, 0) + struct.pack("<IIIIII", 24, 0, 0, 0, 0, 0) +
                 struct.pack("<I", 0x1))]),
    "winreg": ("338cd001-2244-31f1-aaaa-900038001003", 1,
               [(2, NULL + struct.pack("<I", 0x2000000)), (0, NULL + struct.pack("<I", 0x2000000)),
                (26, b"\0" * 20)]),
    "svcctl": ("367abb81-9844-35f1-ad32-98f038001003", 2,
               [(15, NULL + NULL + struct.pack("<I", 0xF003F)),
                (15, ndr_wstr("TESTSRV") + NULL + struct.pack("<I", 0x4))]),
    "spoolss": ("12345678-1234-abcd-ef00-0123456789ab", 1,
                [(0, struct.pack("<I", 2) + NULL + struct.pack("<I", 1) + NULL + NULL),
                 (1, ndr_wstr("\\\\TESTSRV") + NULL + NULL + struct.pack("<I", 0x20000000) +
                  struct.pack("<I", 0))]),
    "wkssvc": ("6bffd098-a112-3610-9833-46c3f87e345a", 1,
               [(0, NULL + struct.pack("<I", 100))]),
}


def nt_create_pipe(name):
    n = z(name)
    words = bytes([0xFF, 0]) + w(0) + bytes([0]) + struct.pack(
        "<HIIIQIIIIIB", len(n) - 1, 0x16, 0, 0x2019F, 0, 0, 3, 1, 0, 2, 0)
    return smb(0xA2, words, n, flags2=A)


def pipe_seed(name, fid=2):
    uuid, version, calls = PIPES[name]
    out = [tree_ipc(), rec(nt_create_pipe("\\" + name))]
    out.append(rec(transact("\\PIPE\\", b"", dce_bind(uuid, version), setup=(0x26, fid))))
    for i, (op, stub) in enumerate(calls):
        out.append(rec(transact("\\PIPE\\", b"", dce_request(op, stub, 2 + i), setup=(0x26, fid))))
    # The same over write and read, then the close.
    out.append(rec(smb(0x2F, w(0xFF, 0, fid, 0, 0, 0, 0, 0x8, 0, 0, len(dce_request(*calls[0])), 64, 0, 0),
                       b"\0" + dce_request(*calls[0]), flags2=A)))
    out.append(rec(smb(0x2E, w(0xFF, 0, fid, 0, 0, 4280, 4280, 0, 0, 0, 0, 0), flags2=A)))
    out.append(rec(smb(0x04, w(fid, 0, 0), flags2=A)))
    return out


def t2(sub, params, data=b"", maxdata=4096):
    # TRANSACTION2: 15 words (one setup word), then parameters and data at 4-byte boundaries.
    at = 32 + 1 + 30 + 2
    pad = (4 - at % 4) % 4
    poff = at + pad
    gap = (4 - (poff + len(params)) % 4) % 4
    doff = poff + len(params) + gap
    words = w(len(params), len(data), 64, maxdata, 0, 0, 0, 0, 0, len(params), poff, len(data),
              doff if data else 0, 1, sub)
    return rec(smb(0x32, words, b"\0" * pad + params + (b"\0" * gap + data if data else b"")))


def nt_trans(func, params=b"", data=b"", setup=b"", maxdata=4096):
    at = 32 + 1 + 38 + len(setup) + 2
    pad = (4 - at % 4) % 4
    poff = at + pad
    gap = (4 - (poff + len(params)) % 4) % 4
    doff = poff + len(params) + gap
    words = bytes([0]) + w(0) + struct.pack("<IIIIIIII", len(params), len(data), 256, maxdata,
                                            len(params), poff, len(data), doff if data else 0)
    words += bytes([len(setup) // 2]) + w(func) + setup
    return rec(smb(0xA0, words, b"\0" * pad + params + (b"\0" * gap + data if data else b"")))


def trans_seeds():
    f = uni("t2.txt")
    fid = 2
    basic = struct.pack("<QQQQI", 0, 0, 0, 0, 0x20) + b"\0" * 4
    out = {}
    out["t2_all"] = [
        rec(open_andx("t2.txt")),
        t2(0, w(0, 0x42, 0, 0x20) + struct.pack("<I", 0) + w(0x11) + struct.pack("<I", 0) + b"\0" * 10 + uni("o2.txt")),
        t2(1, w(0x16, 2, 0x6, 0x104, 0, 0) + uni("*")),
        t2(2, w(1, 10, 0x104) + struct.pack("<I", 0) + w(0x6) + uni("*")),
        t2(3, w(0x105)), t2(3, w(1)), t2(3, w(0x102)),
        t2(4, w(fid, 0x3EC), b"\0" * 16),
        t2(5, w(0x101) + struct.pack("<I", 0) + f), t2(5, w(0x107) + struct.pack("<I", 0) + f),
        t2(5, w(0x3EE) + struct.pack("<I", 0) + f), t2(5, w(6) + struct.pack("<I", 0) + f),
        t2(6, w(0x101) + struct.pack("<I", 0) + f, basic),
        t2(6, w(1) + struct.pack("<I", 0) + f, b"\0" * 22),
        t2(7, w(fid, 0x102)), t2(7, w(fid, 0x109)), t2(7, w(fid, 4)),
        t2(8, w(fid, 0x104, 0), struct.pack("<Q", 100)), t2(8, w(fid, 0x101, 0), basic),
        t2(8, w(fid, 0x3F4, 0), struct.pack("<Q", 10)),
        t2(9, w(fid)), t2(10, w(fid)),
        t2(11, w(0x16, 1, 1) + struct.pack("<I", 0) + uni("*")),
        t2(12, w(1, 1, 1) + struct.pack("<I", 0)),
        t2(13, struct.pack("<I", 0) + uni("t2dir"), struct.pack("<I", 4)),
        t2(14, b""), t2(15, w(fid, 0x101)),
        t2(8, w(fid, 0x102, 0), b"\1"),
        rec(smb(0x04, w(fid, 0, 0))),
    ]
    sd = struct.pack("<BBHIIII", 1, 0, 0x8004, 0, 0, 0, 20) + struct.pack("<BBHHH", 2, 0, 8, 0, 0)
    name = uni("ntt.txt")
    create = struct.pack("<IIIQIIIIIIII", 0, 0, 0x12019F, 0, 0x80, 7, 3, 0x40, len(sd), 0,
                         len(name) - 2, 2) + bytes([0, 0]) + name
    out["nttrans_all"] = [
        nt_trans(1, create, sd),
        nt_trans(2, setup=struct.pack("<IHBB", 0x00090078, fid, 1, 0)),
        nt_trans(2, setup=struct.pack("<IHBB", 0x00110018, fid, 1, 0)),
        nt_trans(3, w(fid, 0) + struct.pack("<I", 4), sd),
        nt_trans(6, w(fid, 0) + struct.pack("<I", 7)),
        nt_trans(4, setup=struct.pack("<IHBB", 0x17, fid, 1, 0)),
        nt_trans(5, w(fid, 0) + uni("ntt2.txt")),
        nt_trans(0), nt_trans(7),
        rec(smb(0x04, w(fid, 0, 0))),
    ]
    return out


# ozk.ctrl's answer to a relayed remote-administration call (the record of flags 8 that follows
# the call): blocks, three counts, then per block its status, converter and reply parameters
# followed by the entries; a z item's offset counts from the first entry.
def answer(params, entry, texts, status=0):
    block = w(status, 0) + params + entry + b"".join(z(t) for t in texts)
    return rec(w(1, 1, 1, 0) + block, 8)


# NetSessionGetInfo of a client no session of this process has: asked of the other processes.
def relayed():
    first = 26  # the level 1 and 2 entries' fixed part
    level1 = struct.pack("<II", first, first + 7) + w(1, 0, 1) + struct.pack("<III", 60, 5, 0)
    level10 = struct.pack("<II", 16, 23) + struct.pack("<II", 60, 5)
    asked = z("\\\\NOSUCH")
    return {
        "session_1": [rap(7, "zWrLh", "zzWWWDDD", asked + w(1) + L),
                      answer(w(40), level1, ["NOSUCH", "tuser"])],
        "session_2": [rap(7, "zWrLh", "zzWWWDDDz", asked + w(2) + L),
                      answer(w(48), level1 + struct.pack("<I", first + 4 + 13),
                             ["NOSUCH", "tuser", "DOS LM 2.1"])],
        "session_10": [rap(7, "zWrLh", "zzDD", asked + w(10) + L),
                       answer(w(30), level10, ["NOSUCH", "tuser"])],
        # Refused by the other process, and an answer of no blocks.
        "session_refused": [rap(7, "zWrLh", "zzWWWDDD", asked + w(1) + L),
                            answer(w(0), b"", [], status=2312)],
        "session_none": [rap(7, "zWrLh", "zzDD", asked + w(10) + L), rec(w(0, 0, 0, 0), 8)],
    }


def made():
    s = {}
    s["open_write_read_close"] = [
        rec(open_andx("a.txt")),
        rec(smb(0x0B, w(2, 5, 0, 0, 5), b"\x01\x05\x00hello")),
        rec(smb(0x0A, w(2, 5, 0, 0, 0))),
        rec(smb(0x2E, w(0xFF, 0, 2, 0, 0, 100, 100, 0, 0, 0, 0, 0))),
        rec(smb(0x2F, w(0xFF, 0, 2, 0, 0, 0, 0, 0, 0, 3, 64, 0, 0, 0), b"\0abc")),
        rec(smb(0x04, w(2, 0, 0))),
    ]
    s["core_commands"] = [
        rec(smb(0x03, w(0x20, 0, 0), b"\x04\\core.txt\0", flags2=0x0001)),
        rec(smb(0x12, w(2, 2, 0, 0), flags2=0x0001)),
        rec(smb(0x05, w(2), flags2=0x0001)),
        rec(smb(0x02, w(0x42, 0x16), b"\x04\\core.txt\0", flags2=0x0001)),
        rec(smb(0x11, w(), flags2=0x0001)),
        rec(smb(0x0E, w(0, 0, 0), b"\x04\\\0", flags2=0x0001)),
        rec(smb(0x0F, w(0, 0, 0), b"\x04\\new.txt\0", flags2=0x0001)),
        rec(smb(0x00, w(), b"\x04\\dir1\0", flags2=0x0001)),
        rec(smb(0x10, w(), b"\x04\\dir1\0", flags2=0x0001)),
        rec(smb(0x07, w(0x16), b"\x04\\new.txt\0\x04\\dir1\\n.txt\0", flags2=0x0001)),
        rec(smb(0x81, w(10, 0x16), b"\x04\\*.*\0\x05\0\0", flags2=0x0001)),
        rec(smb(0x06, w(0x16), b"\x04\\*.txt\0", flags2=0x0001)),
        rec(smb(0x01, w(), b"\x04\\dir1\0", flags2=0x0001)),
        rec(smb(0x08, w(), b"\x04\\core.txt\0", flags2=0x0001)),
        rec(smb(0x80, w(), flags2=0x0001)),
        rec(smb(0x71, w(), flags2=0x0001)),
    ]
    # TRANSACTION2 FIND_FIRST2 and QUERY_FS_INFORMATION; NT CREATE; LOCKING; an AndX chain.
    ff = w(0x16, 100, 0x6, 0x104, 0, 0) + uni("*")
    t2 = w(len(ff), 0, 10, 4096, 0, 0, 0, 0, 0, len(ff), 68, 0, 0, 1, 1)
    s["trans2_find"] = [rec(smb(0x32, t2, b"\0\0\0" + ff))]
    fsq = w(0x103)
    t2 = w(len(fsq), 0, 10, 4096, 0, 0, 0, 0, 0, len(fsq), 68, 0, 0, 1, 3)
    s["trans2_fsinfo"] = [rec(smb(0x32, t2, b"\0\0\0" + fsq))]
    name = uni("nt.txt")
    ntw = bytes([0xFF, 0]) + w(0) + bytes([0]) + struct.pack(
        "<HIIIQIIIIIB", len(name) - 2, 0x16, 0, 0x12019F, 0, 0x80, 7, 3, 0x40, 2, 0)
    s["nt_create"] = [rec(smb(0xA2, ntw, b"\0" + name)),
                      rec(smb(0x24, w(0xFF, 0, 2, 0, 0, 0, 0, 1),
                              struct.pack("<HII", 0x1234, 0, 10))),
                      rec(smb(0x04, w(2, 0, 0)))]
    read = bytes([10]) + w(0xFF, 0, 0xFFFF, 0, 0, 16, 16, 0, 0, 0) + w(0)
    s["chain_open_read"] = [rec(open_andx("chain.txt", andx=0x2E, then=read))]
    s["split_and_keepalive"] = [rec(open_andx("split.txt"), 3), rec(smb(0x71, w()), 3)]
    s["oversized_frame"] = [rec(smb(0x2F, w(0xFF, 0, 2, 0, 0, 0, 0, 0, 0, 0, 64, 0, 0, 0), b"\0"), 5),
                            rec(smb(0x71, w()))]
    # A fresh connection: negotiate, a bad logon, a request on the refused UID.
    neg = b"".join(b"\x02" + d + b"\0" for d in (b"PC NETWORK PROGRAM 1.0", b"NT LM 0.12"))
    setup = w(0xFF, 0, 4356, 2, 1, 0, 0, 24, 24, 0, 0, 0x40, 0)
    s["fresh_road"] = [
        rec(smb(0x72, b"", neg, flags2=0x0001), 0),
        rec(smb(0x73, setup, b"\1" * 48 + b"tuser\0TESTDOM\0Unix\0x\0", flags2=0x4001), 0),
        rec(smb(0x75, w(0xFF, 0, 0, 1), b"\0\\\\TESTSRV\\DISK\0?????\0", uid=1), 0),
    ]
    s["malformed"] = [
        rec(b"\xfeSMB" + b"\0" * 32),
        rec(smb(0x2D, b"\0" * 50)),
        rec(smb(0x2D, w(0xFF, 0xFFFF) + b"\0" * 26)),
        rec(smb(0x2D, w(0x2D, 33) + b"\0" * 26)),
        rec(smb(0x06, w(0x16), b"\x06abc")),
        rec(smb(0x42, w())),
    ]
    out = {k: (bytes([0 if k == "fresh_road" else 3]) + b"".join(v)) for k, v in s.items()}
    for k, v in relayed().items():
        out["rap_relayed_" + k] = bytes([2]) + tree_ipc() + b"".join(v)
    for k, v in trans_seeds().items():
        out[k] = bytes([3]) + b"".join(v)
    for k, v in RAP.items():
        out["rap_" + k] = bytes([2]) + tree_ipc() + b"".join(v)
    for k in PIPES:
        if k != "spoolss":  # not served in the SMB target's process
            out["pipe_" + k] = bytes([2]) + b"".join(pipe_seed(k))
    # spoolss is a brokered pipe there: its open waits for ozk.ctrl, and the session ends with
    # the open waiting or answered (with no pipe).
    spoolss_open = tree_ipc() + rec(nt_create_pipe("\\spoolss"))
    out["pipe_spoolss_hung_up"] = bytes([2]) + spoolss_open
    out["pipe_spoolss_answered"] = bytes([2]) + spoolss_open + rec(b"\0" * 8, 8)
    return out


def frames(stream):
    # NetBIOS session messages: type 0 carries an SMB message of 17-bit length.
    out, i = [], 0
    while i + 4 <= len(stream):
        t, n = stream[i], ((stream[i + 1] & 1) << 16) | struct.unpack(">H", stream[i + 2:i + 4])[0]
        body = stream[i + 4:i + 4 + n]
        if t == 0 and body[:4] == b"\xffSMB":
            out.append(body)
        i += 4 + n
    return out


def pcap_streams(path):
    data = open(path, "rb").read()
    magic = struct.unpack("<I", data[:4])[0]
    if magic != 0xA1B2C3D4:
        raise SystemExit("only little-endian pcap captures (tshark -F pcap)")
    link = struct.unpack("<I", data[20:24])[0]
    streams, i = {}, 24
    while i + 16 <= len(data):
        incl = struct.unpack("<I", data[i + 8:i + 12])[0]
        pkt = data[i + 16:i + 16 + incl]
        i += 16 + incl
        if link == 1:
            pkt = pkt[14:]
        elif link == 113:
            pkt = pkt[16:]
        elif link != 101:
            continue
        if len(pkt) < 20 or pkt[0] >> 4 != 4 or pkt[9] != 6:
            continue
        ihl = (pkt[0] & 15) * 4
        tcp = pkt[ihl:]
        sport, dport, seq = struct.unpack(">HHI", tcp[:8])
        payload = tcp[(tcp[12] >> 4) * 4:]
        if dport != 139 or not payload:
            continue
        st = streams.setdefault(sport, {})
        st.setdefault(seq, payload)
    out = []
    for port in sorted(streams):
        segs = streams[port]
        out.append(b"".join(segs[k] for k in sorted(segs)))
    return out


def from_capture(path):
    inputs = []
    for stream in pcap_streams(path):
        msgs = frames(stream)
        start = next((i + 1 for i, m in enumerate(msgs) if m[4] == 0x75), None)
        if start is None or start >= len(msgs):
            continue
        inputs.append(bytes([3]) + b"".join(rec(m) for m in msgs[start:start + 64]))
    return inputs


H = b"\0" * 20  # a context handle the target fills in (record flag 1)


def rpcif_seeds():
    # rpcif_fuzz: {interface index, records of {flags, u16 length, opnum, stub}}.
    def call(op, stub, handle=False):
        return rec(struct.pack("<H", op) + stub, 1 if handle else 0)

    def ustr(text, ref=0x20004):
        # An RPC_UNICODE_STRING header and its deferred buffer.
        u = text.encode("utf-16-le")
        n = len(u) // 2
        b = struct.pack("<HHI", len(u), len(u), ref) + struct.pack("<III", n, 0, n) + u
        return b + b"\0" * ((4 - len(b) % 4) % 4)

    u32 = lambda *v: struct.pack("<%dI" % len(v), *v)
    srv = PIPES["srvsvc"][2]
    return {
        "srvsvc": bytes([0]) + b"".join(call(op, st) for op, st in srv),
        "samr": bytes([1]) + call(6, H + u32(0, 0xFFFF), True) + call(5, H + ustr("TESTDOM"), True)
        + call(3, H + u32(4), True) + call(1, H, True),
        "lsarpc": bytes([2]) + call(7, H + struct.pack("<HH", 5, 0), True)
        + call(7, H + struct.pack("<HH", 3, 0), True) + call(0, H, True),
        "winreg": bytes([3]) + call(15, H + ustr("SYSTEM") + u32(0, 0x02000000), True)
        + call(16, H + ustr(""), True) + call(9, H + u32(0, 0x20004, 0, 0), True) + call(5, H, True),
        "svcctl": bytes([4]) + call(14, H + u32(0x30, 3, 0, 0x20004, 0), True)
        + call(16, H + ndr_wstr("Server")[4:] + u32(0x4), True) + call(0, H, True),
        "wkssvc": bytes([6]) + call(0, NULL + u32(100)) + call(0, NULL + u32(102)),
        "eventlog": bytes([7]) + call(4, H, True) + call(5, H, True) + call(2, H, True),
    }


def spoolss_seeds():
    # spoolss_fuzz: as rpcif_fuzz's, spoolss the only interface; the handle is the server's.
    def call(op, stub, handle=False):
        return rec(struct.pack("<H", op) + stub, 1 if handle else 0)

    def pad(b):
        return b + b"\0" * ((4 - len(b) % 4) % 4)

    u32 = lambda *v: struct.pack("<%dI" % len(v), *v)
    env = pad(ndr_wstr("Windows NT x86"))
    buf = u32(0x20008, 256) + b"\0" * 256 + u32(256)  # a unique buffer of 256 bytes, its size
    return {
        "printers": bytes([0]) + call(0, u32(2) + NULL + u32(1) + NULL + u32(0))
        + call(0, u32(2) + NULL + u32(2) + buf) + call(0, u32(8) + pad(ndr_wstr("TESTSRV")) + u32(1) + buf),
        "open_queue": bytes([0]) + call(1, pad(ndr_wstr("\\\\TESTSRV\\PRINTQ")) + NULL + u32(0, 0, 8))
        + call(1, pad(ndr_wstr("\\\\TESTSRV\\NOSUCH")) + NULL + u32(0, 0, 8)),
        "drivers": bytes([0]) + call(10, NULL + env + u32(1) + NULL + u32(0))
        + call(12, NULL + env + u32(1) + buf) + call(15, NULL + env + u32(1) + buf),
        "server_handle": bytes([0]) + call(34, H + u32(1) + buf, True)
        + call(26, H + pad(ndr_wstr("DefaultSpoolDirectory")[4:]) + u32(256), True)
        + call(8, H + u32(2) + buf, True) + call(29, H, True),
        "ports_monitors": bytes([0]) + call(35, NULL + u32(1) + buf) + call(36, NULL + u32(1) + buf)
        + call(35, NULL + u32(2) + NULL + u32(0)),
    }


def main():
    if len(sys.argv) == 3 and sys.argv[1] in ("rpcif", "spoolss"):
        seeds = rpcif_seeds() if sys.argv[1] == "rpcif" else spoolss_seeds()
        for name, data in seeds.items():
            open(os.path.join(sys.argv[2], name), "wb").write(data)
    elif len(sys.argv) == 3 and sys.argv[1] == "made":
        for name, data in made().items():
            open(os.path.join(sys.argv[2], "made_" + name), "wb").write(data)
    elif len(sys.argv) == 4 and sys.argv[1] == "pcap":
        for n, data in enumerate(from_capture(sys.argv[2])):
            open("%s_%d" % (sys.argv[3], n), "wb").write(data)
    else:
        raise SystemExit(__doc__ or "usage: seeds.py made DIR | seeds.py pcap CAPTURE PREFIX")


if __name__ == "__main__":
    main()
