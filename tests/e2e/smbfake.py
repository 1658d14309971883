"""A scripted SMB1 server over NetBIOS sessions for the redirector's end-to-end tests.

smbfake.py ADDR SCENARIO LOG: listens on ADDR:139, answers every session by the scenario
(canned answers, a chosen challenge, signing with impacket's MD5 functions, hostile replies) and
logs one JSON line per request it received (session number, command, word count, bytes in hex).
"""
import json
import socket
import struct
import sys

from impacket import ntlm

CHALLENGE = bytes.fromhex("0123456789abcdef")
PASSWORD = None  # set by "logon" scenarios from the log's first line


def recv_exact(s, n):
    b = b""
    while len(b) < n:
        c = s.recv(n - len(b))
        if not c:
            return None
        b += c
    return b


def recv_msg(s):
    h = recv_exact(s, 4)
    if h is None:
        return None
    n = ((h[1] & 1) << 16) | (h[2] << 8) | h[3]
    body = recv_exact(s, n) if n else b""
    return (h[0], body)


def send_msg(s, body):
    s.sendall(bytes([0, (len(body) >> 16) & 1, (len(body) >> 8) & 0xFF, len(body) & 0xFF]) + body)


def reply(req, words=b"", data=b"", eclass=0, ecode=0, tid=None, uid=100):
    hdr = bytearray(req[:32])
    hdr[5] = eclass
    hdr[6] = 0
    hdr[7:9] = struct.pack("<H", ecode)
    hdr[9] = 0x88
    hdr[10:12] = b"\0\0"
    hdr[14:22] = b"\0" * 8
    hdr[24:26] = struct.pack("<H", 7 if tid is None else tid)
    hdr[28:30] = struct.pack("<H", uid)
    return bytes(hdr) + bytes([len(words) // 2]) + words + struct.pack("<H", len(data)) + data


def dialect_of(req):
    wc = req[32]
    o = 35 + 2 * wc
    return req[o + 1:req.index(b"\0", o + 1)].decode()


def nego_nt(req, mode=3, key=CHALLENGE):
    w = struct.pack("<HBHHIIIIQhB", 0, mode, 1, 1, 16644, 65536, 0, 0xE3FD, 0, 0, len(key))
    return reply(req, w, key)


def nego_core(req):
    return reply(req, struct.pack("<H", 0))


def trans_piece(req, tp, td, p, pd, d, dd):
    po = 32 + 1 + 20 + 2
    do = po + len(p)
    w = struct.pack("<HHHHHHHHHBB", tp, td, 0, len(p), po, pd, len(d), do, dd, 0, 0)
    return reply(req, w, p + d)


class Session:
    def __init__(self, scenario, number, log):
        self.scenario, self.number, self.log = scenario, number, log
        self.signkey = None
        self.seq = 0

    def answer(self, req):
        sc, cmd = self.scenario, req[4]
        if cmd == 0x72:
            d = dialect_of(req)
            if sc == "core":
                return [nego_core(req)] if d == "PC NETWORK PROGRAM 1.0" else [reply(req, b"\xff\xff")]
            if sc == "longkey":
                return [nego_nt(req, 3, b"123456789")]
            if sc == "badsig":
                return [nego_nt(req, 7)]
            return [nego_nt(req)]
        if cmd == 0x73:
            return [reply(req, struct.pack("<BBHH", 0xFF, 0, 0, 0), b"Unix\0fake\0")]
        if cmd == 0x70:
            return [reply(req, struct.pack("<HH", 4096, 9))]
        if cmd == 0x75:
            if sc == "short":
                return [req[:30] + b"\0" * 4]
            if sc == "badsig":
                r = reply(req, struct.pack("<BBHH", 0xFF, 0, 0, 0), b"A:\0")
                return [r[:14] + b"\x5a" * 8 + r[22:]]
            return [reply(req, struct.pack("<BBHH", 0xFF, 0, 0, 0), b"IPC\0")]
        if cmd == 0x25:
            if sc == "trans3":
                return [trans_piece(req, 4, 9, b"", 0, b"ghi", 6),
                        trans_piece(req, 4, 9, b"\x01\x02", 2, b"abc", 0),
                        trans_piece(req, 4, 9, b"\0\0", 0, b"def", 3)]
            if sc == "transbad":
                return [trans_piece(req, 0, 9, b"", 0, b"x", 60000)]
            if sc == "rapshares":  # NetShareEnum level 1: two shares and their remarks
                recs = (b"DISK".ljust(13, b"\0") + b"\0" + struct.pack("<HI", 0, 40) +
                        b"IPC$".ljust(13, b"\0") + b"\0" + struct.pack("<HI", 3, 46))
                d = recs + b"files\0ipc\0\0"
                p = struct.pack("<HHHH", 0, 0, 2, 2)
                return [trans_piece(req, len(p), len(d), p, 0, d, 0)]
            if sc == "rap2142":  # every remote administration call unknown
                p = struct.pack("<HH", 2142, 0)
                return [trans_piece(req, len(p), 0, p, 0, b"", 0)]
        return [reply(req)]


def serve(addr, scenario, logpath):
    l = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    l.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    l.bind((addr, 139))
    l.listen(8)
    number = 0
    with open(logpath, "a") as log:
        while True:
            s, _ = l.accept()
            number += 1
            sess = Session(scenario, number, log)
            try:
                m = recv_msg(s)
                if not m or m[0] != 0x81:
                    s.close()
                    continue
                s.sendall(b"\x82\0\0\0")
                while True:
                    m = recv_msg(s)
                    if m is None:
                        break
                    req = m[1]
                    if len(req) < 33 or req[:4] != b"\xffSMB":
                        break
                    log.write(json.dumps({"session": number, "cmd": req[4], "wc": req[32],
                                          "flags2": struct.unpack_from("<H", req, 10)[0],
                                          "msg": req.hex()}) + "\n")
                    log.flush()
                    for r in sess.answer(req):
                        send_msg(s, r)
            except (ConnectionError, OSError):
                pass
            s.close()


if __name__ == "__main__":
    serve(sys.argv[1], sys.argv[2], sys.argv[3])
