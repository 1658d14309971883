#!/usr/bin/python3
"""The client byte oracle of the service interfaces: impacket's requests and replies of srvsvc,
eventlog, winreg, svcctl, wkssvc and browser operations (browser's with impacket's generic ndr
classes over its srvsvc records: impacket has no browser module).

    /usr/bin/python3 lib/netstub/tests/client_vectors.py gen
        writes vectors/client.txt, one "name hex" line per case: the reply impacket builds for
        the case's values (run by hand when a case changes);
    /usr/bin/python3 lib/netstub/tests/client_vectors.py check NAME HEX
        parses HEX, the request our client stub sent for case NAME, with impacket's request
        class and compares its fields with the values the case sends; exit 1 with the
        differences when they differ.

netstub_vectors_test plays each reply to our client stubs from rpctestsrv -X, compares what
they unmarshal with the same values, and checks the requests they sent here. Referent ids and
padding are each side's own, so requests and replies are compared by value, never by bytes.
The open calls of eventlog and winreg send a server name of one character: impacket's classes
send a whole string there, so those two requests use classes with the one-character form.
"""
import os
import sys

from impacket.dcerpc.v5 import even, ndr, rrp, scmr, srvs, wkst
from impacket.dcerpc.v5.dtypes import LPULONG, LPWSTR, NULL, RPC_UNICODE_STRING

HERE = os.path.dirname(os.path.abspath(__file__))
SERVER = "\\\\srv\x00"
# The 20-byte context handles the replies return.
HANDLE = bytes([0, 0, 0, 0]) + bytes(range(0x41, 0x51))


class PWCHAR(ndr.NDRPOINTER):
    """A unique pointer to one UTF-16 unit."""
    referent = (("Data", ndr.NDRUSHORT),)


class OpenELW1(ndr.NDRCALL):
    opnum = 7
    structure = (("UNCServerName", PWCHAR), ("ModuleName", RPC_UNICODE_STRING),
                 ("RegModuleName", RPC_UNICODE_STRING), ("MajorVersion", ndr.NDRULONG),
                 ("MinorVersion", ndr.NDRULONG))


class OpenLocalMachine1(ndr.NDRCALL):
    opnum = 2
    structure = (("ServerName", PWCHAR), ("samDesired", ndr.NDRULONG))


# browser's I_BrowserrServerEnum: the server-enumeration structure at levels 100 and 101.
class SERVER_INFO_101_ARRAY(ndr.NDRUniConformantArray):
    item = srvs.SERVER_INFO_101


class PSERVER_INFO_101_ARRAY(ndr.NDRPOINTER):
    referent = (("Data", SERVER_INFO_101_ARRAY),)


class SERVER_INFO_101_CONTAINER(ndr.NDRSTRUCT):
    structure = (("EntriesRead", ndr.NDRULONG), ("Buffer", PSERVER_INFO_101_ARRAY))


class PSERVER_INFO_101_CONTAINER(ndr.NDRPOINTER):
    referent = (("Data", SERVER_INFO_101_CONTAINER),)


class SERVER_ENUM_UNION(ndr.NDRUNION):
    commonHdr = (("tag", ndr.NDRULONG),)
    union = {101: ("Level101", PSERVER_INFO_101_CONTAINER)}


class SERVER_ENUM_STRUCT(ndr.NDRSTRUCT):
    structure = (("Level", ndr.NDRULONG), ("ServerInfo", SERVER_ENUM_UNION))


class I_BrowserrServerEnum(ndr.NDRCALL):
    opnum = 0
    structure = (("ServerName", LPWSTR), ("TransportName", LPWSTR), ("ClientName", LPWSTR),
                 ("InfoStruct", SERVER_ENUM_STRUCT), ("PreferedMaximumLength", ndr.NDRULONG),
                 ("ServerType", ndr.NDRULONG), ("Domain", LPWSTR),
                 ("ResumeHandle", LPULONG))


class I_BrowserrServerEnumResponse(ndr.NDRCALL):
    structure = (("InfoStruct", SERVER_ENUM_STRUCT), ("TotalEntries", ndr.NDRULONG),
                 ("ResumeHandle", LPULONG), ("ErrorCode", ndr.NDRULONG))


def enum_reply():
    r = I_BrowserrServerEnumResponse()
    r["InfoStruct"]["Level"] = 101
    r["InfoStruct"]["ServerInfo"]["tag"] = 101
    c = PSERVER_INFO_101_CONTAINER()
    rows = []
    for name, kind, comment in (("TESTSRV", 0x9003, "the test server"), ("PEERSRV", 0x3, "")):
        e = srvs.SERVER_INFO_101()
        e["sv101_platform_id"] = 500
        e["sv101_name"] = name + "\x00"
        e["sv101_version_major"] = 4
        e["sv101_version_minor"] = 0
        e["sv101_type"] = kind
        e["sv101_comment"] = comment + "\x00" if comment else NULL
        rows.append(e)
    c["EntriesRead"] = 2
    c["Buffer"] = rows
    r["InfoStruct"]["ServerInfo"]["Level101"] = c
    r["TotalEntries"] = 2
    r["ResumeHandle"] = NULL
    r["ErrorCode"] = 0
    return r


def handle(cls):
    h = cls()
    h.fromString(HANDLE)
    return h


def fill(obj, values):
    for k, v in values.items():
        obj[k] = v
    return obj


# name -> (request class, the request's field values, the reply builder).
def share_reply():
    r = srvs.NetrShareGetInfoResponse()
    r["InfoStruct"]["tag"] = 1
    info = srvs.LPSHARE_INFO_1()
    info["shi1_netname"] = "PUBLIC\x00"
    info["shi1_type"] = 0
    info["shi1_remark"] = "for everyone\x00"
    r["InfoStruct"]["ShareInfo1"] = info
    r["ErrorCode"] = 0
    return r


def tod_reply():
    r = srvs.NetrRemoteTODResponse()
    tod = srvs.LPTIME_OF_DAY_INFO()
    for i, (k, _) in enumerate(srvs.TIME_OF_DAY_INFO.structure):
        tod[k] = 1000 + i
    r["BufferPtr"] = tod
    r["ErrorCode"] = 0
    return r


def wksta_reply():
    r = wkst.NetrWkstaGetInfoResponse()
    r["WkstaInfo"]["tag"] = 100
    info = wkst.LPWKSTA_INFO_100()
    info["wki100_platform_id"] = 500
    info["wki100_computername"] = "SRV\x00"
    info["wki100_langroup"] = "TESTDOM\x00"
    info["wki100_ver_major"] = 4
    info["wki100_ver_minor"] = 1
    r["WkstaInfo"]["WkstaInfo100"] = info
    r["ErrorCode"] = 0
    return r


def open_reply(cls, field, kind):
    r = cls()
    r[field] = handle(kind)
    r["ErrorCode"] = 0
    return r


def status_reply():
    r = scmr.RQueryServiceStatusResponse()
    for k, v in zip(("dwServiceType", "dwCurrentState", "dwControlsAccepted", "dwWin32ExitCode",
                     "dwServiceSpecificExitCode", "dwCheckPoint", "dwWaitHint"),
                    (0x10, 4, 5, 0, 7, 8, 9)):
        r["lpServiceStatus"][k] = v
    r["ErrorCode"] = 0
    return r


def simple_reply(cls, **values):
    return fill(cls(), values)


CASES = {
    "srvs_sharegetinfo1": (srvs.NetrShareGetInfo,
                           {"ServerName": SERVER, "NetName": "PUBLIC\x00", "Level": 1},
                           share_reply),
    "srvs_remotetod": (srvs.NetrRemoteTOD, {"ServerName": SERVER}, tod_reply),
    "wkst_wkstagetinfo100": (wkst.NetrWkstaGetInfo, {"ServerName": SERVER, "Level": 100},
                             wksta_reply),
    "even_openelw": (OpenELW1,
                     {"UNCServerName": 0x5C, "ModuleName": "System", "RegModuleName": "",
                      "MajorVersion": 1, "MinorVersion": 1},
                     lambda: open_reply(even.ElfrOpenELWResponse, "LogHandle", even.IELF_HANDLE)),
    "even_numberofrecords": (even.ElfrNumberOfRecords, {"LogHandle": HANDLE},
                             lambda: simple_reply(even.ElfrNumberOfRecordsResponse,
                                                  NumberOfRecords=42, ErrorCode=0)),
    "rrp_openlocalmachine": (OpenLocalMachine1, {"ServerName": 0x5C, "samDesired": 0x02000000},
                             lambda: open_reply(rrp.OpenLocalMachineResponse, "phKey", rrp.RPC_HKEY)),
    "rrp_getversion": (rrp.BaseRegGetVersion, {"hKey": HANDLE},
                       lambda: simple_reply(rrp.BaseRegGetVersionResponse, lpdwVersion=5,
                                            ErrorCode=0)),
    "scmr_openscmanagerw": (scmr.ROpenSCManagerW,
                            {"lpMachineName": SERVER, "lpDatabaseName": "ServicesActive\x00",
                             "dwDesiredAccess": 1},
                            lambda: open_reply(scmr.ROpenSCManagerWResponse, "lpScHandle",
                                               scmr.SC_RPC_HANDLE)),
    "scmr_queryservicestatus": (scmr.RQueryServiceStatus, {"hService": HANDLE}, status_reply),
    "brow_serverenum101": (I_BrowserrServerEnum,
                           {"ServerName": SERVER, "TransportName": None, "ClientName": None,
                            "PreferedMaximumLength": 0xFFFFFFFF, "ServerType": 3,
                            "Domain": "TESTDOM\x00", "ResumeHandle": None},
                           enum_reply),
}


def plain(v):
    """A field's value as bytes, text or a number, for the comparison."""
    while isinstance(v, ndr.NDR) and not isinstance(v, ndr.NDRSTRUCT):
        v = v["Data"] if "Data" in v.fields else v.getData()
    if isinstance(v, ndr.NDRPOINTER):
        return plain(v["Data"]) if v["ReferentID"] else None
    if isinstance(v, ndr.NDRSTRUCT):
        if "Buffer" in v.fields and "Length" in v.fields:  # a counted string
            return v["Buffer"] if v["Length"] else ""
        return v.getData()
    return v


def check(name, hexdata):
    cls, want, _ = CASES[name]
    req = cls(bytes.fromhex(hexdata))
    bad = []
    for k, v in want.items():
        got = plain(req[k])
        if isinstance(v, bytes) and not isinstance(got, bytes):
            got = req[k].getData()
        # An empty counted string travels with a null buffer from our side, with an empty one
        # from impacket's: the same value.
        empty = ("", b"", None)
        if got in empty and v in empty:
            continue
        if got != v:
            bad.append("%s: %r, impacket sends %r" % (k, got, v))
    for b in bad:
        print("%s %s" % (name, b))
    return 1 if bad else 0


def gen():
    with open(os.path.join(HERE, "vectors", "client.txt"), "w") as f:
        f.write("# Written by client_vectors.py gen: impacket's replies, \"name hex\".\n")
        for name, (_, _, reply) in CASES.items():
            f.write("%s %s\n" % (name, reply().getData().hex()))


if __name__ == "__main__":
    if sys.argv[1:2] == ["gen"]:
        gen()
    elif sys.argv[1:2] == ["check"] and len(sys.argv) == 4:
        sys.exit(check(sys.argv[2], sys.argv[3]))
    else:
        print(__doc__)
        sys.exit(2)
