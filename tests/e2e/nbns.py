# A NetBIOS name-service client for the end-to-end scripts, packed with struct: registration
# (unique, group, multihomed), refresh, release and query of a name at a name server, the
# answers decoded, and a holder that answers name queries for its names as a client host does.
# As a command: nbns.py query|register|group|multihomed|refresh|release NAME SUFFIX SERVER
# [ADDRESS...] [--from ADDRESS] prints one line per answer: "<opcode> rcode <n> ttl <t> <addr>...".
import random
import socket
import struct
import sys
import threading

OP_QUERY, OP_REGISTER, OP_RELEASE, OP_WACK, OP_REFRESH, OP_MULTIHOMED = 0, 5, 6, 7, 8, 15
NODE_B, NODE_P, NODE_M, NODE_H = 0, 1, 2, 3


def encode_name(name, suffix, scope=()):
    """The first-level encoding: 15 characters padded with blanks, the suffix, scope labels."""
    raw = name.upper().encode()[:15].ljust(15, b" ") + bytes([suffix])
    out = bytes([32]) + bytes(b for c in raw for b in (0x41 + (c >> 4), 0x41 + (c & 15)))
    for label in scope:
        out += bytes([len(label)]) + label.encode()
    return out + b"\0"


def decode_name(data, at):
    """(name bytes of 16, scope labels, position after the name); raises on a malformed name."""
    n = data[at]
    if n != 32 or at + 33 > len(data):
        raise ValueError("bad name at %d" % at)
    letters = data[at + 1:at + 33]
    raw = bytes(((letters[i] - 0x41) << 4 | (letters[i + 1] - 0x41)) & 0xFF for i in range(0, 32, 2))
    at += 33
    scope = []
    while data[at]:
        scope.append(data[at + 1:at + 1 + data[at]].decode())
        at += 1 + data[at]
    return raw, scope, at + 1


def request(opcode, name, suffix, addresses=(), group=False, node=NODE_H, ttl=300000, xid=None,
            scope=()):
    """A request packet; registrations and releases carry one additional record."""
    xid = random.randrange(1, 0x10000) if xid is None else xid
    flags = opcode << 11 | 0x0100  # RD
    ar = 0 if opcode == OP_QUERY else 1
    pkt = struct.pack(">HHHHHH", xid, flags, 1, 0, 0, ar) + encode_name(name, suffix, scope)
    pkt += struct.pack(">HH", 0x20, 1)
    if ar:
        nb_flags = (0x8000 if group else 0) | node << 13
        if opcode == OP_MULTIHOMED:
            rdata = struct.pack(">H", nb_flags) + b"".join(socket.inet_aton(a) for a in addresses)
        else:
            rdata = struct.pack(">H", nb_flags) + socket.inet_aton(addresses[0])
        pkt += struct.pack(">HHHIH", 0xC00C, 0x20, 1, ttl, len(rdata)) + rdata
    return xid, pkt


class Answer:
    """A decoded response: xid, opcode, rcode, name, ttl, the RDATA entries (flags, address)."""

    def __init__(self, data):
        self.raw = data
        self.xid, flags, qd, an, ns, ar = struct.unpack_from(">HHHHHH", data)
        self.response = bool(flags & 0x8000)
        self.opcode = (flags >> 11) & 0xF
        self.rcode = flags & 0xF
        self.name, self.scope, at = decode_name(data, 12)
        self.ttl, self.entries = None, []
        if an:
            rtype, rclass, self.ttl, rdlength = struct.unpack_from(">HHIH", data, at)
            at += 10
            rdata = data[at:at + rdlength]
            if self.opcode == OP_WACK:
                self.entries = [(struct.unpack(">H", rdata[:2])[0], None)]
            else:
                for i in range(0, len(rdata) - 5, 6):
                    self.entries.append((struct.unpack(">H", rdata[i:i + 2])[0],
                                         socket.inet_ntoa(rdata[i + 2:i + 6])))

    def addresses(self):
        return [a for _, a in self.entries if a]

    def line(self):
        names = {OP_QUERY: "query", OP_REGISTER: "register", OP_RELEASE: "release",
                 OP_WACK: "wack"}
        return ("%s rcode %d ttl %s %s" % (names.get(self.opcode, str(self.opcode)), self.rcode,
                                          self.ttl, " ".join(self.addresses()))).rstrip()


def exchange(server, pkt, xid, source="0.0.0.0", timeout=3.0, until_final=True):
    """Sends pkt to server:137 from source and returns the answers to xid, WACKs first, until a
    final answer (or the time-out, each WACK extending it by its TTL)."""
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        s.bind((source, 0))
        s.sendto(pkt, (server, 137))
        answers, wait = [], timeout
        while True:
            s.settimeout(wait)
            try:
                data, _ = s.recvfrom(1024)
            except socket.timeout:
                return answers
            a = Answer(data)
            if a.xid != xid or not a.response:
                continue
            answers.append(a)
            if a.opcode != OP_WACK or not until_final:
                return answers
            wait = timeout + (a.ttl or 0)
    finally:
        s.close()


def query(server, name, suffix, source="0.0.0.0", timeout=3.0):
    xid, pkt = request(OP_QUERY, name, suffix)
    got = exchange(server, pkt, xid, source, timeout)
    return got[-1] if got else None


def register(server, name, suffix, addresses, group=False, opcode=OP_REGISTER, source=None,
             timeout=3.0, node=NODE_H):
    """Every answer of a registration (a WACK, then the final one)."""
    xid, pkt = request(opcode, name, suffix, addresses, group=group, node=node)
    return exchange(server, pkt, xid, source or addresses[0], timeout)


def release(server, name, suffix, address, group=False, source=None, timeout=3.0):
    xid, pkt = request(OP_RELEASE, name, suffix, [address], group=group)
    got = exchange(server, pkt, xid, source or address, timeout)
    return got[-1] if got else None


class Holder:
    """Answers name queries on address:137 for its names (name, suffix) with its addresses, as a
    host that still holds them; answered counts the queries it answered."""

    def __init__(self, address, names, addresses=None):
        self.names = set((n.upper(), s) for n, s in names)
        self.addresses = addresses or [address]
        self.answered = 0
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind((address, 137))
        self.sock.settimeout(0.1)
        self.stop = False
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        while not self.stop:
            try:
                data, peer = self.sock.recvfrom(1024)
            except socket.timeout:
                continue
            except OSError:
                return
            xid, flags = struct.unpack_from(">HH", data)
            if flags & 0x8000 or (flags >> 11) & 0xF != OP_QUERY:
                continue
            raw, scope, at = decode_name(data, 12)
            if (raw[:15].rstrip(b" ").decode(errors="replace"), raw[15]) not in self.names:
                continue
            rdata = b"".join(struct.pack(">H", NODE_H << 13) + socket.inet_aton(a)
                             for a in self.addresses)
            pkt = struct.pack(">HHHHHH", xid, 0x8500, 0, 1, 0, 0) + data[12:at]
            pkt += struct.pack(">HHIH", 0x20, 1, 300000, len(rdata)) + rdata
            # Counted before it is sent: the server may answer the registrant, and the script
            # read the count, before this thread runs again.
            self.answered += 1
            self.sock.sendto(pkt, peer)

    def close(self):
        self.stop = True
        self.thread.join()
        self.sock.close()


def main(argv):
    source = None
    if "--from" in argv:
        i = argv.index("--from")
        source = argv[i + 1]
        del argv[i:i + 2]
    if len(argv) < 4:
        sys.stderr.write(__doc__ or "usage: nbns.py OP NAME SUFFIX SERVER [ADDRESS...]\n")
        return 2
    op, name, suffix, server, addrs = argv[0], argv[1], int(argv[2], 16), argv[3], argv[4:]
    if op == "query":
        a = query(server, name, suffix, source or "0.0.0.0")
        answers = [a] if a else []
    elif op == "release":
        a = release(server, name, suffix, addrs[0], source=source)
        answers = [a] if a else []
    else:
        opcode = {"register": OP_REGISTER, "group": OP_REGISTER, "refresh": OP_REFRESH,
                  "multihomed": OP_MULTIHOMED}[op]
        answers = register(server, name, suffix, addrs, group=op == "group", opcode=opcode,
                           source=source)
    for a in answers:
        print(a.line())
    return 0 if answers else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
