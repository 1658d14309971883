# ozkbed-args: --capture
# RPC over named pipes: rpctestsrv -p makes its ncacn_np endpoint through the named-pipe calls,
# brokered by ozk.ctrl. impacket over SMB1 to TESTSRV binds, echoes 10,000 bytes in 4096-byte
# fragments both ways and alters context; an NTLMSSP bind at level CONNECT gives tuser's token;
# the pipe's user (TUSER) decides who may join an association group; a client hanging up in the
# middle of a call ends only its association; with maximum calls 1 a second client gets in once
# the first has left. Our own client calls over the local form (brokered open) and the remote form
# (through the redirector and ozk.srv), with the SMB session key behind the pipe. tshark decodes
# the PDUs in the SMB pipe traffic without a malformed frame.
import os
import select
import struct
import subprocess
import time

from impacket.dcerpc.v5 import rpcrt, transport
from impacket.smbconnection import SessionError
from impacket.uuid import uuidtup_to_bin

import bed

ck = bed.Checks()
IF1 = uuidtup_to_bin(("6f7a6b01-7270-4374-8001-000000000001", "1.0"))
IF2 = uuidtup_to_bin(("6f7a6b02-7270-4374-8001-000000000002", "3.1"))
NDR = uuidtup_to_bin(("8a885d04-1ceb-11c9-9fe8-08002b104860", "2.0"))
PIPE = "\\pipe\\ozkrpc"
CLIENT = os.path.join(os.path.dirname(bed.rpctestsrv_program()), "rpcnpcli")


def wait_line(p, prefix, timeout=20):
    """The next line of p's output that starts with prefix (bytes), or None."""
    buf = b""
    end = time.time() + timeout
    while time.time() < end:
        if select.select([p.stdout], [], [], 0.5)[0]:
            c = os.read(p.stdout.fileno(), 1)
            if not c:
                return None
            buf += c
            if c == b"\n":
                if buf.startswith(prefix):
                    return buf.decode().strip()
                buf = b""
    return None


def start(pipe, *args):
    p, _ = bed.start_rpctestsrv("-p", pipe, *args)
    if not wait_line(p, b"pipe "):
        ck.check(False, "rpctestsrv does not listen on %s" % pipe)
        bed.end_rpctestsrv(p)
        ck.done()
    return p


def smb(name, user="tuser", password=None):
    c = bed.impacket_conn(name)
    c.login(user, bed.PASSWORD if password is None else password, "TESTDOM")
    return c


def dce(name, pipe=PIPE, level=None):
    c = smb(name)
    t = transport.DCERPCTransportFactory("ncacn_np:127.0.0.1[%s]" % pipe)
    t.set_smb_connection(c)
    if level is not None:
        t.set_credentials("tuser", bed.PASSWORD, "TESTDOM")
    d = t.get_dce_rpc()
    if level is not None:
        d.set_auth_type(rpcrt.RPC_C_AUTHN_WINNT)
        d.set_auth_level(level)
    d.connect()
    return d, c


def call(d, op, data=b""):
    d.call(op, data)
    return d.recv()


def pdu(ptype, body, flags=3, call_id=1):
    return struct.pack("<BBBBIHHI", 5, 0, ptype, flags, 0x10, 16 + len(body), 0, call_id) + body


def bind_pdu(group):
    return pdu(11, struct.pack("<HHIB3x", 4096, 4096, group, 1) + struct.pack("<HBB", 0, 1, 0) +
               IF1 + NDR)


class RawPipe:
    """The pipe opened on IPC$ of a logged-on SMB connection, for crafted PDUs."""

    def __init__(self, name, user="tuser", password=None):
        self.c = smb(name, user, password)
        self.tid = self.c.connectTree("IPC$")
        self.fid = self.c.openFile(self.tid, PIPE)

    def transact(self, data):
        return self.c.transactNamedPipe(self.tid, self.fid, data)

    def close(self):
        self.c.close()


srv = start(PIPE, "-a")

# Bind, the 10,000-byte echo fragmented at 4096 both ways, alter context.
d, c = dce("RPCNP01")
d.bind(IF1)
ck.check(call(d, 0, b"hello") == b"hello", "echo over the pipe")
d.set_max_fragment_size(4096)
big = bytes((i * 7 + 3) & 0xFF for i in range(10000))
ck.check(call(d, 0, big) == big, "10,000-byte echo in 4096-byte fragments")
reply = call(d, 1, struct.pack("<I", 10000))
ck.check(reply == bytes(i & 0xFF for i in range(10000)), "10,000-byte reply")
d2 = d.alter_ctx(IF2)
ck.check(call(d2, 0, b"two") == b"two", "call on the altered context")
d.disconnect()
c.close()

# NTLMSSP at CONNECT: the call runs with tuser's token.
d, c = dce("RPCNP02", level=rpcrt.RPC_C_AUTHN_LEVEL_CONNECT)
d.bind(IF1)
r = call(d, 4)
st, level, service = struct.unpack_from("<III", r)
user = r[16:].split(b"\0")[0].decode()
ck.check(st == 0 and level == 2 and user.lower() == "tuser",
         "NTLMSSP at CONNECT: status %d level %d user %r" % (st, level, user))
d.disconnect()
c.close()

# The pipe's user joins groups: tuser's second association joins the first one's group, the
# Administrator's is refused; the first association is still served afterwards.
a = RawPipe("RPCNP03")
ack = a.transact(bind_pdu(0))
ck.check(ack[2] == 12, "first bind: PDU type %d" % ack[2])
group = struct.unpack_from("<I", ack, 20)[0]
b = RawPipe("RPCNP04")
join = b.transact(bind_pdu(group))
ck.check(join[2] == 12 and struct.unpack_from("<I", join, 20)[0] == group,
         "tuser joins group %#x: type %d" % (group, join[2]))
if bed.ADMIN_PASSWORD:
    x = RawPipe("RPCNP05", "Administrator", bed.ADMIN_PASSWORD)
    other = x.transact(bind_pdu(group))
    ck.check(other[2] == 13, "another user's join: PDU type %d" % other[2])
    x.close()
req = pdu(0, struct.pack("<IHH", 5, 0, 0) + b"still", call_id=2)
back = a.transact(req)
ck.check(back[2] == 2 and back[24:] == b"still", "first association after the joins")
b.close()

# A client hanging up in the middle of a call (its request's first fragment only): the
# association ends, rpctestsrv serves others.
h = RawPipe("RPCNP06")
ck.check(h.transact(bind_pdu(0))[2] == 12, "bind before the hang-up")
first = pdu(0, struct.pack("<IHH", 8000, 0, 0) + b"x" * 1000, flags=1, call_id=2)
h.c.writeNamedPipe(h.tid, h.fid, first)
h.close()
back = a.transact(pdu(0, struct.pack("<IHH", 5, 0, 0) + b"after", call_id=3))
ck.check(back[2] == 2 and back[24:] == b"after", "the other association after the hang-up")
a.close()
d, c = dce("RPCNP07")
d.bind(IF1)
ck.check(call(d, 0, b"new") == b"new", "a new client after the hang-up")
d.disconnect()
c.close()
ck.check(srv.poll() is None, "rpctestsrv still runs")


def client(binding, lines):
    def demote():
        os.setgroups([])
        os.setgid(4006)
        os.setuid(4006)
    r = subprocess.run([CLIENT, binding], input="\n".join(lines) + "\n", capture_output=True,
                       text=True, timeout=120, preexec_fn=demote)
    if r.stderr.strip():
        print("rpcnpcli stderr:", r.stderr.strip()[-2000:], flush=True)
    return r.stdout.splitlines()


# Our client: the local form and the remote form through the redirector.
logon = "logon tuser %s TESTDOM" % bed.PASSWORD
for binding in (r"ncacn_np:[\\pipe\\ozkrpc]", r"ncacn_np:\\\\TESTSRV[\\pipe\\ozkrpc]"):
    out = client(binding, [logon, "key", "echo 5", "echo 10000", "key", "free", "key"])
    ck.check(len(out) == 7 and out[0] == "logon rc=0", "%s: %s" % (binding, out))
    if len(out) == 7:
        ck.check(out[1] == "key hex=null", "key before the first call: %s" % out[1])
        ck.check(out[2] == "echo rc=0 n=5 same=1", "%s small echo: %s" % (binding, out[2]))
        ck.check(out[3] == "echo rc=0 n=10000 same=1", "%s 10,000 bytes: %s" % (binding, out[3]))
        key = out[4].partition("hex=")[2]
        ck.check(len(key) == 32 and key != "0" * 32, "%s session key: %s" % (binding, out[4]))
        ck.check(out[6] == "key hex=null", "key of a fresh binding: %s" % out[6])

# Maximum calls 1: while one client holds the endpoint a second open finds the pipe busy; once
# the first has left, the second gets in and its bind is answered.
one = start("\\pipe\\ozkone", "-m", "1")
d, c = dce("RPCNP08", pipe="\\pipe\\ozkone")
d.bind(IF1)
ck.check(call(d, 0, b"one") == b"one", "first client of the one-call endpoint")
c2 = smb("RPCNP09")
tid = c2.connectTree("IPC$")
try:
    c2.openFile(tid, "\\pipe\\ozkone")
    ck.check(False, "second open while the first client holds the endpoint")
except SessionError as e:
    ck.check("PIPE_NOT_AVAILABLE" in str(e) or "PIPE_BUSY" in str(e), "second open: %s" % e)
waiter = subprocess.Popen([CLIENT, r"ncacn_np:[\\pipe\\ozkone]"], stdin=subprocess.PIPE,
                          stdout=subprocess.PIPE, text=True, preexec_fn=lambda: (
                              os.setgroups([]), os.setgid(4006), os.setuid(4006)))
waiter.stdin.write(logon + "\necho 64\n")
waiter.stdin.flush()
ck.check(waiter.stdout.readline().strip() == "logon rc=0", "waiting client's logon")
ck.check(call(d, 0, b"still one") == b"still one", "first client while the second waits")
d.disconnect()
c.close()
line = waiter.stdout.readline().strip()  # our client retries the busy pipe each second
ck.check(line == "echo rc=0 n=64 same=1", "second client once the first left: %r" % line)
waiter.stdin.close()
waiter.wait(30)
c2.close()
bed.end_rpctestsrv(one)
bed.end_rpctestsrv(srv)

cap = bed.path("artifacts", "capture.pcapng")


def tshark(*args):
    if not os.path.exists(cap):
        return ""
    return subprocess.run(["tshark", "-r", cap, "-o", "tcp.analyze_sequence_numbers:FALSE"] +
                          list(args), capture_output=True, text=True).stdout


def types():
    return set(tshark("-Y", "dcerpc && smb", "-T", "fields", "-e", "dcerpc.pkt_type").split())


# Requests, binds and alter contexts in pipe writes, answers in pipe transactions.
want = {"0", "2", "11", "12", "14"}
bed.wait_for(lambda: want <= types(), 30)
ck.check(want <= types(), "dcerpc over SMB pipes decoded: %s" % sorted(types()))
bad = tshark("-Y", "_ws.malformed")
ck.check(bad.strip() == "", "malformed frames:\n" + bad[-3000:])
ck.done()
