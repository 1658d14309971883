# ozkbed-args: --capture
# The push side of the name server's replication over TCP 42 against a partner written here
# (rplbed: the replicators and transport with stand-ins for the message unit and the pull
# replicator). Start requests of the long (41-byte) and short (24-byte) form get 41-byte start
# responses; with RplOnlyWCnfPnrs 1 a map or send-records request from a server that is no push
# partner gets a 40-byte stop with reason 4, with 0 it is answered; a pull partner's update
# notification reaches the pull replicator, which hands the connection back, and the partner's
# next request on it is answered; the partner's stop closes the association. tshark decodes every
# start, start response and stop and finds none of them malformed.
import os
import socket
import struct
import subprocess
import sys

import bed

RPLBED = os.environ.get("BED_RPLBED", "")
if not RPLBED or not os.access(RPLBED, os.X_OK):
    print("no rplbed program")
    sys.exit(77)

ck = bed.Checks()
LONG_VERSION = 0x00020001
SHORT_VERSION = 0x00010001


class Server:
    def __init__(self, *args):
        self.p = subprocess.Popen([RPLBED, "--port", "42"] + list(args), stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, text=True)
        self.lines = []
        for line in self.p.stdout:
            if line.strip() == "ready":
                break
            self.lines.append(line.strip())
        else:
            raise RuntimeError("rplbed did not start:\n" + "\n".join(self.lines))

    def end(self):
        self.p.stdin.close()
        self.lines += self.p.stdout.read().splitlines()
        self.p.wait(30)
        return self.lines


def recv_frame(s):
    head = bed.recv_exact(s, 4)
    if not head or len(head) < 4:
        return None
    return bed.recv_exact(s, struct.unpack(">I", head)[0])


class Partner:
    """One association started from the source address, in the long or short form."""

    def __init__(self, source, long_form=True):
        self.s = socket.socket()
        self.s.settimeout(20)
        self.s.bind((source, 0))
        self.s.connect(("127.0.0.1", 42))
        body = struct.pack(">IIIIII", 0x7800, 0, 0, 0x1234,
                           LONG_VERSION if long_form else SHORT_VERSION, 0)
        if long_form:
            body += b"\0" * 17
        ck.check(len(body) == (41 if long_form else 24), "start request size")
        self.s.sendall(struct.pack(">I", len(body)) + body)
        r = recv_frame(self.s)
        ck.check(r is not None and len(r) == 41, "start response of %s: %r" % (source, r))
        ck.check(r is not None and struct.unpack(">I", r[8:12])[0] == 1, "not a start response")
        self.context = struct.unpack(">I", r[12:16])[0] if r else 0

    def send(self, message):
        body = struct.pack(">III", 0x7800, self.context, 3) + message
        self.s.sendall(struct.pack(">I", len(body)) + body)

    def ask(self, message):
        self.send(message)
        return recv_frame(self.s)

    def stop(self):
        body = struct.pack(">IIII", 0x7800, self.context, 2, 0) + b"\0" * 24
        self.s.sendall(struct.pack(">I", len(body)) + body)
        closed = self.s.recv(64) == b""
        self.s.close()
        return closed


MAP = b"\0\0\0\0"


def records(owner="127.0.0.1", long_form=True):
    m = struct.pack(">I4sQQ", 2, socket.inet_aton(owner), 0, 1)
    return m + (b"\0\0\0\0" if long_form else b"")


def is_refusal(r):
    return (r is not None and len(r) == 40 and struct.unpack(">I", r[8:12])[0] == 2 and
            struct.unpack(">I", r[12:16])[0] == 4)


def data_of(r):
    if r is None or len(r) < 12 or struct.unpack(">I", r[8:12])[0] != 3:
        return None
    return r[12:]


# Only configured partners: 127.0.0.5 pushes to us, 127.0.0.3 is both partner kinds.
srv = Server("--only-configured", "1", "--push", "127.0.0.5", "--push", "127.0.0.3",
             "--pull", "127.0.0.3")
stranger = Partner("127.0.0.2")
ck.check(is_refusal(stranger.ask(MAP)), "map from a stranger not refused with a stop")
stranger_short = Partner("127.0.0.2", long_form=False)
ck.check(is_refusal(stranger_short.ask(records(long_form=False))),
         "records request from a stranger not refused with a stop")
push = Partner("127.0.0.5")
ck.check(data_of(push.ask(MAP)) == b"MAP\0", "map from a push partner not answered")
ck.check(data_of(push.ask(records())) == b"\0\0\0\3\0\0\0\0",
         "records request from a push partner not answered")
ck.check(push.stop(), "the partner's stop did not close the association")
both = Partner("127.0.0.3", long_form=False)
both.send(struct.pack(">III", 4, 0, 0))
ck.check(data_of(both.ask(MAP)) == b"map\0",
         "no answer on the connection handed back after the notification")
ck.check(both.stop(), "the stop after the notification did not close the association")
for p in (stranger, stranger_short):
    p.s.close()
lines = srv.end()
ck.check(any(l.startswith("event 0x40011019 127.0.0.2") for l in lines),
         "no refusal event:\n" + "\n".join(lines))
ck.check(any(l.startswith("pull kind=5 length=12 opcode=4 peer=7f000003") for l in lines),
         "the pull replicator got no notification:\n" + "\n".join(lines))

# Anyone may pull.
srv = Server("--only-configured", "0")
anyone = Partner("127.0.0.2")
ck.check(data_of(anyone.ask(MAP)) == b"MAP\0", "map not answered with RplOnlyWCnfPnrs 0")
anyone_short = Partner("127.0.0.2", long_form=False)
ck.check(data_of(anyone_short.ask(records(long_form=False))) == b"\0\0\0\3\0\0\0\0",
         "records request not answered with RplOnlyWCnfPnrs 0")
ck.check(anyone.stop() and anyone_short.stop(), "stops did not close the associations")
srv.end()

cap = bed.path("artifacts", "capture.pcapng")


def tshark(*args):
    if not os.path.exists(cap):
        return ""
    r = subprocess.run(["tshark", "-r", cap, "-o", "tcp.analyze_sequence_numbers:FALSE"] +
                       list(args), capture_output=True, text=True)
    return r.stdout


# Six associations: six starts from the partners and six start responses; six stops, two of
# them the server's refusals. Data messages carry rplbed's tagged bytes and are not checked.
def types(port_filter):
    out = tshark("-Y", "winsrepl && " + port_filter, "-T", "fields", "-e",
                 "winsrepl.message_type")
    return [int(t, 0) for line in out.split() for t in line.split(",") if t]


def complete():
    return (types("tcp.dstport == 42").count(0) >= 6 and
            types("tcp.srcport == 42").count(1) >= 6 and
            types("tcp.srcport == 42").count(2) >= 2 and
            types("tcp.dstport == 42").count(2) >= 4)


bed.wait_for(complete, 30)
ck.check(os.path.exists(cap), "no capture")
ck.check(complete(), "winsrepl messages missing: to the server %s, from it %s" %
         (types("tcp.dstport == 42"), types("tcp.srcport == 42")))
bad = tshark("-Y", "winsrepl.message_type <= 2 && _ws.malformed")
ck.check(bad.strip() == "", "malformed start, start response or stop frames:\n" + bad)
ck.done()
