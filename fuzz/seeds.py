#!/usr/bin/python3
# Seeds for smb_fuzz: `seeds.py pcap CAPTURE PREFIX` turns the client-to-server SMB messages of
# each TCP connection to port 139 of a capture into one input (the messages from the first tree
# connect on, with TID and UID taken from the fuzzer's session); `seeds.py made DIR` writes the
# hand-made inputs below. An input is one mode byte (0 fresh, 1 negotiated, 2 logged on, 3 tree
# connected), then records {flags, u16 length, message}; flags 1: use the session's TID and UID,
# 2: deliver in pieces, 4: 64 KiB of zeros follow the message.
import os
import struct
import sys


def smb(cmd, words=b"", data=b"", flags=0x18, flags2=0xC001, tid=0, pid=0x1234, uid=0, mid=1):
    h = b"\xffSMB" + bytes([cmd]) + b"\0" * 4 + bytes([flags]) + struct.pack("<H", flags2)
    h += b"\0" * 12 + struct.pack("<HHHH", tid, pid, uid, mid)
    return h + bytes([len(words) // 2]) + words + struct.pack("<H", len(data)) + data


def rec(msg, flags=1):
    return bytes([flags]) + struct.pack("<H", len(msg)) + msg


def w(*v):
    return struct.pack("<%dH" % len(v), *v)


def uni(s):
    return s.encode("utf-16-le") + b"\0\0"


def open_andx(name, fn=0x11, access=0x42, andx=0xFF, then=b""):
    # Header 32 + WordCount 1 + 30 + ByteCount 2 = 65: odd, a pad byte first.
    body = b"\0" + uni(name)
    off = 65 + len(body) if andx != 0xFF else 0
    words = w(andx, off, 0, access, 0x16, 0, 0, 0, fn, 0, 0, 0, 0, 0, 0)
    return smb(0x2D, words, body) + then


def made():
    s = {}
    s["open_write_read_close"] = [
        rec(open_andx("a.txt")),
        rec(smb(0x0B, w(2, 5, 0, 0, 5), b"\x01\x05\x00hello")),
        rec(smb(0x0A, w(2, 5, 0, 0, 0))),
        rec(smb(0x2E, w(0xFF, 0, 2, 0, 0, 100, 100, 0, 0, 0, 0, 0))),
        rec(smb(0x2F, w(0xFF, 0, 2, 0, 0, 0, 0, 0, 0, 3, 64, 0, 0, 0), b"\0abc")),
        rec(smb(0x04, w(2, 0, 0))),
    ]
    s["core_commands"] = [
        rec(smb(0x03, w(0x20, 0, 0), b"\x04\\core.txt\0", flags2=0x0001)),
        rec(smb(0x12, w(2, 2, 0, 0), flags2=0x0001)),
        rec(smb(0x05, w(2), flags2=0x0001)),
        rec(smb(0x02, w(0x42, 0x16), b"\x04\\core.txt\0", flags2=0x0001)),
        rec(smb(0x11, w(), flags2=0x0001)),
        rec(smb(0x0E, w(0, 0, 0), b"\x04\\\0", flags2=0x0001)),
        rec(smb(0x0F, w(0, 0, 0), b"\x04\\new.txt\0", flags2=0x0001)),
        rec(smb(0x00, w(), b"\x04\\dir1\0", flags2=0x0001)),
        rec(smb(0x10, w(), b"\x04\\dir1\0", flags2=0x0001)),
        rec(smb(0x07, w(0x16), b"\x04\\new.txt\0\x04\\dir1\\n.txt\0", flags2=0x0001)),
        rec(smb(0x81, w(10, 0x16), b"\x04\\*.*\0\x05\0\0", flags2=0x0001)),
        rec(smb(0x06, w(0x16), b"\x04\\*.txt\0", flags2=0x0001)),
        rec(smb(0x01, w(), b"\x04\\dir1\0", flags2=0x0001)),
        rec(smb(0x08, w(), b"\x04\\core.txt\0", flags2=0x0001)),
        rec(smb(0x80, w(), flags2=0x0001)),
        rec(smb(0x71, w(), flags2=0x0001)),
    ]
    # TRANSACTION2 FIND_FIRST2 and QUERY_FS_INFORMATION; NT CREATE; LOCKING; an AndX chain.
    ff = w(0x16, 100, 0x6, 0x104, 0, 0) + uni("*")
    t2 = w(len(ff), 0, 10, 4096, 0, 0, 0, 0, 0, len(ff), 68, 0, 0, 1, 1)
    s["trans2_find"] = [rec(smb(0x32, t2, b"\0\0\0" + ff))]
    fsq = w(0x103)
    t2 = w(len(fsq), 0, 10, 4096, 0, 0, 0, 0, 0, len(fsq), 68, 0, 0, 1, 3)
    s["trans2_fsinfo"] = [rec(smb(0x32, t2, b"\0\0\0" + fsq))]
    name = uni("nt.txt")
    ntw = bytes([0xFF, 0]) + w(0) + bytes([0]) + struct.pack(
        "<HIIIQIIIIIB", len(name) - 2, 0x16, 0, 0x12019F, 0, 0x80, 7, 3, 0x40, 2, 0)
    s["nt_create"] = [rec(smb(0xA2, ntw, b"\0" + name)),
                      rec(smb(0x24, w(0xFF, 0, 2, 0, 0, 0, 0, 1),
                              struct.pack("<HII", 0x1234, 0, 10))),
                      rec(smb(0x04, w(2, 0, 0)))]
    read = bytes([10]) + w(0xFF, 0, 0xFFFF, 0, 0, 16, 16, 0, 0, 0) + w(0)
    s["chain_open_read"] = [rec(open_andx("chain.txt", andx=0x2E, then=read))]
    s["split_and_keepalive"] = [rec(open_andx("split.txt"), 3), rec(smb(0x71, w()), 3)]
    s["oversized_frame"] = [rec(smb(0x2F, w(0xFF, 0, 2, 0, 0, 0, 0, 0, 0, 0, 64, 0, 0, 0), b"\0"), 5),
                            rec(smb(0x71, w()))]
    # A fresh connection: negotiate, a bad logon, a request on the refused UID.
    neg = b"".join(b"\x02" + d + b"\0" for d in (b"PC NETWORK PROGRAM 1.0", b"NT LM 0.12"))
    setup = w(0xFF, 0, 4356, 2, 1, 0, 0, 24, 24, 0, 0, 0x40, 0)
    s["fresh_road"] = [
        rec(smb(0x72, b"", neg, flags2=0x0001), 0),
        rec(smb(0x73, setup, b"\1" * 48 + b"tuser\0TESTDOM\0Unix\0x\0", flags2=0x4001), 0),
        rec(smb(0x75, w(0xFF, 0, 0, 1), b"\0\\\\TESTSRV\\DISK\0?????\0", uid=1), 0),
    ]
    s["malformed"] = [
        rec(b"\xfeSMB" + b"\0" * 32),
        rec(smb(0x2D, b"\0" * 50)),
        rec(smb(0x2D, w(0xFF, 0xFFFF) + b"\0" * 26)),
        rec(smb(0x2D, w(0x2D, 33) + b"\0" * 26)),
        rec(smb(0x06, w(0x16), b"\x06abc")),
        rec(smb(0x42, w())),
    ]
    return {k: (bytes([0 if k == "fresh_road" else 3]) + b"".join(v)) for k, v in s.items()}


def frames(stream):
    # NetBIOS session messages: type 0 carries an SMB message of 17-bit length.
    out, i = [], 0
    while i + 4 <= len(stream):
        t, n = stream[i], ((stream[i + 1] & 1) << 16) | struct.unpack(">H", stream[i + 2:i + 4])[0]
        body = stream[i + 4:i + 4 + n]
        if t == 0 and body[:4] == b"\xffSMB":
            out.append(body)
        i += 4 + n
    return out


def pcap_streams(path):
    data = open(path, "rb").read()
    magic = struct.unpack("<I", data[:4])[0]
    if magic != 0xA1B2C3D4:
        raise SystemExit("only little-endian pcap captures (tshark -F pcap)")
    link = struct.unpack("<I", data[20:24])[0]
    streams, i = {}, 24
    while i + 16 <= len(data):
        incl = struct.unpack("<I", data[i + 8:i + 12])[0]
        pkt = data[i + 16:i + 16 + incl]
        i += 16 + incl
        if link == 1:
            pkt = pkt[14:]
        elif link == 113:
            pkt = pkt[16:]
        elif link != 101:
            continue
        if len(pkt) < 20 or pkt[0] >> 4 != 4 or pkt[9] != 6:
            continue
        ihl = (pkt[0] & 15) * 4
        tcp = pkt[ihl:]
        sport, dport, seq = struct.unpack(">HHI", tcp[:8])
        payload = tcp[(tcp[12] >> 4) * 4:]
        if dport != 139 or not payload:
            continue
        st = streams.setdefault(sport, {})
        st.setdefault(seq, payload)
    out = []
    for port in sorted(streams):
        segs = streams[port]
        out.append(b"".join(segs[k] for k in sorted(segs)))
    return out


def from_capture(path):
    inputs = []
    for stream in pcap_streams(path):
        msgs = frames(stream)
        start = next((i + 1 for i, m in enumerate(msgs) if m[4] == 0x75), None)
        if start is None or start >= len(msgs):
            continue
        inputs.append(bytes([3]) + b"".join(rec(m) for m in msgs[start:start + 64]))
    return inputs


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "made":
        for name, data in made().items():
            open(os.path.join(sys.argv[2], "made_" + name), "wb").write(data)
    elif len(sys.argv) == 4 and sys.argv[1] == "pcap":
        for n, data in enumerate(from_capture(sys.argv[2])):
            open("%s_%d" % (sys.argv[3], n), "wb").write(data)
    else:
        raise SystemExit(__doc__ or "usage: seeds.py made DIR | seeds.py pcap CAPTURE PREFIX")


if __name__ == "__main__":
    main()
