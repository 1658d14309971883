# A hostile endpoint mapper on 135: a scripted peer that accepts the bind and answers each
# ept_map with crafted bytes, one case per connection, while our resolution (epmcli, built with
# the sanitizers) asks it: a tower whose length word passes the buffer, floors whose lengths pass
# the tower, floor counts of 2 and 200, 65 towers for the one asked for, a count of 65 over one
# tower, a reply cut inside its tower. Each is refused with the status the run time gives (1753
# for a reply the stubs cannot read, 1766 for a tower that does not hold its floors), never read
# past; a sound reply in between still resolves.
import os
import socket
import struct
import subprocess
import threading
import uuid

import bed

ck = bed.Checks()
TESTIF = uuid.UUID("6f7a6b01-7270-4374-8001-000000000001")
NDR = uuid.UUID("8a885d04-1ceb-11c9-9fe8-08002b104860")


def floor(lhs, rhs):
    return struct.pack("<H", len(lhs)) + lhs + struct.pack("<H", len(rhs)) + rhs


def tcp_tower(port, floors=5):
    t = struct.pack("<H", floors)
    t += floor(b"\x0d" + TESTIF.bytes_le + struct.pack("<H", 1), struct.pack("<H", 0))
    t += floor(b"\x0d" + NDR.bytes_le + struct.pack("<H", 2), struct.pack("<H", 0))
    t += floor(b"\x0b", struct.pack("<H", 0))
    t += floor(b"\x07", struct.pack(">H", port))
    t += floor(b"\x09", bytes([127, 0, 0, 1]))
    return t


def map_reply(towers, status=0, count=None, length_word=None, live=False):
    """ept_map's reply: handle, count, the tower pointers' array and the towers, status."""
    r = struct.pack("<I", 0) + (bytes(range(1, 17)) if live else bytes(16))
    n = len(towers)
    r += struct.pack("<IIII", n if count is None else count, max(n, 1), 0, n)
    r += b"".join(struct.pack("<I", 0x20000 + 4 * i) for i in range(n))
    for t in towers:
        ln = len(t) if length_word is None else length_word
        r += struct.pack("<II", ln, ln) + t
        r += bytes(-len(r) % 4)
    return r + struct.pack("<I", status)


GOOD = tcp_tower(4242)
CASES = [
    ("sound reply", map_reply([GOOD]), "resolve 0 ncacn_ip_tcp:127.0.0.1[4242]"),
    ("length word past the buffer", map_reply([GOOD], length_word=4000), "resolve 1753"),
    ("floors past the tower", map_reply([GOOD[:-6]]), "resolve 1766"),
    ("floor count 2", map_reply([tcp_tower(4242, 2)]), "resolve 1766"),
    ("floor count 200", map_reply([tcp_tower(4242, 200)]), "resolve 1766"),
    ("65 towers", map_reply([GOOD] * 65), "resolve 1753"),
    ("count 65 over one tower", map_reply([GOOD], count=65), "resolve 1766"),
    ("reply cut inside its tower", map_reply([GOOD])[:60], "resolve 1753"),
    ("sound reply again", map_reply([GOOD]), "resolve 0 ncacn_ip_tcp:127.0.0.1[4242]"),
]


def pdu(ptype, call_id, body):
    return struct.pack("<BBBB4sHHI", 5, 0, ptype, 3, b"\x10\0\0\0", 16 + len(body), 0,
                       call_id) + body


def read_pdu(s):
    head = b""
    while len(head) < 16:
        c = s.recv(16 - len(head))
        if not c:
            return None, None
        head += c
    length, call_id = struct.unpack_from("<H", head, 8)[0], struct.unpack_from("<I", head, 12)[0]
    body = b""
    while len(body) < length - 16:
        c = s.recv(length - 16 - len(body))
        if not c:
            return None, None
        body += c
    return head[2], call_id


served = []


def serve(listener):
    for _, stub, _ in CASES:
        conn, _ = listener.accept()
        with conn:
            ptype, call_id = read_pdu(conn)
            if ptype != 11:
                served.append("no bind: %r" % ptype)
                continue
            sec = b"135\0"
            body = struct.pack("<HHI", 4280, 4280, 0x5151) + struct.pack("<H", len(sec)) + sec
            body += bytes(-(len(body)) % 4)
            body += struct.pack("<B3xHH", 1, 0, 0) + NDR.bytes_le + struct.pack("<I", 2)
            conn.sendall(pdu(12, call_id, body))
            ptype, call_id = read_pdu(conn)
            if ptype != 0:
                served.append("no request: %r" % ptype)
                continue
            conn.sendall(pdu(2, call_id, struct.pack("<IHBB", len(stub), 0, 0, 0) + stub))
            served.append("ok")
            conn.settimeout(30)
            try:
                while conn.recv(4096):
                    pass
            except OSError:
                pass


listener = socket.socket()
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(("127.0.0.1", 135))
listener.listen(4)
peer = threading.Thread(target=serve, args=(listener,), daemon=True)
peer.start()

epmcli = os.path.join(os.path.dirname(bed.rpctestsrv_program()), "epmcli")
script = "".join("bind ncacn_ip_tcp:127.0.0.1\nresolve\nfree\n" for _ in CASES)
r = subprocess.run([epmcli], input=script, capture_output=True, text=True, timeout=120)
answers = [l for l in r.stdout.splitlines() if l.startswith("resolve")]
print(r.stdout, r.stderr, flush=True)
ck.check(r.returncode == 0, "epmcli exit %d: %s" % (r.returncode, r.stderr[-2000:]))
ck.check("ERROR: AddressSanitizer" not in r.stderr and "runtime error" not in r.stderr,
         "sanitizer reports: %s" % r.stderr[-2000:])
for (what, _, want), got in zip(CASES, answers + [""] * len(CASES)):
    # A failure leaves the binding as it was: only the status is compared.
    same = got == want or (len(want.split()) == 2 and got.split()[:2] == want.split())
    ck.check(same, "%s: %s, not %s" % (what, got, want))
peer.join(30)
ck.check(served == ["ok"] * len(CASES), "the peer served every case: %s" % served)
ck.done()
