# The frames ozk.dmn sends, read by tshark's smb_netlogon dissector as a second opinion: each
# one wrapped in a NetBIOS datagram carrying an SMB mailslot write, in a capture file; no frame
# is malformed and the dissector reads the fields the builders wrote.
import os
import shutil
import struct
import subprocess
import sys
import tempfile

if not shutil.which("tshark"):
    print("tshark missing")
    sys.exit(77)


def nb_name(name, suffix):
    raw = name.encode().ljust(15, b" ") + bytes([suffix])
    return bytes([32]) + bytes(b for c in raw for b in (0x41 + (c >> 4), 0x41 + (c & 15))) + b"\0"


def datagram(data, mailslot=b"\\MAILSLOT\\NET\\NETLOGON\0"):
    off = 69 + len(mailslot)
    words = struct.pack("<HHHHBBHIHHHHHBBHHH", 0, len(data), 0, 0, 0, 0, 0, 0, 0, 0, 0, len(data),
                        off, 3, 0, 1, 0, 2)
    smb = (b"\xffSMB\x25" + b"\0" * 27 + bytes([17]) + words +
           struct.pack("<H", len(mailslot) + len(data)) + mailslot + data)
    names = nb_name("TESTSRV", 0) + nb_name("TESTDOM", 0x1B)
    nb = struct.pack(">BBHIHHH", 0x10, 2, 1, 0x0A4D0001, 138, len(names) + len(smb), 0)
    return nb + names + smb


def packet(payload):
    udp = struct.pack(">HHHH", 138, 138, 8 + len(payload), 0) + payload
    ip = struct.pack(">BBHHHBBH4s4s", 0x45, 0, 20 + len(udp), 1, 0, 64, 17, 0,
                     bytes([10, 77, 0, 1]), bytes([10, 77, 0, 255]))
    return b"\xff" * 6 + b"\x02\0\0\0\0\1" + b"\x08\x00" + ip + udp


frames = []
out = subprocess.run([sys.argv[1]], capture_output=True, text=True, check=True).stdout
for line in out.splitlines():
    name, hx = line.split()
    frames.append((name, bytes.fromhex(hx)))

cap = tempfile.NamedTemporaryFile(suffix=".pcap", delete=False)
cap.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 1))
for i, (_, f) in enumerate(frames):
    p = packet(datagram(f))
    cap.write(struct.pack("<IIII", 1000 + i, 0, len(p), len(p)) + p)
cap.close()

fails = []
bad = subprocess.run(["tshark", "-r", cap.name, "-Y",
                      "_ws.malformed || _ws.expert.severity >= 0x00600000"],
                     capture_output=True, text=True).stdout.strip()
if bad:
    fails.append("malformed: " + bad)
fields = ["smb_netlogon.command", "smb_netlogon.pdc_name", "smb_netlogon.unicode_pdc_name",
          "smb_netlogon.domain_name", "smb_netlogon.server_name", "smb_netlogon.user_name",
          "smb_netlogon.low_serial", "smb_netlogon.pulse", "smb_netlogon.random",
          "smb_netlogon.db_count", "smb_netlogon.large_serial", "smb_netlogon.domain_sid_size",
          "smb_netlogon.nt_version", "smb_netlogon.unicode_computer_name",
          "smb_netlogon.mailslot_name"]
cmd = ["tshark", "-r", cap.name, "-T", "fields", "-E", "separator=|", "-E", "occurrence=a"]
for f in fields:
    cmd += ["-e", f]
rows = subprocess.run(cmd, capture_output=True, text=True, check=True).stdout.splitlines()
os.unlink(cap.name)
got = {name: dict(zip(fields, row.split("|"))) for (name, _), row in zip(frames, rows)}

want = {
    "sam_ok": {"smb_netlogon.command": "0x13", "smb_netlogon.server_name": "\\\\TESTSRV",
               "smb_netlogon.user_name": "alice", "smb_netlogon.domain_name": "TESTDOM"},
    "sam_unknown": {"smb_netlogon.command": "0x15", "smb_netlogon.user_name": "bob"},
    "lm_ok": {"smb_netlogon.command": "0x06"},
    "primary_query": {"smb_netlogon.command": "0x07", "smb_netlogon.mailslot_name":
                      "\\MAILSLOT\\NET\\NETLOGON", "smb_netlogon.unicode_computer_name": "TESTSRV",
                      "smb_netlogon.nt_version": "1"},
    "primary_response": {"smb_netlogon.command": "0x0c", "smb_netlogon.pdc_name": "TESTSRV",
                         "smb_netlogon.unicode_pdc_name": "TESTSRV",
                         "smb_netlogon.domain_name": "TESTDOM"},
    "primary_start": {"smb_netlogon.command": "0x08", "smb_netlogon.pdc_name": "TESTSRV",
                      "smb_netlogon.unicode_pdc_name": "TESTSRV",
                      "smb_netlogon.domain_name": "TESTDOM"},
    "change": {"smb_netlogon.command": "0x0a", "smb_netlogon.low_serial": "261",
               "smb_netlogon.pulse": "60", "smb_netlogon.random": "30",
               "smb_netlogon.db_count": "3", "smb_netlogon.large_serial": "261,7,9",
               "smb_netlogon.domain_sid_size": "24", "smb_netlogon.nt_version": "1"},
}
for name, fs in want.items():
    for f, v in fs.items():
        have = got.get(name, {}).get(f)
        if have != v:
            fails.append("%s %s: %r, want %r" % (name, f, have, v))
for f in fails:
    print("FAIL:", f)
print("%d passed, %d failed" % (sum(len(v) for v in want.values()) + 1 - len(fails), len(fails)))
sys.exit(1 if fails else 0)
