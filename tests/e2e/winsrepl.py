# A WINS replication partner for the end-to-end scripts, written from the replication format:
# it accepts associations on TCP 42 (start request and response in the long or the short form),
# answers owner-version map requests and send-entries requests from a table of owners and
# records, and logs every request it gets on standard output ("map", "send OWNER MIN MAX", and
# "closed" when an association ends).
# Hostile variants replace a records response by bytes of the script's choosing.
#
#   python3 winsrepl.py CONFIG.json     (listens until its standard input closes)
#
# CONFIG: {"address": "10.77.0.2", "short": false,
#          "owners": {"10.0.0.5": [record, ...]}, "hostile": {"10.0.0.5": "hex"}}
# record: {"name": "NAME", "suffix": 32, "type": 0-3, "state": 0-2, "version": N,
#          "address": "a.b.c.d"} or, for types 2 and 3, "members": [["owner", "member"], ...]
import json
import socket
import struct
import sys
import threading

LONG_VERSION, SHORT_VERSION = 0x00020001, 0x00010001


def stored_name(name, suffix):
    raw = name.encode()[:15].ljust(15, b" ") + bytes([suffix])
    if suffix == 0x1B:
        raw = bytes([0x1B]) + raw[1:15] + raw[0:1]
    return raw + b"\0"


def ip(text):
    return socket.inet_aton(text)


def map_message(opcode, entries, short, initiator="0.0.0.0"):
    m = struct.pack(">II", opcode, len(entries))
    for owner, highest in entries:
        m += ip(owner) + struct.pack(">II", highest >> 32, highest & 0xFFFFFFFF)
        if not short:
            m += struct.pack(">III", 0, 1, 1)
    return m + ip(initiator)


def record_bytes(r, short):
    name = stored_name(r["name"], r.get("suffix", 0x20))
    rtype, state = r.get("type", 0), r.get("state", 0)
    flags = rtype | state << 2 | 1 << 5
    group = 1 if rtype in (1, 2) else 0
    b = struct.pack(">I", len(name)) + name + b"\0" * (4 - len(name) % 4)
    if short:
        b += bytes([flags & 0xFF, group, 0, 0])
    else:
        b += struct.pack(">I", flags) + bytes([group, 0, 0, 0])
    v = r["version"]
    b += struct.pack(">II", v >> 32, v & 0xFFFFFFFF)
    if rtype in (0, 1):
        b += ip(r.get("address", "255.255.255.255"))
    else:
        members = r["members"]
        b += bytes([len(members), 0, 0, 0])
        for owner, member in members:
            b += ip(owner) + ip(member)
    return b + b"\xff\xff\xff\xff"


def records_message(records, short):
    return struct.pack(">II", 3, len(records)) + b"".join(record_bytes(r, short)
                                                          for r in records)


def recv_exact(s, n):
    b = b""
    while len(b) < n:
        c = s.recv(n - len(b))
        if not c:
            return None
        b += c
    return b


def frame(s):
    head = recv_exact(s, 4)
    return recv_exact(s, struct.unpack(">I", head)[0]) if head else None


def send_frame(s, body):
    s.sendall(struct.pack(">I", len(body)) + body)


def serve(conn, cfg, log):
    short = cfg.get("short", False)
    peer_ctx, my_ctx = 0, 0x5151
    while True:
        body = frame(conn)
        if body is None or len(body) < 12:
            return
        kind = struct.unpack(">I", body[8:12])[0]
        if kind == 0:  # start request: answer in the partner's form or ours
            peer_ctx = struct.unpack(">I", body[12:16])[0]
            version = SHORT_VERSION if short else LONG_VERSION
            send_frame(conn, struct.pack(">IIIII", 0x7800, peer_ctx, 1, my_ctx, version) +
                       b"\0" * (21 if not short else 0) + (b"" if not short else b"\0" * 2))
            continue
        if kind == 2:  # stop
            return
        msg = body[12:]
        opcode = struct.unpack(">I", msg[:4])[0]
        if opcode == 0:
            log("map")
            owners = [(o, max(r["version"] for r in recs))
                      for o, recs in cfg["owners"].items() if recs]
            out = map_message(1, owners, short)
        elif opcode == 2:
            owner = socket.inet_ntoa(msg[4:8])
            hi = struct.unpack(">Q", msg[8:16])[0]
            lo = struct.unpack(">Q", msg[16:24])[0]
            log("send %s %d %d" % (owner, lo, hi))
            if owner in cfg.get("hostile", {}):
                out = bytes.fromhex(cfg["hostile"][owner])
            else:
                recs = [r for r in cfg["owners"].get(owner, [])
                        if r["version"] >= lo and (hi == 0 or r["version"] <= hi)][:5000]
                out = records_message(recs, short)
        else:
            log("opcode %d" % opcode)
            continue
        send_frame(conn, struct.pack(">III", 0x7800, peer_ctx, 3) + out)


def main():
    cfg = json.load(open(sys.argv[1]))
    lock = threading.Lock()

    def log(line):
        with lock:
            print(line, flush=True)

    ls = socket.socket()
    ls.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    ls.bind((cfg.get("address", "0.0.0.0"), 42))
    ls.listen(8)

    def accept():
        while True:
            try:
                conn, _ = ls.accept()
            except OSError:
                return
            def run(conn=conn):
                serve(conn, cfg, log)
                conn.close()
                log("closed")

            threading.Thread(target=run, daemon=True).start()

    threading.Thread(target=accept, daemon=True).start()
    print("ready", flush=True)
    sys.stdin.read()


if __name__ == "__main__":
    main()
