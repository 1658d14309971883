"""A logon client of the NETLOGON mailslot for the end-to-end scripts, packed with struct.

As a library: the frames a client sends (SAM logon request 18, LAN Manager logon request 0,
primary query 7) and readers of the answers (19-21, 6/15/16, 12). As a command, run on the idle
peer host (ozkbed run --peer-idle): `nlclient.py NAME ADDRESS SERVER` reads a JSON list of steps
on standard input, holds UDP 137 (answering name queries for NAME with ADDRESS) and UDP 138, and
prints a JSON list of the mailslot datagrams it received, in order. With --send-only it holds
neither port (a host whose own server has them) and only sends. Steps:
  {"send": HEX, "to": NAME, "suffix": N}  one direct datagram to NAME<N> at SERVER:138 carrying
                                          an SMB mailslot write of HEX to \\MAILSLOT\\NET\\NETLOGON
                                          ("group": true: a direct group datagram, type 0x11)
  {"expect": MAILSLOT, "timeout": S}      waits until a datagram for MAILSLOT has arrived
  {"answer_query": MAILSLOT, "as": NAME, "domain": DOMAIN, "timeout": S}
                                          waits for a primary query whose reply mailslot is
                                          MAILSLOT and answers it with the NT primary response
                                          of NAME, to the asker's name <00> at SERVER:138
--also NAME answers name queries for that name too (any suffix).
"""
import json
import os
import socket
import struct
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import nbns  # noqa: E402

NETLOGON = "\\MAILSLOT\\NET\\NETLOGON"
TOKENS = struct.pack("<IHH", 1, 0xFFFF, 0xFFFF)


def uni(s):
    return s.encode("utf-16-le") + b"\0\0"


def asc(s):
    return s.encode("latin-1") + b"\0"


def sam_logon(computer, user, mailslot, allowable=0x10, sid=b"", sid_field=None):
    f = struct.pack("<HH", 18, 1) + uni(computer) + uni(user) + asc(mailslot)
    f += struct.pack("<II", allowable, len(sid) if sid_field is None else sid_field)
    if sid:
        f += b"\0" * (-len(f) % 4) + sid
    return f + TOKENS


def lm_logon(computer, user, mailslot, version=1, count=3):
    f = struct.pack("<H", 0) + asc(computer) + asc(user) + asc(mailslot) + bytes([count, 0])
    return f + (b"\xff\xff" if version == 1 else b"")


def change_announce(primary, domain, serials, creations, sid, random=5):
    """Opcode 10: serials and creation times (seconds since 1970) of the three databases."""
    nt = [(c + 11644473600) * 10000000 for c in creations]
    f = struct.pack("<HIIII", 10, serials[0] & 0xFFFFFFFF, 0, 60, random) + asc(primary)
    f += asc(domain)
    f += b"\0" * (len(f) % 2) + uni(primary) + uni(domain) + struct.pack("<I", 3)
    for i in range(3):
        f += struct.pack("<IQQ", i, serials[i], nt[i])
    f += struct.pack("<I", len(sid))
    f += b"\0" * (-len(f) % 4) + sid
    return f + TOKENS


def primary_start(primary, domain):
    f = struct.pack("<H", 8) + asc(primary)
    return f + b"\0" * (len(f) % 2) + uni(primary) + uni(domain) + TOKENS


def primary_query(computer, mailslot, nt=True):
    f = struct.pack("<H", 7) + asc(computer) + asc(mailslot)
    if nt:
        f += b"\0" * (len(f) % 2) + uni(computer) + TOKENS
    return f


def read_uni(b, at):
    end = at
    while end + 1 < len(b) and b[end:end + 2] != b"\0\0":
        end += 2
    return b[at:end].decode("utf-16-le"), end + 2


def sam_response(b):
    """(opcode, server, user, domain) of a SAM logon response."""
    op = struct.unpack_from("<H", b)[0]
    server, at = read_uni(b, 2)
    user, at = read_uni(b, at)
    domain, at = read_uni(b, at)
    return op, server, user, domain, b[at:] == TOKENS


def nb_header(kind, src_name, src_addr, dst_name, dst_suffix, body):
    names = nbns.encode_name(src_name, 0) + nbns.encode_name(dst_name, dst_suffix)
    return struct.pack(">BBHIHHH", kind, 0x02, os.getpid() & 0xFFFF,
                       struct.unpack(">I", socket.inet_aton(src_addr))[0], 138,
                       len(names) + len(body), 0) + names + body


def mailslot_smb(mailslot, data, priority=0, cls=2):
    name = asc(mailslot)
    data_off = 32 + 1 + 17 * 2 + 2 + len(name)
    words = struct.pack("<HHHHBBHIHHHHHBBHHH", 0, len(data), 0, 0, 0, 0, 0, 0, 0, 0, 0,
                        len(data), data_off, 3, 0, 1, priority, cls)
    hdr = b"\xffSMB" + bytes([0x25]) + b"\0" * 27
    return hdr + bytes([17]) + words + struct.pack("<H", len(name) + len(data)) + name + data


def parse_datagram(pkt):
    """(mailslot, data) of a direct datagram carrying an SMB mailslot write, or None."""
    if len(pkt) < 14 or pkt[0] not in (0x10, 0x11, 0x12):
        return None
    try:
        _, _, at = nbns.decode_name(pkt, 14)
        _, _, at = nbns.decode_name(pkt, at)
    except (ValueError, IndexError):
        return None
    smb = pkt[at:]
    if len(smb) < 69 or smb[:4] != b"\xffSMB" or smb[4] != 0x25:
        return None
    count, off = struct.unpack_from("<HH", smb, 55)
    end = smb.index(b"\0", 69)
    return smb[69:end].decode("latin-1"), smb[off:off + count]


class Responder(threading.Thread):
    """Answers name queries for the client's name (any suffix) with its address."""

    def __init__(self, names, address):
        super().__init__(daemon=True)
        self.names, self.address = set(n.upper() for n in names), address
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
        self.sock.bind(("0.0.0.0", 137))

    def run(self):
        while True:
            data, peer = self.sock.recvfrom(1024)
            if len(data) < 12:
                continue
            xid, flags = struct.unpack_from(">HH", data)
            if flags & 0x8000 or (flags >> 11) & 0xF != nbns.OP_QUERY:
                continue
            try:
                raw, _, at = nbns.decode_name(data, 12)
            except (ValueError, IndexError):
                continue
            if raw[:15].rstrip(b" ").decode(errors="replace").upper() not in self.names:
                continue
            rdata = struct.pack(">H", nbns.NODE_H << 13) + socket.inet_aton(self.address)
            pkt = struct.pack(">HHHHHH", xid, 0x8500, 0, 1, 0, 0) + data[12:at]
            pkt += struct.pack(">HHIH", 0x20, 1, 300000, len(rdata)) + rdata
            self.sock.sendto(pkt, peer)


def primary_response(primary, domain):
    f = struct.pack("<H", 12) + asc(primary)
    return f + b"\0" * (len(f) % 2) + uni(primary) + uni(domain) + TOKENS


def main(argv):
    send_only = "--send-only" in argv
    argv = [a for a in argv if a != "--send-only"]
    also = []
    while "--also" in argv:
        i = argv.index("--also")
        also.append(argv[i + 1])
        del argv[i:i + 2]
    name, address, server = argv[1], argv[2], argv[3]
    steps = json.load(sys.stdin)
    dg = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    if not send_only:
        Responder([name] + also, address).start()
        dg.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
        dg.bind(("0.0.0.0", 138))
    got = []
    for st in steps:
        if "send" in st:
            body = mailslot_smb(NETLOGON, bytes.fromhex(st["send"]))
            kind = 0x11 if st.get("group") else 0x10
            dg.sendto(nb_header(kind, name, address, st["to"], st["suffix"], body), (server, 138))
            continue
        if send_only:
            continue
        if "answer_query" in st:
            until = time.monotonic() + st.get("timeout", 20)
            while time.monotonic() < until:
                dg.settimeout(max(0.01, until - time.monotonic()))
                try:
                    pkt, _ = dg.recvfrom(4096)
                except socket.timeout:
                    break
                d = parse_datagram(pkt)
                if not d or len(d[1]) < 4 or struct.unpack_from("<H", d[1])[0] != 7:
                    continue
                fields = d[1][2:].split(b"\0")
                asker, reply = fields[0].decode("latin-1"), fields[1].decode("latin-1")
                got.append((d[0], d[1].hex()))
                if reply.upper() != st["answer_query"].upper():
                    continue
                body = mailslot_smb(reply, primary_response(st["as"], st["domain"]))
                dg.sendto(nb_header(0x10, name, address, asker, 0, body), (server, 138))
                break
            continue
        until = time.monotonic() + st.get("timeout", 20)
        while not any(m == st["expect"] for m, _ in got) and time.monotonic() < until:
            dg.settimeout(max(0.01, until - time.monotonic()))
            try:
                pkt, _ = dg.recvfrom(4096)
            except socket.timeout:
                break
            d = parse_datagram(pkt)
            if d:
                got.append((d[0], d[1].hex()))
    json.dump(got, sys.stdout)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
