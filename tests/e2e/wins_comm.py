# ozkbed-args: --capture
# The name server's transport alone (commbed) on the bed host, over nbprovd's WINS channel:
# nmblookup's unicast query is answered by commbed's stand-in name handling, node status
# (nmblookup -A, nbtscan) stays with nbprovd, a request repeated while it is held reaches the name
# handling once and again once answered, impacket's registration is answered through the channel;
# on TCP 42 a peer packed with struct starts an association, has data echoed, frames of 3,110,000
# bytes are read and one byte more closes the connection, and stops; a slow peer holds up nobody,
# the 301st connection is closed at once, and commbed holds no socket but its listener and the
# device. tshark decodes every answer and every association message both ways, and finds nothing
# malformed.
import os
import socket
import struct
import subprocess
import sys
import threading

import bed
import nbns

COMMBED = os.environ.get("BED_COMMBED", "")
if not COMMBED or not os.path.exists(COMMBED):
    print("commbed is not built")
    sys.exit(77)

ck = bed.Checks()
# The server's names are up first: nbprovd's node status lists them.
ck.check(bed.wait_for(lambda: nbns.query("127.0.0.1", "TESTSRV", 0x20, timeout=1.0), timeout=30),
         "TESTSRV<20> answered by nbprovd before commbed")

p = subprocess.Popen([COMMBED, "WINSTEST#20"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                     stderr=subprocess.STDOUT, text=True)
lines = []
lines_lock = threading.Lock()


def reader():
    for line in p.stdout:
        with lines_lock:
            lines.append(line.rstrip("\n"))


threading.Thread(target=reader, daemon=True).start()


def said(cond):
    with lines_lock:
        return [x for x in lines if cond(x)]


def command(text):
    p.stdin.write(text + "\n")
    p.stdin.flush()


if not bed.wait_for(lambda: said(lambda x: x.startswith("ready ")), timeout=30):
    print("commbed did not start:", lines)
    p.kill()
    sys.exit(1)
own = said(lambda x: x.startswith("ready "))[0].split()[1]

try:
    # A unicast query of a listed name: commbed answers through the channel.
    r = subprocess.run(["nmblookup", "-U", "127.0.0.1", "--recursion", "WINSTEST#20"],
                       capture_output=True, text=True, timeout=30)
    ck.check("%s WINSTEST<20>" % own in r.stdout, "nmblookup answered by commbed: " + r.stdout)
    ck.check(said(lambda x: x.startswith("answered op 0") and "WINSTEST<20>" in x),
             "commbed answered WINSTEST<20>")

    # Node status stays with nbprovd.
    r = subprocess.run(["nmblookup", "-A", "127.0.0.1"], capture_output=True, text=True,
                       timeout=30)
    ck.check("TESTSRV" in r.stdout, "nmblookup -A answered by nbprovd: " + r.stdout)
    r = subprocess.run(["nbtscan", "-v", "127.0.0.1"], capture_output=True, text=True, timeout=30)
    ck.check("TESTSRV" in r.stdout, "nbtscan answered by nbprovd: " + r.stdout)
    ck.check(not said(lambda x: "*<00>" in x), "no node status reached commbed")

    # The same request three times while it is held, then a marker: the name handling sees it
    # once; answered, the same request is served again.
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", 0))
    s.settimeout(10)
    _, repeat = nbns.request(nbns.OP_REGISTER, "REPEAT", 0x20, ["127.0.0.9"], xid=0x4242)
    for _ in range(3):
        s.sendto(repeat, ("127.0.0.1", 137))
    _, mark = nbns.request(nbns.OP_REGISTER, "MARK", 0x20, ["127.0.0.9"], xid=0x4343)
    s.sendto(mark, ("127.0.0.1", 137))
    ck.check(bed.wait_for(lambda: said(lambda x: "MARK<20>" in x), timeout=10),
             "the marker reached commbed")
    ck.check(len(said(lambda x: "txid 16962 name REPEAT<20>" in x)) == 1,
             "the held request reached the name handling once: %s" % lines)
    command("answer")
    got = set()
    for _ in range(2):
        try:
            data, src = s.recvfrom(2048)
            a = nbns.Answer(data)
            ck.check(src[1] == 137 and a.response and a.rcode == 0, "answer xid %#x rcode %d" % (a.xid, a.rcode))
            got.add(a.xid)
        except socket.timeout:
            break
    ck.check(got == {0x4242, 0x4343}, "both held requests answered: %s" % got)
    s.sendto(repeat, ("127.0.0.1", 137))
    ck.check(bed.wait_for(lambda: len(said(lambda x: "txid 16962 name REPEAT<20>" in x)) == 2,
                          timeout=10), "the answered request is served again")
    command("answer")
    s.close()

    # impacket's registration, answered once commbed has seen it; a new one is seen again.
    from impacket import nmb
    for round_ in range(2):
        out = {}

        def register():
            try:
                out["r"] = nmb.NetBIOS().name_registration_request("REGTEST", "127.0.0.1", 0x20,
                                                                    None)
            except Exception as e:  # noqa: BLE001 - reported below
                out["e"] = e

        t = threading.Thread(target=register)
        t.start()
        ck.check(bed.wait_for(lambda: len(said(lambda x: "name REGTEST<20>" in x)) > round_,
                              timeout=10), "impacket's registration %d reached commbed" % round_)
        command("answer")
        t.join(30)
        r = out.get("r")
        ck.check(r is not None and r["NAME_TRN_ID"] and (r["FLAGS"] & 0xF) == 0,
                 "impacket registration %d answered: %s" % (round_, out))
    ck.check(len(said(lambda x: "name REGTEST<20>" in x)) == 2,
             "each registration reached the name handling once: %s" % lines)

    # An association on TCP 42: start, data echoed, frames at the limit, stop.
    def frame(body, length=None):
        return struct.pack(">I", len(body) if length is None else length) + body

    def assoc(context, kind, words=(), size=None):
        b = struct.pack(">HBBII", 0, 0x78, 0, context, kind) + b"".join(
            struct.pack(">I", w) for w in words)
        return b.ljust(size or len(b), b"\0")

    def closed(c):
        """True once the server has closed c (an end of stream or, lingering off, a reset)."""
        try:
            return bed.recv_exact(c, 1) is None
        except ConnectionResetError:
            return True

    def read_frame(c):
        head = bed.recv_exact(c, 4)
        if len(head) < 4:
            return None
        (n,) = struct.unpack(">I", head)
        return bed.recv_exact(c, n)

    def start(c):
        c.sendall(frame(assoc(0, 0, (0x5150, 0x00010001, 0), 41)))
        r = read_frame(c)
        ck.check(r is not None and len(r) == 41 and struct.unpack_from(">I", r, 8)[0] == 1,
                 "start response of 41 bytes")
        ck.check(r is not None and struct.unpack_from(">I", r, 4)[0] == 0x5150,
                 "the start response carries our context")
        return struct.unpack_from(">I", r, 12)[0] if r else 0

    c = socket.create_connection(("127.0.0.1", 42), timeout=30)
    ctx = start(c)
    table_query = struct.pack(">I", 0)  # the owner-version map request
    c.sendall(frame(assoc(ctx, 3) + table_query))
    r = read_frame(c)
    ck.check(r is not None and r[12:] == table_query and struct.unpack_from(">I", r, 4)[0] ==
             0x5150, "data echoed on the association")
    c.sendall(frame(assoc(ctx, 2, (0,), 40)))
    ck.check(closed(c), "the stop closes the connection")
    c.close()

    c = socket.create_connection(("127.0.0.1", 42), timeout=30)
    ctx = start(c)
    c.sendall(frame(assoc(ctx, 3).ljust(3110000, b"\0")))
    r = read_frame(c)
    ck.check(r is not None and len(r) == 3110000, "a frame of 3,110,000 bytes is read and echoed")
    c.close()

    c = socket.create_connection(("127.0.0.1", 42), timeout=30)
    c.sendall(frame(b"", 3110001))
    ck.check(closed(c), "a frame of 3,110,001 bytes closes the connection")
    c.close()

    # A slow peer (a length, then nothing) holds up nobody: another peer's echoes go on.
    slow = socket.create_connection(("127.0.0.1", 42), timeout=30)
    slow.sendall(struct.pack(">I", 100))
    c = socket.create_connection(("127.0.0.1", 42), timeout=30)
    ctx = start(c)
    for i in range(3):
        c.sendall(frame(assoc(ctx, 3) + table_query))
        r = read_frame(c)
        ck.check(r is not None and r[12:] == table_query, "echo %d beside a slow peer" % i)
    c.close()
    slow.close()

    # 300 connections are taken, each starting its association (so the listen backlog of 5
    # never overflows); the 301st is accepted and closed at once.
    conns = []
    started = 0
    for i in range(300):
        conns.append(socket.create_connection(("127.0.0.1", 42), timeout=30))
        started += 1 if start(conns[-1]) else 0
    ck.check(started == 300, "300 associations started: %d" % started)
    # The server accepts and resets it at once: the reset can reach the connect itself.
    try:
        extra = socket.create_connection(("127.0.0.1", 42), timeout=30)
    except ConnectionResetError:
        extra = None
    ck.check(extra is None or closed(extra), "the 301st connection is closed")
    if extra is not None:
        extra.close()
    for x in conns:
        x.close()

    # The command channel is inside the process: commbed holds no UDP socket and no TCP port
    # but its listener.
    tag = "pid=%d," % p.pid
    udp = [x for x in subprocess.run(["ss", "-uanp"], capture_output=True,
                                     text=True).stdout.splitlines() if tag in x]
    ck.check(not udp, "commbed holds no UDP socket: %s" % udp)
    tcp = [x for x in subprocess.run(["ss", "-tlnp"], capture_output=True,
                                     text=True).stdout.splitlines() if tag in x]
    ck.check(len(tcp) == 1 and ":42 " in tcp[0], "commbed listens on port 42 only: %s" % tcp)

    # tshark: every answer of commbed and every association message both ways.
    ck.check(bed.wait_for(lambda: bed.tshark("-Y", "nbns.flags.response == 1 && "
                                             "(nbns.id == 0x4242 || nbns.id == 0x4343)").count(
                                                 "\n") >= 3, timeout=30),
             "tshark sees the answers to the held requests")
    ck.check(bed.wait_for(lambda: "WREPL_STOP_ASSOCIATION" in bed.tshark("-Y", "winsrepl"),
                          timeout=30), "tshark sees the stop")
    v = bed.tshark("-Y", "winsrepl", "-V")
    for what, times in (("Message_Type: WREPL_START_ASSOCIATION (0)", 1),
                        ("Message_Type: WREPL_START_ASSOCIATION_REPLY (1)", 1),
                        ("Replication Command: WREPL_REPL_TABLE_QUERY", 2),
                        ("Message_Type: WREPL_STOP_ASSOCIATION (2)", 1)):
        ck.check(v.count(what) >= times, "tshark decodes %s %d times" % (what, times))
    bad = bed.tshark("-Y", "(nbns || winsrepl) && _ws.malformed")
    ck.check(bad.strip() == "", "nothing malformed: " + bad)
finally:
    try:
        command("quit")
        p.wait(10)
    except Exception:  # noqa: BLE001 - it is killed then
        p.kill()

ck.done()
