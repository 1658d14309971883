"""A scripted messenger for the messenger client's end-to-end tests.

msgpeer.py ADDR CONTROL LOG: listens on ADDR:139 for NetBIOS sessions and on ADDR:138 for
datagrams. Each session takes the scenario named in the file CONTROL when it is accepted and
answers the messenger SMBs (0xD0, 0xD5, 0xD7, 0xD6) by its row of SCENARIOS. One JSON line per
session request, SMB and datagram goes to LOG.
"""
import json
import os
import socket
import struct
import sys
import threading

GROUP_ID = 0x2A2B

# scenario: (error code per command, reply form). Forms: "smb" a well-formed reply, "short" 20
# bytes, "notsmb" 40 bytes without 0xFF "SMB", "silent" no reply until the client goes away.
SCENARIOS = {
    "ok": ({}, "smb"),
    "code85": ({0xD0: 85, 0xD5: 85, 0xD7: 85, 0xD6: 85}, "smb"),
    "code5": ({0xD0: 5}, "smb"),
    "code5text": ({0xD7: 5}, "smb"),
    "short": ({}, "short"),
    "notsmb": ({}, "notsmb"),
    "silent": ({}, "silent"),
}

lock = threading.Lock()


def log(path, **kw):
    with lock, open(path, "a") as f:
        f.write(json.dumps(kw) + "\n")


def nb_decode(enc):
    """(name, suffix) of a first-level encoded name at enc[0], or (None, None)."""
    if len(enc) < 34 or enc[0] != 32:
        return None, None
    raw = bytes(((enc[1 + 2 * i] - 0x41) << 4) | (enc[2 + 2 * i] - 0x41) for i in range(16))
    return raw[:15].decode("latin-1").rstrip(), raw[15]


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
    return None if body is None else (h[0], body)


def send_msg(s, body, kind=0):
    s.sendall(bytes([kind, (len(body) >> 16) & 1, (len(body) >> 8) & 0xFF, len(body) & 0xFF]) +
              body)


def answer(req, code, form):
    if form == "short":
        return b"\xffSMB" + b"\0" * 16
    if form == "notsmb":
        return b"\xfeSMB" + b"\0" * 36
    hdr = bytearray(req[:32].ljust(32, b"\0"))
    hdr[5] = 1 if code else 0
    hdr[7:9] = struct.pack("<H", code)
    hdr[9] = 0x80
    if req[4] == 0xD5:
        return bytes(hdr) + b"\x01" + struct.pack("<HH", GROUP_ID, 0)
    return bytes(hdr) + b"\x00" + struct.pack("<H", 0)


def serve(conn, control, logpath):
    with open(control) as f:
        scenario = f.read().strip()
    codes, form = SCENARIOS[scenario]
    with conn:
        m = recv_msg(conn)
        if m is None or m[0] != 0x81:
            return
        called, suffix = nb_decode(m[1][:34])
        calling, _ = nb_decode(m[1][34:68])
        log(logpath, what="session", scenario=scenario, called=called, suffix=suffix,
            calling=calling)
        send_msg(conn, b"", 0x82)
        while True:
            m = recv_msg(conn)
            if m is None:
                log(logpath, what="closed")
                return
            body = m[1]
            cmd = body[4] if len(body) > 4 else -1
            log(logpath, what="smb", cmd=cmd, hex=body.hex())
            if form == "silent":
                continue
            send_msg(conn, answer(body, codes.get(cmd, 0), form))


def datagrams(addr, logpath):
    d = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    d.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    d.bind((addr, 138))
    while True:
        p, peer = d.recvfrom(4096)
        log(logpath, what="datagram", hex=p.hex())


def main():
    addr, control, logpath = sys.argv[1], sys.argv[2], sys.argv[3]
    threading.Thread(target=datagrams, args=(addr, logpath), daemon=True).start()
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind((addr, 139))
    s.listen(8)
    while True:
        conn, _ = s.accept()
        threading.Thread(target=serve, args=(conn, control, logpath), daemon=True).start()


if __name__ == "__main__":
    main()
