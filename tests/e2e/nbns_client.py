# The name-service client nbns.py against the bed host's nbprovd, which answers name queries for
# the names its processes hold: TESTSRV<20> (the server's) is answered positively with the bed
# host's address, a name nobody holds is not; the requests it packs decode cleanly in tshark
# (the multihomed registration packs its addresses behind one flag word, as the name server
# reads it, which tshark, reading 6-byte entries, calls malformed: it is left out of that check).
import os
import subprocess
import sys

import bed
import nbns

# The server posts its names once it runs.
if not bed.wait_for(lambda: nbns.query("127.0.0.1", "TESTSRV", 0x20, timeout=1.0), timeout=30):
    print("TESTSRV<20> never answered")
    sys.exit(1)
a = nbns.query("127.0.0.1", "TESTSRV", 0x20)
assert a.response and a.opcode == nbns.OP_QUERY and a.rcode == 0, a.line()
assert a.addresses(), a.line()
assert a.name == b"TESTSRV".ljust(15) + b"\x20", a.name
none = nbns.query("127.0.0.1", "NOBODYHERE", 0x20, timeout=1.0)
assert none is None or none.rcode != 0 or not none.addresses(), none.line()

# Every request form, as a pcap tshark reads: nothing malformed.
if os.path.exists("/usr/bin/tshark"):
    import struct
    pcap = os.path.join(bed.T or "/tmp", "nbns_client.pcap")
    forms = [nbns.request(nbns.OP_QUERY, "HOST", 0x20)[1],
             nbns.request(nbns.OP_REGISTER, "HOST", 0x20, ["10.77.0.2"])[1],
             nbns.request(nbns.OP_REGISTER, "TEAM", 0x1C, ["10.77.0.2"], group=True)[1],
             nbns.request(nbns.OP_REFRESH, "HOST", 0x20, ["10.77.0.2"])[1],
             nbns.request(nbns.OP_MULTIHOMED, "HOST", 0x20, ["10.77.0.2"])[1],
             nbns.request(nbns.OP_RELEASE, "HOST", 0x20, ["10.77.0.2"])[1]]
    with open(pcap, "wb") as f:
        f.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 101))
        for i, p in enumerate(forms):
            udp = struct.pack(">HHHH", 137, 137, 8 + len(p), 0) + p
            ip = struct.pack(">BBHHHBBH4s4s", 0x45, 0, 20 + len(udp), i, 0, 64, 17, 0,
                             bytes([10, 77, 0, 2]), bytes([10, 77, 0, 1])) + udp
            f.write(struct.pack("<IIII", i + 1, 0, len(ip), len(ip)) + ip)
    out = subprocess.run(["tshark", "-n", "-r", pcap, "-Y", "nbns"], capture_output=True,
                         text=True).stdout
    assert out.count("NBNS") == len(forms), out
    bad = subprocess.run(["tshark", "-n", "-r", pcap, "-Y", "_ws.malformed"],
                         capture_output=True, text=True).stdout
    assert bad.strip() == "", bad
print("ok")
