# ozkbed-args: --peer --capture
# NetrMessageBufferSend over \PIPE\wkssvc against msgpeer.py on 127.0.0.4 (MSGUSER#03 in
# nbhosts, and TESTSRV#03, where rpcclient sends): rpcclient's wkssvc_messagebuffersend MSGUSER
# hello reaches the peer as one 0xD0;
# a 70000-byte message from impacket is passed on with the size cut to 16 bits (4464 bytes,
# sent in the long-message exchange of 0xD5, blocks of 0xD7 and 0xD6).
import json
import os
import struct
import subprocess
import sys

import bed
from impacket.dcerpc.v5 import wkst

ck = bed.Checks()
ADDR = "127.0.0.4"
here = os.path.dirname(os.path.abspath(__file__))
control, logpath = bed.path("artifacts", "msgpeer.scenario"), bed.path("artifacts", "msgpeer.log")
open(logpath, "w").close()
with open(control, "w") as f:
    f.write("ok")
with open(os.path.join(bed.ROOT, "nbhosts"), "a") as f:
    # rpcclient sends its message to the server's own name: msgpeer answers for it too.
    f.write("%s MSGUSER#03\n%s TESTSRV#03\n" % (ADDR, ADDR))
peer = subprocess.Popen([sys.executable, os.path.join(here, "msgpeer.py"), ADDR, control,
                         logpath], stderr=open(logpath + ".err", "w"))
bed._wait_port(ADDR)
seen = 0


def entries():
    global seen
    with open(logpath) as f:
        lines = f.read().splitlines()
    new = [json.loads(l) for l in lines[seen:]]
    seen = len(lines)
    return new


def closed():
    with open(logpath) as f:
        return any(json.loads(l)["what"] == "closed" for l in f.read().splitlines()[seen:])


def smbs(log):
    return [bytes.fromhex(e["hex"]) for e in log if e["what"] == "smb"]


try:
    rc, out = bed.rpcclient("wkssvc_messagebuffersend MSGUSER hello", admin=True)
    ck.check(rc == 0 and "NT_STATUS" not in out and "WERR" not in out,
             "messagebuffersend (%d): %s" % (rc, out[-500:]))
    bed.wait_for(closed, 10)
    m = smbs(entries())
    # rpcclient's bytes are UTF-16 text; the message routine takes them to their first NUL.
    ck.check(len(m) == 1 and m[0][4] == 0xD0 and m[0].endswith(b"\x01\x01\x00M"),
             "one 0xD0 with the text's first byte: %s" % [x[:40].hex() for x in m])

    d = bed.rpc("wkssvc", wkst.MSRPC_UUID_WKST, admin=True)
    text = bytes(ord("a") + i % 26 for i in range(70000))
    name = "MSGUSER\0".encode("utf-16le")
    stub = (struct.pack("<I", 0) + struct.pack("<III", 8, 0, 8) + name + struct.pack("<I", 0) +
            struct.pack("<I", len(text)) + text)
    stub += b"\0" * (-len(stub) % 4) + struct.pack("<I", len(text))
    d.call(12, stub)
    st = struct.unpack("<I", d.recv()[-4:])[0]
    ck.check(st == 0, "70000-byte message: %s" % st)
    bed.wait_for(closed, 10)
    m = smbs(entries())
    blocks = [x for x in m if x[4] == 0xD7]
    # Each 0xD7 carries its text after the group id and a 0x01 length block.
    sent = sum(struct.unpack_from("<H", x, 38)[0] for x in blocks if len(x) >= 40)
    ck.check(m and m[0][4] == 0xD5 and m[-1][4] == 0xD6 and sent == 70000 % 65536,
             "long exchange of %d bytes: %s" % (sent, [hex(x[4]) for x in m][:8]))
    d.disconnect()
finally:
    peer.kill()
    peer.wait()
ck.done()
