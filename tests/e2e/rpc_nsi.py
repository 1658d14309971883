# The name-service API finding its server on first use: rpctestsrv -E -N -p '\pipe\epmapper' is
# the host's mapper on its well-known pipe and the name server behind the same endpoints; its map
# lists ncacn_np towers of the three name-service interfaces on that pipe (as impacket's hept_map
# reads them over TCP). Our client (epmcli) has no cached name-service binding: its first call
# takes the first protocol sequence, ncacn_np, resolves a local "ncacn_np:" binding through the
# mapper on \pipe\epmapper and reaches the fake name server (which expands "/.:/" names to
# "/.../ozk.test/"); the second call goes over the cached binding. With no mapper on the pipe the
# first use fails and nothing is cached, so a later call resolves anew.
import os
import select
import subprocess
import time

from impacket.dcerpc.v5 import epm, transport
from impacket.dcerpc.v5.rpcrt import DCERPCException
from impacket.uuid import uuidtup_to_bin

import bed

ck = bed.Checks()
MAPPER_PIPE = "\\pipe\\epmapper"
NSI = ("d3fbb514-0e3b-11cb-8fad-08002b1d29c3", "d6d70ef0-0e3b-11cb-acc3-08002b1d29c4",
       "d6d70ef0-0e3b-11cb-acc3-08002b1d29c3")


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


epmcli = subprocess.Popen([os.path.join(os.path.dirname(bed.rpctestsrv_program()), "epmcli")],
                          stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
cli = Lines(epmcli)


def ask(cmd):
    """One command to epmcli; its answer line, split in words."""
    epmcli.stdin.write((cmd + "\n").encode())
    epmcli.stdin.flush()
    line = cli.wait(cmd.split()[0].encode(), 90)
    print(cmd, "->", line, flush=True)
    return (line or "none").split()


# No mapper on the pipe yet: the first use fails and caches nothing.
got = ask("nsexpand /.:/early")
ck.check(len(got) == 3 and got[1] != "0" and got[2] == "-", "no mapper: %s" % got)

srv, port = bed.start_rpctestsrv("-E", "-N", "-p", MAPPER_PIPE)
out = Lines(srv)
ck.check(out.wait(b"pipe ") == "pipe " + MAPPER_PIPE, "rpctestsrv listens on the mapper's pipe")

# The mapper's ncacn_np towers for the name-service interfaces, read over its TCP endpoint.
for uuid in NSI:
    dce = transport.DCERPCTransportFactory("ncacn_ip_tcp:127.0.0.1[%d]" % port).get_dce_rpc()
    dce.connect()
    try:
        got = epm.hept_map("127.0.0.1", uuidtup_to_bin((uuid, "1.0")), protocol="ncacn_np",
                           dce=dce)
    except DCERPCException as e:
        got = str(e)
    dce.disconnect()
    ck.check(got.startswith("ncacn_np:") and got.endswith("[%s]" % MAPPER_PIPE),
             "ncacn_np tower of %s: %s" % (uuid, got))

# Resolved through \pipe\epmapper on first use, then over the cached binding.
ck.check(ask("nsexpand /.:/first") == ["nsexpand", "0", "/.../ozk.test/first"],
         "the first call resolves through the pipe's mapper and reaches the name server")
ck.check(ask("nsexpand /.:/again") == ["nsexpand", "0", "/.../ozk.test/again"],
         "the second call over the cached binding")

epmcli.stdin.close()
epmcli.wait(30)
bed.end_rpctestsrv(srv)
ck.done()
