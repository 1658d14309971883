# ozkbed-args: --capture
# The endpoint map end to end, with rpctestsrv -E -N on 135 as the host's mapper (its entries
# include the three name-service interfaces it serves) and our client (epmcli, over the run
# time's RpcEp* calls):
# - rpctestsrv -e registers its interfaces: impacket's hept_map finds its dynamic port and our
#   RpcEpResolveBinding("ncacn_ip_tcp:127.0.0.1") picks the same, and a call reaches it; at
#   SIGTERM it unregisters, after which impacket's map fails and our resolution gives 1753;
# - registration: no-replace never replaces (a stale entry twice), three bindings in replace mode
#   insert all three with the first replacing the older entries of the interface,
#   RpcEpUnregister deletes one, as impacket's hept_lookup sees it;
# - rotation over two registered servers: a binding without endpoint reaches the first; once
#   that one is gone, after RpcBindingReset the second; after one more reset the resolution gives
#   1753, and the next starts over at the first;
# tshark dissects the epm calls (map, insert, delete) with no malformed frame.
import os
import select
import subprocess
import time

from impacket.dcerpc.v5 import epm
from impacket.dcerpc.v5.rpcrt import DCERPCException
from impacket.uuid import uuidtup_to_bin

import bed

ck = bed.Checks()
TESTIF = uuidtup_to_bin(("6f7a6b01-7270-4374-8001-000000000001", "1.0"))


class Lines:
    """Reads a process's output line by line as it comes."""

    def __init__(self, proc):
        self.proc = proc
        self.buf = b""

    def wait(self, want, timeout=20):
        """The first line that starts with want (bytes), or None."""
        end = time.time() + timeout
        while True:
            while b"\n" in self.buf:
                line, self.buf = self.buf.split(b"\n", 1)
                if line.startswith(want):
                    return line.decode()
            if time.time() >= end:
                return None
            if select.select([self.proc.stdout], [], [], 0.5)[0]:
                c = os.read(self.proc.stdout.fileno(), 4096)
                if not c:
                    return None
                self.buf += c


mapper, mport = bed.start_rpctestsrv("-E", "-N", "-t", "135")
ck.check(mport == 135, "mapper on 135, not %d" % mport)
# With -N the mapper lists the three name-service interfaces it serves, on its own port.
for uuid in ("d3fbb514-0e3b-11cb-8fad-08002b1d29c3", "d6d70ef0-0e3b-11cb-acc3-08002b1d29c4",
             "d6d70ef0-0e3b-11cb-acc3-08002b1d29c3"):
    try:
        got = epm.hept_map("127.0.0.1", uuidtup_to_bin((uuid, "1.0")), protocol="ncacn_ip_tcp")
    except DCERPCException as e:
        got = str(e)
    ck.check(got == "ncacn_ip_tcp:127.0.0.1[135]", "name-service interface %s: %s" % (uuid, got))
epmcli = subprocess.Popen([os.path.join(os.path.dirname(bed.rpctestsrv_program()), "epmcli")],
                          stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
cli = Lines(epmcli)


def ask(cmd):
    """One command to epmcli; its answer line, split in words."""
    epmcli.stdin.write((cmd + "\n").encode())
    epmcli.stdin.flush()
    line = cli.wait(cmd.split()[0].encode(), 60)
    print(cmd, "->", line, flush=True)
    return (line or "none").split()


def impacket_map():
    """impacket's hept_map of the test interface: the string binding, or None."""
    try:
        return epm.hept_map("127.0.0.1", TESTIF, protocol="ncacn_ip_tcp")
    except DCERPCException as e:
        print("hept_map:", e, flush=True)
        return None


def lookup_ports(annotations=None):
    """The TCP ports of the test interface's entries in the mapper's order, with annotations."""
    out = []
    for e in epm.hept_lookup("127.0.0.1"):
        floors = e["tower"]["Floors"]
        if floors[0]["InterfaceUUID"] != TESTIF[:16]:
            continue
        port = epm.PrintStringBinding(floors).split("[")[1].rstrip("]")
        out.append((int(port), e["annotation"].rstrip(b"\0").decode()))
    return out


def tcp(port):
    return "ncacn_ip_tcp:127.0.0.1[%d]" % port


# rpctestsrv -e: registered, found alike by impacket and by us, unregistered at SIGTERM.
srv, port = bed.start_rpctestsrv("-e")
out = Lines(srv)
ck.check(out.wait(b"registered 6f7a6b01") == "registered 6f7a6b01 0", "IfOne registered")
ck.check(out.wait(b"registered 6f7a6b02") == "registered 6f7a6b02 0", "IfTwo registered")
ck.check(lookup_ports() == [(port, "ozk rpc test")], "hept_lookup: %s" % lookup_ports())
ck.check(impacket_map() == tcp(port), "impacket's map gives the server's port %d" % port)
ck.check(ask("bind ncacn_ip_tcp:127.0.0.1") == ["bind", "0"], "a binding without endpoint")
ck.check(ask("resolve") == ["resolve", "0", tcp(port)], "our resolution picks the same port")
ck.check(ask("call") == ["call", "0", tcp(port)], "and the call reaches the server")
bed.end_rpctestsrv(srv)
ck.check(out.wait(b"unregistered 6f7a6b01") == "unregistered 6f7a6b01 0", "unregistered at SIGTERM")
ck.check(impacket_map() is None, "impacket's map fails once it unregistered")
ck.check(lookup_ports() == [], "no entry left: %s" % lookup_ports())
ask("bind ncacn_ip_tcp:127.0.0.1")
ck.check(ask("resolve")[:2] == ["resolve", "1753"], "our resolution gives 1753")

# Registration by our client for two servers that register nothing themselves.
a, pa = bed.start_rpctestsrv()
b, pb = bed.start_rpctestsrv()
ck.check(ask("register noreplace stale " + tcp(9)) == ["register", "0"], "no-replace")
ck.check(ask("register noreplace stale " + tcp(9)) == ["register", "0"], "no-replace again")
ck.check(lookup_ports() == [(9, "stale"), (9, "stale")], "no-replace never replaces: %s"
         % lookup_ports())
ck.check(ask("register replace trio %s %s %s" % (tcp(pa), tcp(pb), tcp(9))) == ["register", "0"],
         "three bindings in replace mode")
ck.check(lookup_ports() == [(pa, "trio"), (pb, "trio"), (9, "trio")],
         "the first replaced the older entries, the others were added: %s" % lookup_ports())
ck.check(ask("register unregister " + tcp(9)) == ["register", "0"], "unregister")
ck.check(lookup_ports() == [(pa, "trio"), (pb, "trio")], "the entry is gone: %s" % lookup_ports())
ck.check(impacket_map() == tcp(pa), "impacket's map gives the first")

# Rotation: the first, then after a reset the second, then 1753, then the first again.
ask("bind ncacn_ip_tcp:127.0.0.1")
ck.check(ask("call") == ["call", "0", tcp(pa)], "the first call reaches the first server")
ck.check(ask("reset")[:2] == ["reset", "1702"], "no reset while the association is open")
bed.end_rpctestsrv(a)
ck.check(ask("call")[1] != "0", "the first server is gone")
ck.check(ask("reset") == ["reset", "0"], "reset once the association is gone")
ck.check(ask("call") == ["call", "0", tcp(pb)], "after the reset the second server")
bed.end_rpctestsrv(b)
ck.check(ask("call")[1] != "0", "the second server is gone")
ck.check(ask("reset") == ["reset", "0"], "reset again")
ck.check(ask("resolve")[:2] == ["resolve", "1753"], "every endpoint handed out: 1753")
ck.check(ask("resolve") == ["resolve", "0", tcp(pa)], "and over from the first")
ask("free")
ask("register unregister %s %s" % (tcp(pa), tcp(pb)))
ck.check(lookup_ports() == [], "all unregistered: %s" % lookup_ports())

epmcli.stdin.close()
epmcli.wait(30)
bed.end_rpctestsrv(mapper)
text = bed.dcerpc_capture_showing(135, ("Map", "Insert", "Delete"), "-Y", "epm")
ck.check("Map" in text and "Insert" in text and "Delete" in text,
         "tshark shows the epm operations:\n" + text[-2000:])
bad = bed.dcerpc_capture(135, "-Y", "_ws.malformed")
ck.check(bad.strip() == "", "malformed frames:\n" + bad)
ck.done()
