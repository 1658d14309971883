#!/usr/bin/python3
"""The byte oracle of the administration clients: impacket's srvs, scmr, rrp and even requests and
replies of the calls the C_Netp*, C_*ServiceA, C_Reg* and C_Elf* wrappers make (the ANSI forms
of svcctl and eventlog with impacket's generic ndr classes over its records: impacket has only
the wide ones).

    /usr/bin/python3 lib/netstub/tests/admin_vectors.py gen
        writes vectors/admin.txt, one "name hex" line per case: the reply impacket builds for
        the case's values (run by hand when a case changes);
    /usr/bin/python3 lib/netstub/tests/admin_vectors.py check NAME HEX
        parses HEX, the request our wrapper's stub sent for case NAME, with impacket's request
        class and compares its fields ("A.B" names a field of a field) with the values the case
        sends; exit 1 with the differences.

netstub_admin_vectors_test calls the wrappers against rpctestsrv -X playing these replies.
Referent ids and padding are each side's own, so requests are compared by value.
"""
import contextlib
import io
import os
import sys

from impacket import crypto

from impacket.dcerpc.v5 import even, ndr, rrp, scmr, srvs
from impacket.dcerpc.v5.dtypes import LPBYTE, LPDWORD, LPSTR, NULL, RPC_UNICODE_STRING, STR

HERE = os.path.dirname(os.path.abspath(__file__))
SERVER = "\\\\srv\x00"
HANDLE = bytes([0, 0, 0, 0]) + bytes(range(0x41, 0x51))
# The session key netstub_admin_vectors_test gives the service control client.
KEY = bytes(range(1, 17))
SD = bytes.fromhex("010004801400000000000000000000000000000001020000000000052000000020020000")


class PWCHAR(ndr.NDRPOINTER):
    """A unique pointer to one UTF-16 unit (the one-character server names)."""
    referent = (("Data", ndr.NDRUSHORT),)


class PCHAR(ndr.NDRPOINTER):
    referent = (("Data", ndr.NDRCHAR),)


# ---- svcctl's ANSI forms ------------------------------------------------------------------------
class ROpenSCManagerA(ndr.NDRCALL):
    opnum = 27
    structure = (("lpMachineName", LPSTR), ("lpDatabaseName", LPSTR),
                 ("dwDesiredAccess", ndr.NDRULONG))


class ROpenServiceA(ndr.NDRCALL):
    opnum = 28
    structure = (("hSCManager", scmr.SC_RPC_HANDLE), ("lpServiceName", STR),
                 ("dwDesiredAccess", ndr.NDRULONG))


class RChangeServiceConfigA(ndr.NDRCALL):
    """The dependencies travel as a wide string array, the password encrypted (bytes)."""
    opnum = 23
    structure = (("hService", scmr.SC_RPC_HANDLE), ("dwServiceType", ndr.NDRULONG),
                 ("dwStartType", ndr.NDRULONG), ("dwErrorControl", ndr.NDRULONG),
                 ("lpBinaryPathName", LPSTR), ("lpLoadOrderGroup", LPSTR),
                 ("lpdwTagId", LPDWORD), ("lpDependencies", LPBYTE), ("dwDependSize", ndr.NDRULONG),
                 ("lpServiceStartName", LPSTR), ("lpPassword", LPBYTE), ("dwPwSize", ndr.NDRULONG),
                 ("lpDisplayName", LPSTR))


def encrypted(password):
    """impacket's encryption of a service password under the session key (it prints as it
    works: kept off the check's output)."""
    with contextlib.redirect_stdout(io.StringIO()):
        return crypto.encryptSecret(KEY, (password + "\x00").encode("utf-16le"))


class RQueryServiceConfigA(ndr.NDRCALL):
    opnum = 29
    structure = (("hService", scmr.SC_RPC_HANDLE), ("cbBufSize", ndr.NDRULONG))


class QUERY_SERVICE_CONFIGA(ndr.NDRSTRUCT):
    structure = (("dwServiceType", ndr.NDRULONG), ("dwStartType", ndr.NDRULONG),
                 ("dwErrorControl", ndr.NDRULONG), ("lpBinaryPathName", LPSTR),
                 ("lpLoadOrderGroup", LPSTR), ("dwTagId", ndr.NDRULONG),
                 ("lpDependencies", LPSTR), ("lpServiceStartName", LPSTR),
                 ("lpDisplayName", LPSTR))


class RQueryServiceConfigAResponse(ndr.NDRCALL):
    structure = (("lpServiceConfig", QUERY_SERVICE_CONFIGA), ("pcbBytesNeeded", ndr.NDRULONG),
                 ("ErrorCode", ndr.NDRULONG))


# ---- eventlog's ANSI open -----------------------------------------------------------------------
class CHAR_ARRAY(ndr.NDRUniConformantArray):
    item = "c"


class PCHAR_ARRAY(ndr.NDRPOINTER):
    referent = (("Data", CHAR_ARRAY),)


class RPC_STRING(ndr.NDRSTRUCT):
    """The A operations' string in this eventlog: only Length bytes travel, as a conformant
    array (no offset and actual count, unlike the published varying form)."""
    structure = (("Length", ndr.NDRUSHORT), ("MaximumLength", ndr.NDRUSHORT),
                 ("Data", PCHAR_ARRAY))


class ElfrOpenELA(ndr.NDRCALL):
    opnum = 14
    structure = (("UNCServerName", PCHAR), ("ModuleName", RPC_STRING),
                 ("RegModuleName", RPC_STRING), ("MajorVersion", ndr.NDRULONG),
                 ("MinorVersion", ndr.NDRULONG))


class RegisterEventSourceW1(ndr.NDRCALL):
    opnum = 8
    structure = (("UNCServerName", PWCHAR), ("ModuleName", RPC_UNICODE_STRING),
                 ("RegModuleName", RPC_UNICODE_STRING), ("MajorVersion", ndr.NDRULONG),
                 ("MinorVersion", ndr.NDRULONG))


class OpenUsers1(ndr.NDRCALL):
    opnum = 4
    structure = (("ServerName", PWCHAR), ("samDesired", ndr.NDRULONG))


def handle(cls):
    h = cls()
    h.fromString(HANDLE)
    return h


def fill(obj, **values):
    for k, v in values.items():
        obj[k] = v
    return obj


def open_reply(cls, field, kind):
    r = cls()
    r[field] = handle(kind)
    r["ErrorCode"] = 0
    return r


SHARES = (("DISK", 0, "the disk", "C:\\DISK"), ("IPC$", 0x80000003, "ipc", ""))


def share_enum_reply():
    r = srvs.NetrShareEnumResponse()
    r["InfoStruct"]["Level"] = 2
    r["InfoStruct"]["ShareInfo"]["tag"] = 2
    c = srvs.SHARE_INFO_2_CONTAINER()
    rows = []
    for name, kind, remark, path in SHARES:
        e = srvs.SHARE_INFO_2()
        e["shi2_netname"] = name + "\x00"
        e["shi2_type"] = kind
        e["shi2_remark"] = remark + "\x00"
        e["shi2_permissions"] = 0
        e["shi2_max_uses"] = 0xFFFFFFFF
        e["shi2_current_uses"] = 3
        e["shi2_path"] = path + "\x00" if path else NULL
        e["shi2_passwd"] = NULL
        rows.append(e)
    c["EntriesRead"] = len(rows)
    c["Buffer"] = rows
    r["InfoStruct"]["ShareInfo"]["Level2"] = c
    r["TotalEntries"] = len(rows)
    r["ResumeHandle"] = 0
    r["ErrorCode"] = 0
    return r


def share_get_reply():
    r = srvs.NetrShareGetInfoResponse()
    r["InfoStruct"]["tag"] = 502
    i = srvs.LPSHARE_INFO_502()
    i["shi502_netname"] = "PUBLIC\x00"
    i["shi502_type"] = 0
    i["shi502_remark"] = "for everyone\x00"
    i["shi502_permissions"] = 0
    i["shi502_max_uses"] = 10
    i["shi502_current_uses"] = 1
    i["shi502_path"] = "C:\\PUB\x00"
    i["shi502_passwd"] = NULL
    i["shi502_reserved"] = len(SD)
    i["shi502_security_descriptor"] = list(SD)
    r["InfoStruct"]["ShareInfo502"] = i
    r["ErrorCode"] = 0
    return r


def disk_reply():
    r = srvs.NetrServerDiskEnumResponse()
    rows = []
    for d in ("C:\x00", "\x00"):
        e = srvs.DISK_INFO()
        e["Disk"] = d
        rows.append(e)
    r["DiskInfoStruct"]["EntriesRead"] = 2
    r["DiskInfoStruct"]["Buffer"] = rows
    r["TotalEntries"] = 1
    r["ResumeHandle"] = NULL
    r["ErrorCode"] = 0
    return r


def del_start_reply():
    r = srvs.NetrShareDelStartResponse()
    r["ContextHandle"] = HANDLE
    r["ErrorCode"] = 0
    return r


class NetrShareDelCommitResponse(ndr.NDRCALL):
    """impacket's reply class leaves out the handle, which is [in, out]."""
    structure = (("ContextHandle", srvs.SHARE_DEL_HANDLE), ("ErrorCode", ndr.NDRULONG))


def del_commit_reply():
    r = NetrShareDelCommitResponse()
    r["ContextHandle"] = bytes(20)
    r["ErrorCode"] = 0
    return r


def config_reply():
    r = RQueryServiceConfigAResponse()
    c = r["lpServiceConfig"]
    c["dwServiceType"] = 0x10
    c["dwStartType"] = 2
    c["dwErrorControl"] = 1
    c["lpBinaryPathName"] = "/usr/bin/true\x00"
    c["lpLoadOrderGroup"] = NULL
    c["dwTagId"] = 7
    c["lpDependencies"] = "A/B/\x00"
    c["lpServiceStartName"] = "LocalSystem\x00"
    c["lpDisplayName"] = "The service\x00"
    r["pcbBytesNeeded"] = 0
    r["ErrorCode"] = 0
    return r


def lock_reply():
    r = scmr.RLockServiceDatabaseResponse()
    r["lpLock"] = handle(scmr.SC_RPC_LOCK)
    r["ErrorCode"] = 0
    return r


def query_value_reply():
    r = rrp.BaseRegQueryValueResponse()
    data = "hello\x00".encode("utf-16le")
    r["lpType"] = 1
    r["lpData"] = list(data)
    r["lpcbData"] = len(data)
    r["lpcbLen"] = len(data)
    r["ErrorCode"] = 0
    return r


def enum_value_reply():
    r = rrp.BaseRegEnumValueResponse()
    r["lpValueNameOut"] = "Colour\x00"
    r["lpType"] = 4
    r["lpData"] = list((1234).to_bytes(4, "little"))
    r["lpcbData"] = 4
    r["lpcbLen"] = 4
    r["ErrorCode"] = 0
    return r


def report_request(values, sent):
    """impacket's ElfrReportEventW for the values, with the computer name and time our request
    carries (this machine's name, the time of the call)."""
    r = even.ElfrReportEventW()
    for k in ("LogHandle", "EventType", "EventCategory", "EventID", "NumStrings", "DataSize",
              "Flags", "RecordNumber", "TimeWritten"):
        r[k] = values[k]
    r["Time"] = int.from_bytes(sent[20:24], "little")
    # The computer name: Length bytes of UTF-16 after the struct and its conformance header.
    length = int.from_bytes(sent[40:42], "little")
    r["ComputerName"] = sent[60:60 + length].decode("utf-16le")
    r["UserSID"] = NULL
    r["Data"] = NULL
    for t in values["Strings"]:
        e = even.PRPC_UNICODE_STRING()
        e["Data"] = t
        r["Strings"].append(e)
    return r.getData()


def same_encoding(mine, theirs):
    """The differences between our bytes and impacket's that are allowed: padding (impacket
    fills it with 0xaa, 0xab or 0xbf, we with 0) and referent ids (ours 0x0002xxxx)."""
    if len(mine) != len(theirs):
        return ["length %d, impacket's %d" % (len(mine), len(theirs))]
    bad = []
    for i in range(0, len(mine), 4):
        a, b = mine[i:i + 4], theirs[i:i + 4]
        if a == b or (len(a) == 4 and a[2:] == b"\x02\x00" and b != bytes(4)):
            continue
        for j in range(len(a)):
            if a[j] != b[j] and not (a[j] == 0 and b[j] in (0xAA, 0xAB, 0xBF)):
                bad.append("offset %d: %s, impacket's %s" % (i, a.hex(), b.hex()))
                break
    return bad


def status(cls):
    return fill(cls(), ErrorCode=0)


# name -> (request class, the request's field values, the reply builder).
CASES = {
    "srvs_shareenum2": (srvs.NetrShareEnum,
                        {"ServerName": SERVER, "InfoStruct.Level": 2,
                         "PreferedMaximumLength": 0xFFFFFFFF, "ResumeHandle": 0},
                        share_enum_reply),
    "srvs_sharegetinfo502": (srvs.NetrShareGetInfo,
                             {"ServerName": SERVER, "NetName": "PUBLIC\x00", "Level": 502},
                             share_get_reply),
    "srvs_sharedel": (srvs.NetrShareDel,
                      {"ServerName": SERVER, "NetName": "IPC$X\x00", "Reserved": 0},
                      lambda: status(srvs.NetrShareDelResponse)),
    "srvs_sharedelstart": (srvs.NetrShareDelStart,
                           {"ServerName": SERVER, "NetName": "ipc$\x00", "Reserved": 0},
                           del_start_reply),
    "srvs_sharedelcommit": (srvs.NetrShareDelCommit, {"ContextHandle": HANDLE},
                            del_commit_reply),
    "srvs_diskenum": (srvs.NetrServerDiskEnum,
                      {"ServerName": SERVER, "Level": 0, "DiskInfoStruct.EntriesRead": 0,
                       "PreferedMaximumLength": 0xFFFFFFFF, "ResumeHandle": None},
                      disk_reply),
    "scmr_openscmanagera": (ROpenSCManagerA,
                            {"lpMachineName": SERVER.replace("\x00", "") + "\x00",
                             "lpDatabaseName": "ServicesActive\x00", "dwDesiredAccess": 0xF003F},
                            lambda: open_reply(scmr.ROpenSCManagerWResponse, "lpScHandle",
                                               scmr.SC_RPC_HANDLE)),
    "scmr_openservicea": (ROpenServiceA,
                          {"hSCManager": HANDLE, "lpServiceName": "Spooler\x00",
                           "dwDesiredAccess": 0xF01FF},
                          lambda: open_reply(scmr.ROpenServiceWResponse, "lpServiceHandle",
                                             scmr.SC_RPC_HANDLE)),
    "scmr_queryserviceconfiga": (RQueryServiceConfigA, {"hService": HANDLE, "cbBufSize": 8192},
                                 config_reply),
    "scmr_changeserviceconfiga": (RChangeServiceConfigA,
                                  {"hService": HANDLE, "dwServiceType": 0x10, "dwStartType": 3,
                                   "dwErrorControl": 1, "lpBinaryPathName": "/usr/bin/new\x00",
                                   "lpLoadOrderGroup": None, "lpdwTagId": None,
                                   "lpDependencies": "A\x00B\x00\x00".encode("utf-16le"),
                                   "dwDependSize": 10, "lpServiceStartName": None,
                                   "lpPassword": encrypted("secret"), "dwPwSize": 24,
                                   "lpDisplayName": "New name\x00"},
                                  lambda: fill(scmr.RChangeServiceConfigWResponse(),
                                               lpdwTagId=NULL, ErrorCode=0)),
    "scmr_lockservicedatabase": (scmr.RLockServiceDatabase, {"hSCManager": HANDLE}, lock_reply),
    "rrp_openusers": (OpenUsers1, {"ServerName": 0x5C, "samDesired": 0x02000000},
                      lambda: open_reply(rrp.OpenUsersResponse, "phKey", rrp.RPC_HKEY)),
    "rrp_openkey": (rrp.BaseRegOpenKey,
                    {"hKey": HANDLE, "lpSubKey": "Software\\Ozk\x00", "dwOptions": 0,
                     "samDesired": 0x20019},
                    lambda: open_reply(rrp.BaseRegOpenKeyResponse, "phkResult", rrp.RPC_HKEY)),
    "rrp_queryvalue": (rrp.BaseRegQueryValue,
                       {"hKey": HANDLE, "lpValueName": "Greeting\x00", "lpcbData": 200,
                        "lpcbLen": 0},
                       query_value_reply),
    "rrp_enumvalue": (rrp.BaseRegEnumValue,
                      {"hKey": HANDLE, "dwIndex": 3, "lpcbData": 8, "lpcbLen": 0},
                      enum_value_reply),
    "even_openela": (ElfrOpenELA,
                     {"UNCServerName": "\\", "ModuleName": "System",
                      "RegModuleName": "Application", "MajorVersion": 1, "MinorVersion": 1},
                     lambda: open_reply(even.ElfrOpenELWResponse, "LogHandle", even.IELF_HANDLE)),
    "even_registereventsourcew": (RegisterEventSourceW1,
                                  {"UNCServerName": 0x5C, "ModuleName": "Ozk",
                                   "RegModuleName": "", "MajorVersion": 1, "MinorVersion": 1},
                                  lambda: open_reply(even.ElfrRegisterEventSourceWResponse,
                                                     "LogHandle", even.IELF_HANDLE)),
    # tshark 4.0 reads the 16-bit event type as 32 bits; impacket reads it as sent.
    # impacket cannot read this request back (its parse of the string array goes astray on
    # its own encoding too): the case is checked against the request impacket builds.
    "even_reporteventw": (report_request,
                          {"LogHandle": HANDLE, "EventType": 4, "EventCategory": 0,
                           "EventID": 1000, "NumStrings": 2, "DataSize": 0, "Flags": 0,
                           "Strings": ["first", "second"], "RecordNumber": 0, "TimeWritten": 0},
                          lambda: fill(even.ElfrReportEventWResponse(), RecordNumber=7,
                                       TimeWritten=1798459200, ErrorCode=0)),
    "even_numberofrecords": (even.ElfrNumberOfRecords, {"LogHandle": HANDLE},
                             lambda: fill(even.ElfrNumberOfRecordsResponse(),
                                          NumberOfRecords=42, ErrorCode=0)),
}


def plain(v):
    """A field's value as bytes, text or a number, for the comparison."""
    while isinstance(v, ndr.NDR) and not isinstance(v, ndr.NDRSTRUCT):
        v = v["Data"] if "Data" in v.fields else v.getData()
    if isinstance(v, ndr.NDRPOINTER):
        return plain(v["Data"]) if v["ReferentID"] else None
    if isinstance(v, ndr.NDRSTRUCT):
        if "Buffer" in v.fields and "Length" in v.fields:  # a counted wide string
            return v["Buffer"] if v["Length"] else ""
        if isinstance(v, RPC_STRING):
            p = v.fields["Data"]
            if not v["Length"] or not p["ReferentID"]:
                return ""
            chars = p["Data"]
            return b"".join(c if isinstance(c, bytes) else bytes([c]) for c in chars).decode(
                "latin-1")
        if "Data" in v.fields and "ActualCount" in v.fields:  # a conformant string
            return plain(v["Data"])
        return v.getData()
    if isinstance(v, list) and all(isinstance(c, int) for c in v):
        return bytes(v)
    if isinstance(v, list) and all(isinstance(c, bytes) for c in v):
        return b"".join(v)
    if isinstance(v, bytes) and v[-1:] == b"\x00":
        return v.decode("latin-1")
    return v


def field(req, path):
    v = req
    for part in path.split("."):
        f = v.fields[part] if isinstance(v, ndr.NDR) and part in v.fields else v[part]
        # impacket's counted wide string reads as its text through the parent.
        v = v[part] if isinstance(f, RPC_UNICODE_STRING) else f
    return v


def check(name, hexdata):
    cls, want, _ = CASES[name]
    if not isinstance(cls, type):
        bad = same_encoding(bytes.fromhex(hexdata), cls(want, bytes.fromhex(hexdata)))
        for b in bad:
            print("%s %s" % (name, b))
        return 1 if bad else 0
    req = cls(bytes.fromhex(hexdata))
    bad = []
    for k, v in want.items():
        f = field(req, k)
        got = plain(f)
        if isinstance(v, bytes) and isinstance(got, str):
            got = got.encode("latin-1")
        elif isinstance(v, bytes) and not isinstance(got, bytes):
            got = f.getData()
        empty = ("", b"", None)
        if (got in empty and v in empty) or (isinstance(v, bytes) and got == v):
            continue
        if isinstance(got, bytes) and isinstance(v, str):
            got = got.decode("latin-1")
        if got != v:
            bad.append("%s: %r, impacket sends %r" % (k, got, v))
    for b in bad:
        print("%s %s" % (name, b))
    return 1 if bad else 0


def gen():
    with open(os.path.join(HERE, "vectors", "admin.txt"), "w") as f:
        f.write("# Written by admin_vectors.py gen: impacket's replies, \"name hex\".\n")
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
