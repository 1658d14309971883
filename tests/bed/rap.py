"""Remote administration requests and replies by descriptor, over impacket's send_trans.

request() builds the parameter block of an API from its parameter, data and auxiliary
descriptors and the values of the parameter items; call() sends it on a tree (IPC$ or any other)
and decode() reads the reply's status, converter, reply parameter items and records.
"""
import re
from struct import pack, unpack_from

NAME = "\\PIPE\\LANMAN\x00"
# (API number, status) of every reply transact() took a status from, in order: the scripts
# compare it with tshark's decoding of the capture (check_capture).
log = []


def items(desc):
    """(letter, count) pairs of a descriptor; count None when no digits follow."""
    return [(m.group(1), int(m.group(2)) if m.group(2) else None)
            for m in re.finditer(r"([A-Za-z])(\d*)", desc)]


def request(api, pdesc, ddesc, values=(), adesc=None):
    """The parameter block: API number, descriptors, then one value per parameter item that takes
    one (W P L: 16 bits, D: 32 bits, z: text or None for a null, b: bytes), then the auxiliary
    descriptor."""
    out = pack("<H", api) + pdesc.encode() + b"\0" + ddesc.encode() + b"\0"
    vals = list(values)
    for letter, count in items(pdesc):
        if letter in "rseTgih" or letter == "O" or letter == "F":
            continue
        v = vals.pop(0)
        if letter in "WPL":
            out += pack("<H", v & 0xFFFF)
        elif letter == "D":
            out += pack("<I", v & 0xFFFFFFFF)
        elif letter == "z":
            out += b"" if v is None else (v.encode() if isinstance(v, str) else v) + b"\0"
        elif letter in "bB":
            out += v
        else:
            raise ValueError("parameter item %s" % letter)
    if adesc is not None:
        out += adesc.encode() + b"\0"
    return out


def transact(srv, tid, params, data=b"", name=NAME):
    """One TRANSACTION: (SMB status, reply parameters, reply data)."""
    import bed
    srv.send_trans(tid, b"", name, params, data)
    pkt = srv.recvSMB()
    r = bed.Reply(b"\0\0\0\0" + pkt.getData())
    if r.status != 0 or r.wc < 10:
        return r.status, b"", b""
    body = r.raw[4:]
    pcount, poff = r.word(3), r.word(4)
    dcount, doff = r.word(6), r.word(7)
    rparams = body[poff:poff + pcount]
    if len(params) >= 2 and len(rparams) >= 2:
        log.append((unpack_from("<H", params)[0], unpack_from("<H", rparams)[0]))
    return r.status, rparams, body[doff:doff + dcount]


def check_capture(ck, timeout=30):
    """With the bed's capture (--capture): tshark decodes the server's replies as LANMAN, with
    the API and status of every reply in log in that order among them, and no malformed frame."""
    import bed

    def decoded():
        out = bed.tshark("-Y", "lanman && tcp.srcport == 139", "-T", "fields", "-e",
                         "lanman.function_code", "-e", "lanman.status")
        return [tuple(int(v) for v in ln.split("\t")) for ln in out.splitlines()
                if re.fullmatch(r"\d+\t\d+", ln)]

    def holds(got):
        it = iter(got)
        return all(want in it for want in log)

    bed.wait_for(lambda: holds(decoded()), timeout)
    got = decoded()
    ck.check(log != [] and holds(got),
             "tshark decodes the replies %r, the script read %r" % (got, log))
    bad = bed.tshark("-Y", "_ws.malformed && tcp.srcport == 139")
    ck.check(bad.strip() == "", "malformed frames:\n" + bad)


class Reply:
    def __init__(self):
        self.smb_status = 0
        self.status = None
        self.converter = 0
        self.params = []   # values of the reply parameter items (e, h, g, i)
        self.entries = None
        self.records = []  # one list of values per record; auxiliary records in .aux
        self.malformed = False


def _record(desc, data, pos, conv, out):
    """Reads one fixed record at pos; returns (new pos, auxiliary count or None)."""
    aux = None
    for letter, count in items(desc):
        n = count or 1
        if letter == "W" or letter == "N":
            v = unpack_from("<H", data, pos)[0]
            pos += 2
            if letter == "N":
                aux = v
            out.append(v)
        elif letter == "D":
            out.append(unpack_from("<I", data, pos)[0])
            pos += 4
        elif letter == "B":
            if count is None:
                out.append(data[pos])
                pos += 1
            else:
                out.append(data[pos:pos + n].split(b"\0")[0].decode("latin-1"))
                pos += n
        elif letter == "z":
            off = unpack_from("<I", data, pos)[0] & 0xFFFF
            pos += 4
            at = off - conv
            if off == 0:
                out.append(None)
            elif at < 0 or at >= len(data):
                raise ValueError("text offset %#x outside the data" % off)
            else:
                out.append(data[at:data.index(b"\0", at)].decode("latin-1"))
        elif letter == "l":
            off = unpack_from("<H", data, pos)[0]
            pos += 4
            at = off - conv
            out.append(unpack_from("<I", data, at)[0] if off and 0 <= at < len(data) else None)
        elif letter in "bd":
            pos += 4
            out.append(None)
        elif letter == "h":
            out.append(unpack_from("<%dH" % n, data, pos))
            pos += 2 * n
        else:
            raise ValueError("data item %s" % letter)
    return pos, aux


def decode(params, data, pdesc, ddesc="", adesc=None, records=None):
    """The reply by the request's descriptors. records: how many records to read (the e value
    when None, else 1 when the data descriptor is not empty)."""
    r = Reply()
    if len(params) < 4:
        r.status = unpack_from("<H", params)[0] if len(params) >= 2 else None
        return r
    r.status, r.converter = unpack_from("<HH", params)
    pos = 4
    for letter, count in items(pdesc):
        n = count or 1
        if letter == "e":
            r.entries = unpack_from("<H", params, pos)[0]
            pos += 2
        elif letter == "h":
            r.params.append(unpack_from("<H", params, pos)[0] if n == 1 else
                            unpack_from("<%dH" % n, params, pos))
            pos += 2 * n
        elif letter == "i":
            r.params.append(unpack_from("<I", params, pos)[0])
            pos += 4 * n
        elif letter == "g":
            r.params.append(params[pos:pos + n])
            pos += n
    if not ddesc or not data:
        return r
    count = records if records is not None else (r.entries if r.entries is not None else 1)
    pos = 0
    try:
        for _ in range(count):
            rec = []
            pos, aux = _record(ddesc, data, pos, r.converter, rec)
            rec_aux = []
            for _ in range(aux or 0):
                a = []
                pos, _ = _record(adesc, data, pos, r.converter, a)
                rec_aux.append(a)
            r.records.append(Record(rec, rec_aux))
    except (ValueError, IndexError, TypeError) as e:
        r.malformed = str(e) or True
    return r


class Record(list):
    def __init__(self, values, aux):
        super().__init__(values)
        self.aux = aux


def call(srv, tid, api, pdesc, ddesc, values=(), data=b"", adesc=None, records=None):
    """Sends one API and decodes its reply."""
    status, params, rdata = transact(srv, tid, request(api, pdesc, ddesc, values, adesc), data)
    r = decode(params, rdata, pdesc, ddesc, adesc, records)
    r.smb_status = status
    return r


def record(desc, values):
    """A send-buffer record by descriptor: the fixed part, then the texts its z items point at
    (offsets from the start of the buffer; None is a null pointer)."""
    fixed = b""
    texts = []
    for (letter, count), v in zip([i for i in items(desc)], values):
        n = count or 1
        if letter == "W":
            fixed += pack("<H", v & 0xFFFF)
        elif letter == "D":
            fixed += pack("<I", v & 0xFFFFFFFF)
        elif letter == "B":
            if count is None:
                fixed += bytes([v & 0xFF])
            else:
                b = v.encode() if isinstance(v, str) else v
                fixed += b[:n].ljust(n, b"\0")
        elif letter in "zl":
            texts.append((len(fixed), v))
            fixed += b"\0\0\0\0"
        else:
            raise ValueError("record item %s" % letter)
    out = bytearray(fixed)
    for at, v in texts:
        if v is None:
            continue
        out[at:at + 4] = pack("<I", len(out))
        out += (v.encode() if isinstance(v, str) else v) + (b"\0" if isinstance(v, str) else b"")
    return bytes(out)
