# ozkbed-args: --capture
# \PIPE\browser with impacket's generic ndr (it has no browser module) against `bedtool browser
# serve`: I_BrowserrServerEnum at level 101 for every type gives each entry with its type,
# versions and comment, platform id 0 and the resume handle set to 0; 0x40000000 gives all, 0
# none, 0x80000000 asks for the domain list whatever the domain; level 100 carries the names;
# the Ex form lists the same; an empty list gives 0 entries, a 2-byte answer 71 gives 71, level
# 102 gives 124 and a stopped browser 2184, neither asking ozk.ctrl. Other domains need the
# primary role bit (2226); the statistics after a reset are zero with this server process's
# start as NT time; opnums 1, 4, 9 and 10 give 50, 3 and 7 give 0, 8 echoes its structure.
# tshark finds no malformed browser frame (beyond its dissector's own assertions).
import struct
import time

import bed
from impacket.dcerpc.v5 import ndr, srvs
from impacket.dcerpc.v5.dtypes import LPULONG, LPWSTR, NULL
from impacket.dcerpc.v5.rpcrt import DCERPCException
from impacket.uuid import uuidtup_to_bin

ck = bed.Checks()
UUID = uuidtup_to_bin(("6BFFD098-A112-3610-9833-012892020162", "0.0"))
VISIBLE = bed.SC_MCPCOUNTS + 4 * 23  # _mcp_VISIBLESRVS requests ozk.ctrl has taken

SERVERS = ("ALPHA 4 10 0x00000003 the first server\n"
           "BRAVO 5 0 0x00001000\n"
           "CHARLIE 3 51 0x80000005 third of three\n")


class SERVER_INFO_100_ARRAY(ndr.NDRUniConformantArray):
    item = srvs.SERVER_INFO_100


class SERVER_INFO_101_ARRAY(ndr.NDRUniConformantArray):
    item = srvs.SERVER_INFO_101


class PSERVER_INFO_100_ARRAY(ndr.NDRPOINTER):
    referent = (("Data", SERVER_INFO_100_ARRAY),)


class PSERVER_INFO_101_ARRAY(ndr.NDRPOINTER):
    referent = (("Data", SERVER_INFO_101_ARRAY),)


class SERVER_INFO_100_CONTAINER(ndr.NDRSTRUCT):
    structure = (("EntriesRead", ndr.NDRULONG), ("Buffer", PSERVER_INFO_100_ARRAY))


class SERVER_INFO_101_CONTAINER(ndr.NDRSTRUCT):
    structure = (("EntriesRead", ndr.NDRULONG), ("Buffer", PSERVER_INFO_101_ARRAY))


class PSERVER_INFO_100_CONTAINER(ndr.NDRPOINTER):
    referent = (("Data", SERVER_INFO_100_CONTAINER),)


class PSERVER_INFO_101_CONTAINER(ndr.NDRPOINTER):
    referent = (("Data", SERVER_INFO_101_CONTAINER),)


class SERVER_ENUM_UNION(ndr.NDRUNION):
    commonHdr = (("tag", ndr.NDRULONG),)
    union = {100: ("Level100", PSERVER_INFO_100_CONTAINER),
             101: ("Level101", PSERVER_INFO_101_CONTAINER)}


class SERVER_ENUM_STRUCT(ndr.NDRSTRUCT):
    structure = (("Level", ndr.NDRULONG), ("ServerInfo", SERVER_ENUM_UNION))


class I_BrowserrServerEnum(ndr.NDRCALL):
    opnum = 0
    structure = (("ServerName", LPWSTR), ("TransportName", LPWSTR), ("ClientName", LPWSTR),
                 ("InfoStruct", SERVER_ENUM_STRUCT), ("PreferedMaximumLength", ndr.NDRULONG),
                 ("ServerType", ndr.NDRULONG), ("Domain", LPWSTR), ("ResumeHandle", LPULONG))


class I_BrowserrServerEnumResponse(ndr.NDRCALL):
    structure = (("InfoStruct", SERVER_ENUM_STRUCT), ("TotalEntries", ndr.NDRULONG),
                 ("ResumeHandle", LPULONG), ("ErrorCode", ndr.NDRULONG))


class I_BrowserrServerEnumEx(ndr.NDRCALL):
    opnum = 11
    structure = (("ServerName", LPWSTR), ("TransportName", LPWSTR), ("ClientName", LPWSTR),
                 ("InfoStruct", SERVER_ENUM_STRUCT), ("PreferedMaximumLength", ndr.NDRULONG),
                 ("ServerType", ndr.NDRULONG), ("Domain", LPWSTR), ("FirstNameToReturn", LPWSTR))


class I_BrowserrServerEnumExResponse(ndr.NDRCALL):
    structure = (("InfoStruct", SERVER_ENUM_STRUCT), ("TotalEntries", ndr.NDRULONG),
                 ("ErrorCode", ndr.NDRULONG))


def enum(d, level, stype, domain=NULL, resume=None, ex=False):
    """(status, total, records, resume handle) of an enumeration."""
    r = I_BrowserrServerEnumEx() if ex else I_BrowserrServerEnum()
    r["ServerName"] = "\\\\TESTSRV\x00"
    r["TransportName"] = NULL
    r["ClientName"] = NULL
    r["InfoStruct"]["Level"] = level
    r["InfoStruct"]["ServerInfo"]["tag"] = level
    arm = "Level%d" % level
    c = PSERVER_INFO_100_CONTAINER() if level == 100 else PSERVER_INFO_101_CONTAINER()
    c["EntriesRead"] = 0
    c["Buffer"] = NULL
    r["InfoStruct"]["ServerInfo"][arm] = c
    r["PreferedMaximumLength"] = 0xFFFFFFFF
    r["ServerType"] = stype
    r["Domain"] = domain
    if ex:
        r["FirstNameToReturn"] = "ZULU\x00"
    else:
        r["ResumeHandle"] = resume if resume is not None else NULL
    try:
        rep = d.request(r, checkError=False)
    except DCERPCException as e:
        return e.get_error_code(), None, None, None
    status = rep["ErrorCode"]
    recs = []
    if status == 0 and rep["InfoStruct"]["ServerInfo"][arm]["Buffer"] != NULL:
        recs = list(rep["InfoStruct"]["ServerInfo"][arm]["Buffer"])
    res = None if ex or resume is None else rep["ResumeHandle"]
    return status, rep["TotalEntries"], recs, res


def raw(d, opnum, stub):
    d.call(opnum, stub)
    return d.recv()


def status_of(rep):
    return struct.unpack("<I", rep[-4:])[0]


def wide(text):
    """A [string] wide string: maximum, offset, actual count, the units, padded to 4."""
    u = (text + "\0").encode("utf-16le")
    b = struct.pack("<III", len(u) // 2, 0, len(u) // 2) + u
    return b + b"\0" * (-len(b) % 4)


def nm(rec, field):
    return rec[field].rstrip("\0") if rec[field] else None


d = bed.rpc("browser", UUID)
b = bed.Browser(SERVERS, serve=True)
try:
    ck.check(bed.scnts(bed.SC_FLAGS & ~3) >> (8 * (bed.SC_FLAGS & 3)) & 0x04,
             "bedtool browser serve sets the running bit")
    st, total, recs, res = enum(d, 101, 0xFFFFFFFF, resume=55)
    got = [(nm(x, "sv101_name"), x["sv101_platform_id"], x["sv101_version_major"],
            x["sv101_version_minor"], x["sv101_type"], nm(x, "sv101_comment")) for x in recs]
    ck.check(st == 0 and total == 3 and res == 0 and got ==
             [("ALPHA", 0, 4, 10, 3, "the first server"), ("BRAVO", 0, 5, 0, 0x1000, None),
              ("CHARLIE", 0, 3, 51, 0x80000005, "third of three")],
             "level 101, every type: %s %s %s %r" % (st, total, res, got))

    def names(level, stype, domain=NULL, ex=False):
        st, total, recs, _ = enum(d, level, stype, domain, ex=ex)
        field = "sv%d_name" % level
        return st, total, [nm(x, field) for x in recs]

    for stype, domain, want, code in (
            (0x40000000, "TESTDOM\x00", ["ALPHA", "BRAVO", "CHARLIE"], 1),
            (0, NULL, [], 1),
            (0x00000004, NULL, ["CHARLIE"], 1),
            (0x80000000, "OTHERDOM\x00", ["CHARLIE"], 12)):
        asked = len(b.questions())
        st, total, got = names(100, stype, domain)
        # The browser's log line reaches the reader thread after its answer.
        bed.wait_for(lambda: len(b.questions()) > asked, 10)
        q = b.questions()[asked:]
        ck.check(st == 0 and total == len(want) and got == want,
                 "type 0x%08x: %s %s %r" % (stype, st, total, got))
        ck.check(q and q[-1][0] == code and q[-1][2] == ("" if code == 12 or domain is NULL else
                                                          domain.rstrip("\0")),
                 "type 0x%08x asked %r" % (stype, q))
    st, total, got = names(101, 0x1000, ex=True)
    ck.check(st == 0 and total == 1 and got == ["BRAVO"], "Ex: %s %s %r" % (st, total, got))

    # Level 102 and a stopped browser are refused before ozk.ctrl is asked.
    before = bed.scnts(VISIBLE)
    # Level 102 has the empty arm: no container travels.
    rep = raw(d, 0, struct.pack("<IIIIIIIII", 0, 0, 0, 102, 102, 0xFFFFFFFF, 0xFFFFFFFF, 0, 0))
    ck.check(status_of(rep) == 124 and struct.unpack("<II", rep[:8]) == (102, 102),
             "level 102: %s" % rep.hex())
    bed.set_browser_flag(False)
    st, _, _, _ = enum(d, 101, 0xFFFFFFFF)
    ck.check(st == 2184, "browser stopped: %s" % st)
    ck.check(bed.scnts(VISIBLE) == before, "_mcp_VISIBLESRVS sent for 102 or a stopped browser")
finally:
    b.stop()

for text, want in (("", 0), ("STATUS 71\n", 71)):
    b = bed.Browser(text, serve=True)
    try:
        st, total, recs, _ = enum(d, 101, 0xFFFFFFFF)
        ck.check(st == want and (want or (total == 0 and recs == [])),
                 "answer %r: %s %s %r" % (text, st, total, recs))
    finally:
        b.stop()

# Other domains: the primary controller's role bit first, then level 100 only.
other = struct.pack("<IIII", 0, 100, 100, 0)
bed.bedtool("shm", "set", "Scnts", bed.SC_SERVERROLE, 0x10)
ck.check(status_of(raw(d, 2, other)) == 2226, "other domains, backup role")
bed.bedtool("shm", "set", "Scnts", bed.SC_SERVERROLE, 0x08)
rep = raw(d, 2, other)
ck.check(status_of(rep) == 0 and struct.unpack("<IIII", rep[:16]) == (100, 100, 0, 0),
         "other domains, primary: %s" % rep.hex())
ck.check(status_of(raw(d, 2, struct.pack("<IIII", 0, 101, 101, 0))) == 124,
         "other domains, level 101")
bed.bedtool("shm", "set", "Scnts", bed.SC_SERVERROLE, 0)

# The statistics: reset, then read back as zero counts after this process's start.
ck.check(status_of(raw(d, 6, struct.pack("<I", 0))) == 0, "reset statistics")
rep = raw(d, 5, struct.pack("<I", 0))
ptr = struct.unpack("<I", rep[:4])[0]
start = struct.unpack("<Q", rep[8:16])[0] if len(rep) >= 16 else 0
unix = start // 10000000 - 11644473600
created = bed.scnts(bed.SC_CTIME)
ck.check(status_of(rep) == 0 and ptr != 0 and len(rep) == 8 + 96 + 4 and
         created - 2 <= unix <= time.time() + 2 and rep[16:-4] == bytes(len(rep) - 20),
         "statistics after a reset (created %d): %s" % (created, rep.hex()))

# The fixed answers.
for opnum, stub, want in (
        (1, struct.pack("<III", 0, 1, 2), 50),
        (3, struct.pack("<I", 0), 0),
        # The byte string is empty: tshark reads this operation's string as wide characters.
        (4, struct.pack("<IIII", 0, 1, 0, 1) + b"\0\0\0\0", 50),
        (7, struct.pack("<I", 0), 0),
        (9, struct.pack("<I", 0) + wide("TESTDOM") + struct.pack("<II", 0, 1), 50),
        (10, struct.pack("<III", 0, 0, 0), 50)):
    ck.check(status_of(raw(d, opnum, stub)) == want, "opnum %d" % opnum)
record = bytes(range(48))
rep = raw(d, 8, struct.pack("<IIIII", 0, 100, 100, 100, 0x20000) +
          struct.pack("<III", 1, 0x20004, 1) + record)
ck.check(status_of(rep) == 0 and struct.unpack("<II", rep[:8]) == (100, 100) and
         struct.unpack("<I", rep[12:16])[0] == 1 and record in rep,
         "statistics get echoes: %s" % rep.hex())
d.disconnect()

# The capture is written behind the traffic: wait for the last reply to reach it.
bed.wait_for(lambda: "NetrBrowserStatisticsGet response" in bed.tshark("-Y", "rpc_browser"), 30)
# tshark's browser dissector trips its own assertion on the pointer arrays of several replies
# ("Dissector bug"); those frames are left aside, any other malformed one is a fault.
bad = bed.tshark("-Y", 'rpc_browser && _ws.malformed && !(_ws.expert.message contains "Dissector '
                 'bug" || _ws.expert.message contains "failed assertion")')
ck.check(bad.strip() == "", "malformed frames:\n" + bad)
ck.check("BrowserrServerEnum" in bed.tshark("-Y", "rpc_browser"), "tshark decodes no browser frame")
ck.done()
