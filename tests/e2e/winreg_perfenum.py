# ozkbed-args: --initial-reg --reg "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Perflib\\009:Counter=multi:500,Server,502,Bytes Received/sec"
# Performance data over \PIPE\winreg with impacket's rrp as the Administrator, past the queries
# by name: BaseRegEnumValue of the data key gives "Counter" and "Help", each answered 2 as a text
# query without a language, then 259; the key has no subkeys (259). The "Global" block's header
# carries the computer name from the server's segment: TESTSRV (7 characters) makes a 104-byte
# header with a 16-byte name, a 15-character name a 120-byte header with a 32-byte name, each
# UTF-16 name at offset 88 and terminated. The bed loads scripts/initial.reg and then the
# script's Counter value, which wins: "Counter 009" gives the two strings set here.
import struct

from impacket.dcerpc.v5 import rrp

import bed

ck = bed.Checks()

d = bed.rpc("winreg", rrp.MSRPC_UUID_RRP, admin=True, name="IMPREG05")
data_key = rrp.hOpenPerformanceData(d)["phKey"]


def enum_value(key, index, size=8192):
    """(status, name, type, data) of BaseRegEnumValue at index."""
    req = rrp.BaseRegEnumValue()
    req["hKey"] = key
    req["dwIndex"] = index
    req["lpValueNameIn"] = " " * 64
    req["lpData"] = b"\0" * size
    req["lpcbData"] = size
    req["lpcbLen"] = size
    r = d.request(req, checkError=False)
    data = b"".join(r["lpData"])[:r["lpcbLen"]] if r["lpData"] else b""
    return r["ErrorCode"], r["lpValueNameOut"], r["lpType"], data


def query(name, size=8192):
    """(status, type, data) of a query of the data key."""
    req = rrp.BaseRegQueryValue()
    req["hKey"] = data_key
    req["lpValueName"] = name + "\0"
    req["lpData"] = b"\0" * size
    req["lpcbData"] = size
    req["lpcbLen"] = size
    r = d.request(req, checkError=False)
    data = b"".join(r["lpData"])[:r["lpcbLen"]] if r["lpData"] else b""
    return r["ErrorCode"], r["lpType"], data


def enum_key(key, index):
    req = rrp.BaseRegEnumKey()
    req["hKey"] = key
    req["dwIndex"] = index
    req.fields["lpNameIn"].fields["MaximumLength"] = 64
    req.fields["lpNameIn"].fields["Data"].fields["Data"].fields["MaximumCount"] = 32
    req["lpClassIn"] = " " * 16
    req["lpftLastWriteTime"] = rrp.NULL
    return d.request(req, checkError=False)["ErrorCode"]


def header_of(data):
    """Total length, header length, object count, name length and offset, the name."""
    total, header, objects = struct.unpack_from("<III", data, 20)
    name_length, name_offset = struct.unpack_from("<II", data, 80)
    name = data[name_offset:name_offset + name_length]
    return total, header, objects, name_length, name_offset, name


# The values of the data key are the text queries' names: each answered 2 without a language.
for index, want in ((0, "Counter\0"), (1, "Help\0")):
    st, name, _, _ = enum_value(data_key, index, 65536)
    ck.check(st == 2 and name == want, "data key, index %d: %r %r" % (index, st, name))
for index in (2, 3):
    st = enum_value(data_key, index)[0]
    ck.check(st == 259, "data key, index %d: %r" % (index, st))
st = enum_key(data_key, 0)
ck.check(st == 259, "data key, subkey 0: %r" % st)

st, kind, data = query("Counter 009", 65536)
texts = data.decode("utf-16le", "replace").rstrip("\0").split("\0")
ck.check(st == 0 and kind == 7 and texts == ["500", "Server", "502", "Bytes Received/sec"],
         "Counter 009 as the script set it: %r %r %r" % (st, kind, texts))

# The computer name of the header, from the segment's 16 bytes at SC_COMPUTERNAME (not word
# aligned): the words that hold them are rewritten with their neighbours' bytes kept.
first = bed.SC_COMPUTERNAME & ~3
words = list(range(first, bed.SC_COMPUTERNAME + 16, 4))
saved = b"".join(struct.pack("<I", v) for v in bed.scnts(*words))


def set_computer_name(text):
    raw = bytearray(saved)
    at = bed.SC_COMPUTERNAME - first
    raw[at:at + 16] = text.encode("ascii").ljust(16, b"\0")
    for i, off in enumerate(words):
        bed.bedtool("shm", "set", "Scnts", off, struct.unpack_from("<I", raw, 4 * i)[0])


for text, want_header in (("TESTSRV", 104), ("TESTSRV12345678", 120)):
    set_computer_name(text)
    st, _, block = query("Global")
    total, header, _, name_length, name_offset, name = header_of(block) if st == 0 else (0,) * 6
    ck.check(st == 0 and header == want_header and total == header + 780 and
             name_length == 2 * len(text) + 2 and name_offset == 88 and
             name == (text + "\0").encode("utf-16le"),
             "%s: header %d, name %d at %d, %r" % (text, header, name_length, name_offset, name))
for i, off in enumerate(words):
    bed.bedtool("shm", "set", "Scnts", off, struct.unpack_from("<I", saved, 4 * i)[0])

rrp.hBaseRegCloseKey(d, data_key)
d.disconnect()
ck.done()
