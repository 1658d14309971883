#!/usr/bin/python3
"""Writes impacket's encodings of the catalogue values to vectors/impacket.txt.

Run by hand with Debian's /usr/bin/python3 and python3-impacket when the catalogue changes:

    /usr/bin/python3 lib/rpc/ndr/tests/gen_vectors.py

Each line is "name hex": the value impacket marshals for the catalogue entry of that name (the
same values catalogue.h holds). The unit tests unmarshal every line with our engine and compare
the values with the catalogue's, never the bytes (referent ids and padding are impacket's).
impacket writes little-endian IEEE only: the other data representations are in vectors/other.txt,
written by hand. The server interfaces' requests and replies go to vectors/<interface>.txt (see
"Server interfaces" below).
"""
import os
import random
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from impacket.dcerpc.v5 import ndr, srvs  # noqa: E402

import ndr_oracle as o  # noqa: E402


class UNION_IN_STRUCT(ndr.NDRSTRUCT):
    structure = (("sw", o.LONG), ("u", o.NONENCAP))


def value(cls, **fields):
    v = cls()
    for k, x in fields.items():
        v[k] = x
    return v


def share(netname, kind, remark):
    s = srvs.SHARE_INFO_1()
    s["shi1_netname"] = netname
    s["shi1_type"] = kind
    s["shi1_remark"] = remark if remark is not None else ndr.NULL
    return s


def shares():
    c = srvs.SHARE_INFO_1_CONTAINER()
    c["EntriesRead"] = 2
    c["Buffer"] = [share("a\0", 1, "r\0"), share("bc\0", 2, None)]
    return c


def union(tag, **arm):
    u = o.NONENCAP()
    u["tag"] = tag
    for k, x in arm.items():
        u[k] = x
    return u


def shorts(*xs):
    out = []
    for x in xs:
        s = o.SHORT()
        s["Data"] = x
        out.append(s)
    return out


def cv(cls, maximum, data):
    v = cls()
    v["Data"] = data
    v.fields["MaximumCount"] = maximum
    return v


# name -> the impacket value of the catalogue entry.
VALUES = {
    "long_ptr": lambda: value(o.LONG_PTR, Data=42),
    "null_ptr": lambda: ndr.NULL,
    "empty_cstring": lambda: value(o.CSTRING, Data=b"\0"),
    "wstring_abc": lambda: value(o.WSTR, Data="abc\0"),
    "cvarray_hyper_empty": lambda: cv(o.HYPER_CV, 5, []),
    "struct_ptr_member": lambda: value(o.WITH_PTR, a=10, p=5, b=11),
    "share_container": shares,
    "carray_param": lambda: value(o.SHORT_CARRAY, Data=shorts(1, 2, 3)),
    "fixed_array": lambda: value(o.FIXED, a=7, b=8),
    "varying_array": lambda: value(o.SHORT_VARYING, Data=shorts(1, 2)),
    "simple_struct": lambda: value(o.SIMPLE, a=1, b=2, c=3),
    "conformant_struct": lambda: value(o.CONFORMANT, n=3, d=value(o.SHORT_CARRAY, Data=shorts(1, 2, 3))),
    "wide_tail_struct": lambda: value(o.WIDE_TAIL, n=5, s=[0x78, 0x79, 0]),
    "union_in_struct": lambda: value(UNION_IN_STRUCT, sw=2, u=union(2, p=7)),
    "encap_union": lambda: union_encap(),
    "bounded_string": lambda: value(o.CHAR_VARYING, Data=b"hey\0"),
    "ptr_array": lambda: value(o.PTR_ARRAY, a=42, b=ndr.NULL),
    "float_struct": lambda: value(o.FLOATS, f=1.0, d=-3.0),
    "wstring_japanese": lambda: value(o.WSTR, Data="\u65e5\u672c\0"),
}


def union_encap():
    u = o.ENCAP()
    u["tag"] = 1
    u["l"] = 77
    return u


def encode(v):
    class Call(ndr.NDRCALL):
        structure = (("v", type(v)),)

    c = Call()
    c["v"] = v
    return c.getData()


def main():
    # impacket draws referent ids at random: a fixed seed keeps the file stable.
    random.seed(42)
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "vectors", "impacket.txt")
    lines = []
    for name, make in VALUES.items():
        if name == "null_ptr":
            data = b"\0\0\0\0"
        else:
            data = encode(make())
        lines.append(f"{name} {data.hex()}\n")
    with open(out, "w") as f:
        f.write("# Written by gen_vectors.py from impacket's NDR classes; do not edit.\n")
        f.writelines(lines)
    print(f"{len(lines)} vectors written to {out}")
    write_server_vectors()


# ---- Server interfaces ------------------------------------------------------------------------
#
# impacket's requests and replies of srvsvc, samr, lsarpc and netlogon operations, one file per
# interface (vectors/<interface>.txt, lines "Operation.req|rep[.variant] hex"). The interface
# tests in lib/rpc/ifs/tests serve each request with our server frame and read each reply with
# our client frame, and compare the values with the ones written here, which they repeat.

def call(cls, **fields):
    c = cls()
    for k, x in fields.items():
        c[k] = x
    return c.getData()


def srvsvc_share(level, i):
    """Share i (0 or 1) at level: "DISK" a disk share with a remark, "IPC$" the IPC share."""
    name, kind, remark = [("DISK\0", 0, "the disk\0"), ("IPC$\0", 0x80000003, "ipc\0")][i]
    s = {0: srvs.SHARE_INFO_0, 1: srvs.SHARE_INFO_1, 2: srvs.SHARE_INFO_2,
         502: srvs.SHARE_INFO_502}[level]()
    p = "shi%d_" % level
    s[p + "netname"] = name
    if level == 0:
        return s
    s[p + "type"] = kind
    s[p + "remark"] = remark
    if level == 1:
        return s
    s[p + "permissions"] = 0
    s[p + "max_uses"] = 0xFFFFFFFF if i == 0 else 10
    s[p + "current_uses"] = 3 - i
    s[p + "path"] = "C:\\DISK\0" if i == 0 else ndr.NULL
    s[p + "passwd"] = ndr.NULL
    if level == 2:
        return s
    sd = SRVSVC_SD if i == 0 else b""
    s[p + "reserved"] = len(sd)
    s[p + "security_descriptor"] = list(sd) if sd else ndr.NULL
    return s


# A self-relative descriptor: owner S-1-5-32-544, no DACL.
SRVSVC_SD = bytes.fromhex("0100048014000000000000000000000000000000"
                          "01020000000000052000000020020000")


# impacket's SHARE_INFO_1501 carries the descriptor inline; the interface has a pointer to the
# bytes, as level 502 does.
class SRVSVC_SHARE_INFO_1501(ndr.NDRSTRUCT):
    from impacket.dcerpc.v5.dtypes import LPBYTE
    structure = (("shi1501_reserved", ndr.NDRULONG), ("shi1501_security_descriptor", LPBYTE))


class SRVSVC_LPSHARE_INFO_1501(ndr.NDRPOINTER):
    referent = (("Data", SRVSVC_SHARE_INFO_1501),)


class SRVSVC_SHARE_INFO_1501_UNION(ndr.NDRUNION):
    commonHdr = (("tag", ndr.NDRULONG),)
    union = {1501: ("ShareInfo1501", SRVSVC_LPSHARE_INFO_1501)}


class NetrShareGetInfo1501Response(ndr.NDRCALL):
    structure = (("InfoStruct", SRVSVC_SHARE_INFO_1501_UNION), ("ErrorCode", ndr.NDRULONG))


def srvsvc_share_enum(level, entries):
    e = srvs.SHARE_ENUM_STRUCT()
    e["Level"] = level
    e["ShareInfo"]["tag"] = level
    arm = "Level%d" % level
    c = {0: srvs.SHARE_INFO_0_CONTAINER, 1: srvs.SHARE_INFO_1_CONTAINER,
         2: srvs.SHARE_INFO_2_CONTAINER, 502: srvs.SHARE_INFO_502_CONTAINER}[level]()
    c["EntriesRead"] = entries
    c["Buffer"] = [srvsvc_share(level, i) for i in range(entries)] if entries else ndr.NULL
    e["ShareInfo"][arm] = c
    return e


def srvsvc_vectors():
    out = []
    server = "\\\\TESTSRV\0"
    for level in (0, 1, 2, 502):
        out.append(("NetrShareEnum.req.%d" % level,
                    call(srvs.NetrShareEnum, ServerName=server,
                         InfoStruct=srvsvc_share_enum(level, 0), PreferedMaximumLength=0xFFFFFFFF,
                         ResumeHandle=0)))
        out.append(("NetrShareEnum.rep.%d" % level,
                    call(srvs.NetrShareEnumResponse, InfoStruct=srvsvc_share_enum(level, 2),
                         TotalEntries=2, ResumeHandle=7, ErrorCode=0)))
    for level in (0, 1, 2, 502, 1004, 1006):
        out.append(("NetrShareGetInfo.req.%d" % level,
                    call(srvs.NetrShareGetInfo, ServerName=ndr.NULL, NetName="DISK\0",
                         Level=level)))
        u = srvs.SHARE_INFO()
        u["tag"] = level
        if level == 1004:
            r = srvs.SHARE_INFO_1004()
            r["shi1004_remark"] = "the disk\0"
        elif level == 1006:
            r = srvs.SHARE_INFO_1006()
            r["shi1006_max_uses"] = 0xFFFFFFFF
        else:
            r = srvsvc_share(level, 0)
        u["ShareInfo%d" % level] = r
        out.append(("NetrShareGetInfo.rep.%d" % level,
                    call(srvs.NetrShareGetInfoResponse, InfoStruct=u, ErrorCode=0)))
    out.append(("NetrShareGetInfo.req.1501",
                call(srvs.NetrShareGetInfo, ServerName=ndr.NULL, NetName="DISK\0", Level=1501)))
    r = NetrShareGetInfo1501Response()
    r["InfoStruct"]["tag"] = 1501
    r["InfoStruct"]["ShareInfo1501"]["shi1501_reserved"] = len(SRVSVC_SD)
    r["InfoStruct"]["ShareInfo1501"]["shi1501_security_descriptor"] = list(SRVSVC_SD)
    r["ErrorCode"] = 0
    out.append(("NetrShareGetInfo.rep.1501", r.getData()))
    handle = bytes(range(1, 21))
    out.append(("NetrShareDelStart.req",
                call(srvs.NetrShareDelStart, ServerName=server, NetName="DISK\0", Reserved=0)))
    h = srvs.SHARE_DEL_HANDLE()
    h["Data"] = handle
    out.append(("NetrShareDelStart.rep",
                call(srvs.NetrShareDelStartResponse, ContextHandle=h, ErrorCode=0)))
    out.append(("NetrShareDelCommit.req", call(srvs.NetrShareDelCommit, ContextHandle=h)))
    # impacket's reply lacks the [in,out] handle: it comes first, as 20 zero bytes.
    out.append(("NetrShareDelCommit.rep",
                bytes(20) + call(srvs.NetrShareDelCommitResponse, ErrorCode=0)))
    out.append(("NetrRemoteTOD.req", call(srvs.NetrRemoteTOD, ServerName=server)))
    tod = srvs.TIME_OF_DAY_INFO()
    for k, x in zip(("elapsedt", "msecs", "hours", "mins", "secs", "hunds", "timezone",
                     "tinterval", "day", "month", "year", "weekday"),
                    (1798459200, 123456, 12, 0, 0, 5, 0xFFFFFFC4, 310, 28, 12, 2026, 1)):
        tod["tod_" + k] = x
    out.append(("NetrRemoteTOD.rep", call(srvs.NetrRemoteTODResponse, BufferPtr=tod,
                                          ErrorCode=0)))
    out.append(("NetrServerStatisticsGet.req",
                call(srvs.NetrServerStatisticsGet, ServerName=server, Service=ndr.NULL, Level=0,
                     Options=0)))
    st = srvs.STAT_SERVER_0()
    for i, (k, _) in enumerate(srvs.STAT_SERVER_0.structure):
        st[k] = 1000 + i
    out.append(("NetrServerStatisticsGet.rep",
                call(srvs.NetrServerStatisticsGetResponse, InfoStruct=st, ErrorCode=0)))
    return out


from impacket.dcerpc.v5 import samr  # noqa: E402

# A handle impacket sends; the tests put a live one of their own server in its place.
SAMR_HANDLE = bytes(range(0xA0, 0xA0 + 20))

# Owner S-1-5-32-544, no DACL (the same descriptor as srvsvc's).
SAMR_SD = SRVSVC_SD


def samr_string(text):
    u = samr.RPC_UNICODE_STRING()
    u["Data"] = text
    return u


def samr_ulongs(*xs):
    out = []
    for x in xs:
        u = samr.ULONG()
        u["Data"] = x
        out.append(u)
    return out


def samr_handle():
    h = samr.SAMPR_HANDLE()
    h["Data"] = SAMR_HANDLE
    return h


def samr_old(low):
    t = samr.OLD_LARGE_INTEGER()
    t["LowPart"] = low
    t["HighPart"] = 0
    return t


# User class 21: each string its field's name, each time 0x1000 + its place, counts by place.
SAMR_ALL_STRINGS = ("UserName", "FullName", "HomeDirectory", "HomeDirectoryDrive", "ScriptPath",
                    "ProfilePath", "AdminComment", "WorkStations", "UserComment", "Parameters",
                    "PrivateData")
SAMR_ALL_TIMES = ("LastLogon", "LastLogoff", "PasswordLastSet", "AccountExpires",
                  "PasswordCanChange", "PasswordMustChange")


def samr_user_all():
    a = samr.SAMPR_USER_ALL_INFORMATION()
    for i, n in enumerate(SAMR_ALL_TIMES):
        a[n] = samr_old(0x1000 + i)
    for n in SAMR_ALL_STRINGS:
        a[n] = n
    for n in ("LmOwfPassword", "NtOwfPassword"):
        a[n]["Length"] = 0
        a[n]["MaximumLength"] = 0
        a[n]["Buffer"] = ndr.NULL
    a["SecurityDescriptor"]["Length"] = len(SAMR_SD)
    a["SecurityDescriptor"]["SecurityDescriptor"] = list(SAMR_SD)
    a["UserId"] = 1000
    a["PrimaryGroupId"] = 513
    a["UserAccountControl"] = 0x10
    a["WhichFields"] = 0x00FFFFFF
    a["LogonHours"]["LogonHours"] = [0xFF] * 21
    a["BadPasswordCount"] = 2
    a["LogonCount"] = 7
    a["CountryCode"] = 1
    a["CodePage"] = 437
    a["LmPasswordPresent"] = 0
    a["NtPasswordPresent"] = 1
    a["PasswordExpired"] = 0
    a["PrivateDataSensitive"] = 1
    return a


# User classes 3 and 5: strings their field names, times 0x1000 + their place among the times.
SAMR_LOGON_STRINGS = ("UserName", "FullName", "HomeDirectory", "HomeDirectoryDrive", "ScriptPath",
                      "ProfilePath", "WorkStations")
SAMR_LOGON_TIMES = ("LastLogon", "LastLogoff", "PasswordLastSet", "PasswordCanChange",
                    "PasswordMustChange")
SAMR_ACCOUNT_STRINGS = ("UserName", "FullName", "HomeDirectory", "HomeDirectoryDrive",
                        "ScriptPath", "ProfilePath", "AdminComment", "WorkStations")
SAMR_ACCOUNT_TIMES = ("LastLogon", "LastLogoff", "PasswordLastSet", "AccountExpires")


def samr_user_by_rule(cls, strings, times):
    r = cls()
    for n in strings:
        r[n] = n
    for i, n in enumerate(times):
        r[n] = samr_old(0x1000 + i)
    r["UserId"] = 1000
    r["PrimaryGroupId"] = 513
    r["LogonHours"]["LogonHours"] = [0xFF] * 21
    r["BadPasswordCount"] = 2
    r["LogonCount"] = 7
    r["UserAccountControl"] = 0x10
    return r


def samr_vectors():
    out = []
    h = samr_handle()
    # Enumeration buffers.
    out.append(("SamrEnumerateUsersInDomain.req",
                call(samr.SamrEnumerateUsersInDomain, DomainHandle=h, EnumerationContext=0,
                     UserAccountControl=0x10, PreferedMaximumLength=0xFFFFFFFF)))
    r = samr.SamrEnumerateUsersInDomainResponse()
    r["EnumerationContext"] = 3
    buf = samr.SAMPR_ENUMERATION_BUFFER()
    buf["EntriesRead"] = 3
    for rid, name in ((500, "Administrator"), (501, "Guest"), (1000, "tuser")):
        e = samr.SAMPR_RID_ENUMERATION()
        e["RelativeId"] = rid
        e["Name"] = name
        buf["Buffer"].append(e)
    r["Buffer"] = buf
    r["CountReturned"] = 3
    r["ErrorCode"] = 0x105
    out.append(("SamrEnumerateUsersInDomain.rep", r.getData()))
    # Look-up arrays.
    req = samr.SamrLookupNamesInDomain()
    req["DomainHandle"] = h
    req["Count"] = 2
    for n in ("tuser", "Administrator"):
        req["Names"].append(samr_string(n))
    # [size_is(1000), length_is(Count)]: impacket's h* helpers set the maximum likewise.
    req.fields["Names"].fields["MaximumCount"] = 1000
    out.append(("SamrLookupNamesInDomain.req", req.getData()))
    r = samr.SamrLookupNamesInDomainResponse()
    r["RelativeIds"]["Count"] = 2
    r["RelativeIds"]["Element"] = samr_ulongs(1000, 500)
    r["Use"]["Count"] = 2
    r["Use"]["Element"] = samr_ulongs(1, 1)
    r["ErrorCode"] = 0
    out.append(("SamrLookupNamesInDomain.rep", r.getData()))
    req = samr.SamrLookupIdsInDomain()
    req["DomainHandle"] = h
    req["Count"] = 2
    req["RelativeIds"] = samr_ulongs(500, 1000)
    req.fields["RelativeIds"].fields["MaximumCount"] = 1000
    out.append(("SamrLookupIdsInDomain.req", req.getData()))
    r = samr.SamrLookupIdsInDomainResponse()
    r["Names"]["Count"] = 2
    r["Names"]["Element"] = [samr_string("Administrator"), samr_string("tuser")]
    r["Use"]["Count"] = 2
    r["Use"]["Element"] = samr_ulongs(1, 1)
    r["ErrorCode"] = 0
    out.append(("SamrLookupIdsInDomain.rep", r.getData()))
    # Domain classes.
    for cls in (1, 2, 3, 12):
        out.append(("SamrQueryInformationDomain.req.%d" % cls,
                    call(samr.SamrQueryInformationDomain, DomainHandle=h,
                         DomainInformationClass=cls)))
        r = samr.SamrQueryInformationDomainResponse()
        b = r["Buffer"]
        b["tag"] = cls
        if cls == 1:
            i = b["Password"]
            i["MinPasswordLength"] = 7
            i["PasswordHistoryLength"] = 3
            i["PasswordProperties"] = 1
            i["MaxPasswordAge"] = samr_old(0x80000000)
            i["MinPasswordAge"] = samr_old(0)
        elif cls == 2:
            i = b["General"]
            i["ForceLogoff"] = samr_old(0x7FFFFFFF)
            i["OemInformation"] = "oem"
            i["DomainName"] = "TESTDOM"
            i["ReplicaSourceNodeName"] = ""
            i["DomainModifiedCount"] = samr_old(42)
            i["DomainServerState"] = 1
            i["DomainServerRole"] = 3
            i["UasCompatibilityRequired"] = 1
            i["UserCount"] = 3
            i["GroupCount"] = 1
            i["AliasCount"] = 4
        elif cls == 3:
            b["Logoff"]["ForceLogoff"] = samr_old(0x7FFFFFFF)
        else:
            i = b["Lockout"]
            i["LockoutDuration"] = 1800
            i["LockoutObservationWindow"] = 900
            i["LockoutThreshold"] = 5
        r["ErrorCode"] = 0
        out.append(("SamrQueryInformationDomain.rep.%d" % cls, r.getData()))
    # User classes.
    for cls in (1, 3, 5, 16, 21):
        out.append(("SamrQueryInformationUser.req.%d" % cls,
                    call(samr.SamrQueryInformationUser, UserHandle=h, UserInformationClass=cls)))
        r = samr.SamrQueryInformationUserResponse()
        b = r["Buffer"]
        b["tag"] = cls
        if cls == 1:
            g = b["General"]
            g["UserName"] = "tuser"
            g["FullName"] = "Test User"
            g["PrimaryGroupId"] = 513
            g["AdminComment"] = "a comment"
            g["UserComment"] = "u"
        elif cls == 3:
            b["Logon"] = samr_user_by_rule(samr.SAMPR_USER_LOGON_INFORMATION, SAMR_LOGON_STRINGS,
                                           SAMR_LOGON_TIMES)
        elif cls == 5:
            b["Account"] = samr_user_by_rule(samr.SAMPR_USER_ACCOUNT_INFORMATION,
                                             SAMR_ACCOUNT_STRINGS, SAMR_ACCOUNT_TIMES)
        elif cls == 16:
            b["Control"]["UserAccountControl"] = 0x210
        else:
            b["All"] = samr_user_all()
        r["ErrorCode"] = 0
        out.append(("SamrQueryInformationUser.rep.%d" % cls, r.getData()))
    req = samr.SamrSetInformationUser()
    req["UserHandle"] = h
    req["UserInformationClass"] = 18
    req["Buffer"]["tag"] = 18
    i = req["Buffer"]["Internal1"]
    i["EncryptedNtOwfPassword"] = bytes(range(16))
    i["EncryptedLmOwfPassword"] = ndr.NULL
    i["NtPasswordPresent"] = 1
    i["LmPasswordPresent"] = 0
    i["PasswordExpired"] = 0
    out.append(("SamrSetInformationUser.req.18", req.getData()))
    req = samr.SamrSetInformationUser()
    req["UserHandle"] = h
    req["UserInformationClass"] = 24
    req["Buffer"]["tag"] = 24
    req["Buffer"]["Internal5"]["UserPassword"]["Buffer"] = bytes(i & 0xFF for i in range(516))
    req["Buffer"]["Internal5"]["PasswordExpired"] = 1
    out.append(("SamrSetInformationUser.req.24", req.getData()))
    # Display classes 1-3.
    for cls in (1, 2, 3):
        out.append(("SamrQueryDisplayInformation.req.%d" % cls,
                    call(samr.SamrQueryDisplayInformation, DomainHandle=h,
                         DisplayInformationClass=cls, Index=0, EntryCount=100,
                         PreferredMaximumLength=0xFFFF)))
        r = samr.SamrQueryDisplayInformationResponse()
        r["TotalAvailable"] = 100
        r["TotalReturned"] = 60
        b = r["Buffer"]
        b["tag"] = cls
        arm, cls_rec = {1: ("UserInformation", samr.SAMPR_DOMAIN_DISPLAY_USER),
                        2: ("MachineInformation", samr.SAMPR_DOMAIN_DISPLAY_MACHINE),
                        3: ("GroupInformation", samr.SAMPR_DOMAIN_DISPLAY_GROUP)}[cls]
        b[arm]["EntriesRead"] = 2
        for k in range(2):
            e = cls_rec()
            e["Index"] = k + 1
            e["Rid"] = 1000 + k
            e["AccountControl"] = 0x10 + k  # a group's attributes at class 3
            e["AccountName"] = "acct%d" % k
            e["AdminComment"] = "c%d" % k
            if cls == 1:
                e["FullName"] = "Full %d" % k
            b[arm]["Buffer"].append(e)
        r["ErrorCode"] = 0
        out.append(("SamrQueryDisplayInformation.rep.%d" % cls, r.getData()))
    # Security descriptors.
    out.append(("SamrQuerySecurityObject.req",
                call(samr.SamrQuerySecurityObject, ObjectHandle=h, SecurityInformation=4)))
    sd = samr.SAMPR_SR_SECURITY_DESCRIPTOR()
    sd["Length"] = len(SAMR_SD)
    sd["SecurityDescriptor"] = list(SAMR_SD)
    out.append(("SamrQuerySecurityObject.rep",
                call(samr.SamrQuerySecurityObjectResponse, SecurityDescriptor=sd, ErrorCode=0)))
    out.append(("SamrSetSecurityObject.req",
                call(samr.SamrSetSecurityObject, ObjectHandle=h, SecurityInformation=4,
                     SecurityDescriptor=sd)))
    return out


from impacket.dcerpc.v5 import lsad, lsat  # noqa: E402
from impacket.dcerpc.v5.dtypes import RPC_SID  # noqa: E402


def lsa_sid(text):
    s = RPC_SID()
    s.fromCanonical(text)
    return s


def lsa_large(v):
    x = ndr.NDRHYPER()
    x["Data"] = v
    return x


class PTRUSTED_DOMAIN_INFO(ndr.NDRPOINTER):
    referent = (("Data", lsad.LSAPR_TRUSTED_DOMAIN_INFO),)


# impacket has the union but no call of LsarQueryInfoTrustedDomain (opnum 26).
class LsarQueryInfoTrustedDomainResponse(ndr.NDRCALL):
    structure = (("TrustedDomainInformation", PTRUSTED_DOMAIN_INFO), ("ErrorCode", ndr.NDRULONG))


# impacket's policy union has no class 8 (the default quotas).
class LSA_QUOTA_LIMITS(ndr.NDRSTRUCT):
    structure = (("PagedPoolLimit", ndr.NDRULONG), ("NonPagedPoolLimit", ndr.NDRULONG),
                 ("MinimumWorkingSetSize", ndr.NDRULONG), ("MaximumWorkingSetSize", ndr.NDRULONG),
                 ("PagefileLimit", ndr.NDRULONG), ("TimeLimit", ndr.NDRHYPER))


class LSA_POLICY_DEFAULT_QUOTA_INFO(ndr.NDRSTRUCT):
    structure = (("QuotaLimits", LSA_QUOTA_LIMITS),)


class LSA_POLICY_INFORMATION_8(ndr.NDRUNION):
    union = {8: ("PolicyDefaultQuotaInfo", LSA_POLICY_DEFAULT_QUOTA_INFO)}


class LSA_PPOLICY_INFORMATION_8(ndr.NDRPOINTER):
    referent = (("Data", LSA_POLICY_INFORMATION_8),)


class LsarQueryInformationPolicy8Response(ndr.NDRCALL):
    structure = (("PolicyInformation", LSA_PPOLICY_INFORMATION_8), ("ErrorCode", ndr.NDRULONG))


def lsa_cipher(data):
    c = lsad.LSAPR_CR_CIPHER_VALUE()
    c["Length"] = len(data)
    c["MaximumLength"] = len(data)
    c["Buffer"] = list(data)
    return c


LSA_DOMAIN_SID = "S-1-5-21-1-2-3"


def lsarpc_vectors():
    out = []
    h = bytes(range(0xB0, 0xB0 + 20))
    for cls in (1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11):
        out.append(("LsarQueryInformationPolicy.req.%d" % cls,
                    h + call(lsad.LsarQueryInformationPolicy, PolicyHandle=h,
                             InformationClass=cls)[20:]))
        if cls == 8:
            r = LsarQueryInformationPolicy8Response()
            u = r["PolicyInformation"]
            u["tag"] = 8
            q = u["PolicyDefaultQuotaInfo"]["QuotaLimits"]
            for i, n in enumerate(("PagedPoolLimit", "NonPagedPoolLimit", "MinimumWorkingSetSize",
                                   "MaximumWorkingSetSize", "PagefileLimit")):
                q[n] = i + 1
            q["TimeLimit"] = 0x0000000700000006
            r["ErrorCode"] = 0
            out.append(("LsarQueryInformationPolicy.rep.8", r.getData()))
            continue
        r = lsad.LsarQueryInformationPolicyResponse()
        u = r["PolicyInformation"]
        u["tag"] = cls
        if cls == 1:
            i = u["PolicyAuditLogInfo"]
            i["AuditLogPercentFull"] = 7
            i["MaximumLogSize"] = 512
            i["AuditRetentionPeriod"] = lsa_large(0x0000000100000002)
            i["AuditLogFullShutdownInProgress"] = 1
            i["TimeToShutdown"] = lsa_large(0x0000000300000004)
            i["NextAuditRecordId"] = 99
        elif cls == 2:
            i = u["PolicyAuditEventsInfo"]
            i["AuditingMode"] = 1
            for x in (0, 1, 2, 3, 1, 2, 3):
                d = ndr.NDRULONG()
                d["Data"] = x
                i["EventAuditingOptions"].append(d)
            i["MaximumAuditEventCount"] = 7
        elif cls in (3, 5):
            i = u["PolicyPrimaryDomainInfo" if cls == 3 else "PolicyAccountDomainInfo"]
            i["Name" if cls == 3 else "DomainName"] = "TESTDOM"
            i["Sid" if cls == 3 else "DomainSid"] = lsa_sid(LSA_DOMAIN_SID)
        elif cls == 4:
            u["PolicyPdAccountInfo"]["Name"] = "pd"
        elif cls == 6:
            u["PolicyServerRoleInfo"]["LsaServerRole"] = 3
        elif cls == 7:
            u["PolicyReplicaSourceInfo"]["ReplicaSource"] = "PDC"
            u["PolicyReplicaSourceInfo"]["ReplicaAccountName"] = "acct"
        elif cls == 9:
            u["PolicyModificationInfo"]["ModifiedId"] = lsa_large(0x1122334455667788)
            u["PolicyModificationInfo"]["DatabaseCreationTime"] = lsa_large(0x0123456789ABCDEF)
        elif cls == 10:
            u["PolicyAuditFullSetInfo"]["ShutDownOnFull"] = 1
        else:
            u["PolicyAuditFullQueryInfo"]["ShutDownOnFull"] = 1
            u["PolicyAuditFullQueryInfo"]["LogIsFull"] = 0
        r["ErrorCode"] = 0
        out.append(("LsarQueryInformationPolicy.rep.%d" % cls, r.getData()))

    # Translation: two names, one domain; two SIDs back to names.
    req = lsat.LsarLookupNames()
    req["PolicyHandle"] = h
    req["Count"] = 2
    for n in ("tuser", "Administrator"):
        req["Names"].append(samr_string(n))
    req["TranslatedSids"]["Sids"] = ndr.NULL
    req["LookupLevel"] = 1
    req["MappedCount"] = 0
    out.append(("LsarLookupNames.req", req.getData()))
    r = lsat.LsarLookupNamesResponse()
    dom = lsad.LSAPR_TRUST_INFORMATION()
    dom["Name"] = "TESTDOM"
    dom["Sid"] = lsa_sid(LSA_DOMAIN_SID)
    r["ReferencedDomains"]["Entries"] = 1
    r["ReferencedDomains"]["Domains"] = [dom]
    r["ReferencedDomains"]["MaxEntries"] = 32
    for rid, use in ((1000, 1), (500, 1)):
        t = lsat.LSA_TRANSLATED_SID()
        t["Use"] = use
        t["RelativeId"] = rid
        t["DomainIndex"] = 0
        r["TranslatedSids"]["Sids"].append(t)
    r["TranslatedSids"]["Entries"] = 2
    r["MappedCount"] = 2
    r["ErrorCode"] = 0x107
    out.append(("LsarLookupNames.rep", r.getData()))
    req = lsat.LsarLookupSids()
    req["PolicyHandle"] = h
    for text in (LSA_DOMAIN_SID + "-1000", "S-1-5-32-544"):
        si = lsat.LSAPR_SID_INFORMATION()
        si["Sid"] = lsa_sid(text)
        req["SidEnumBuffer"]["SidInfo"].append(si)
    req["SidEnumBuffer"]["Entries"] = 2
    req["TranslatedNames"]["Names"] = ndr.NULL
    req["LookupLevel"] = 1
    req["MappedCount"] = 0
    out.append(("LsarLookupSids.req", req.getData()))
    r = lsat.LsarLookupSidsResponse()
    r["ReferencedDomains"]["Entries"] = 1
    r["ReferencedDomains"]["Domains"] = [dom]
    r["ReferencedDomains"]["MaxEntries"] = 32
    for name, use in (("tuser", 1), ("Administrators", 4)):
        t = lsat.LSAPR_TRANSLATED_NAME()
        t["Use"] = use
        t["Name"] = name
        t["DomainIndex"] = 0
        r["TranslatedNames"]["Names"].append(t)
    r["TranslatedNames"]["Entries"] = 2
    r["MappedCount"] = 2
    r["ErrorCode"] = 0
    out.append(("LsarLookupSids.rep", r.getData()))

    # Cipher values.
    r = lsad.LsarRetrievePrivateDataResponse()
    r["EncryptedData"] = lsa_cipher(bytes(range(1, 25)))
    r["ErrorCode"] = 0
    out.append(("LsarRetrievePrivateData.rep", r.getData()))

    # Trusted-domain classes 1-4.
    for cls in (1, 2, 3, 4):
        r = LsarQueryInfoTrustedDomainResponse()
        u = r["TrustedDomainInformation"]
        u["tag"] = cls
        if cls == 1:
            u["TrustedDomainNameInfo"]["Name"] = "OTHERDOM"
        elif cls == 2:
            c = u["TrustedControllersInfo"]
            c["Entries"] = 2
            c["Names"] = [samr_string("DC1"), samr_string("DC2")]
        elif cls == 3:
            u["TrustedPosixOffsetInfo"]["Offset"] = 0x30000
        else:
            u["TrustedPasswordInfo"]["Password"] = lsa_cipher(b"new secret")
            u["TrustedPasswordInfo"]["OldPassword"] = ndr.NULL
        r["ErrorCode"] = 0
        out.append(("LsarQueryInfoTrustedDomain.rep.%d" % cls, r.getData()))
    return out


from impacket.dcerpc.v5 import nrpc  # noqa: E402


def nrpc_authenticator(seed):
    a = nrpc.NETLOGON_AUTHENTICATOR()
    a["Credential"] = bytes(range(seed, seed + 8))
    a["Timestamp"] = 0x5F5E100 + seed
    return a


def nrpc_identity(info):
    i = info["Identity"]
    i["LogonDomainName"] = "TESTDOM"
    i["ParameterControl"] = 0x20
    i["Reserved"] = samr_old(0)
    i["UserName"] = "tuser"
    i["Workstation"] = "WKS1"


def netlogon_vectors():
    out = []
    for level in (1, 2, 3):
        req = nrpc.NetrLogonSamLogon()
        req["LogonServer"] = "\\\\TESTSRV\0"
        req["ComputerName"] = "WKS1\0"
        req["Authenticator"] = nrpc_authenticator(1)
        req["ReturnAuthenticator"] = nrpc_authenticator(0)
        req["LogonLevel"] = level
        req["LogonInformation"]["tag"] = level
        if level == 2:
            info = req["LogonInformation"]["LogonNetwork"]
            nrpc_identity(info)
            info["LmChallenge"] = bytes(range(0x11, 0x19))
            info["NtChallengeResponse"] = bytes(range(0x40, 0x40 + 24))
            info["LmChallengeResponse"] = b""
        else:
            info = req["LogonInformation"]["LogonInteractive" if level == 1 else "LogonService"]
            nrpc_identity(info)
            info["LmOwfPassword"] = bytes(range(0x20, 0x30))
            info["NtOwfPassword"] = bytes(range(0x30, 0x40))
        req["ValidationLevel"] = 2
        out.append(("NetrLogonSamLogon.req.%d" % level, req.getData()))
    r = nrpc.NetrLogonSamLogonResponse()
    r["ReturnAuthenticator"] = nrpc_authenticator(9)
    r["ValidationInformation"]["tag"] = 2
    v = r["ValidationInformation"]["ValidationSam"]
    for i, n in enumerate(("LogonTime", "LogoffTime", "KickOffTime", "PasswordLastSet",
                           "PasswordCanChange", "PasswordMustChange")):
        v[n] = samr_old(0x2000 + i)
    v["EffectiveName"] = "tuser"
    v["FullName"] = "Test User"
    for n in ("LogonScript", "ProfilePath", "HomeDirectory", "HomeDirectoryDrive"):
        v[n] = ""
    v["LogonCount"] = 3
    v["BadPasswordCount"] = 1
    v["UserId"] = 1000
    v["PrimaryGroupId"] = 513
    v["GroupCount"] = 2
    for rid in (513, 1001):
        g = nrpc.GROUP_MEMBERSHIP()
        g["RelativeId"] = rid
        g["Attributes"] = 7
        v["GroupIds"].append(g)
    v["UserFlags"] = 0x20
    v["UserSessionKey"] = bytes(range(0x60, 0x70))
    v["LogonServer"] = "TESTSRV"
    v["LogonDomainName"] = "TESTDOM"
    v["LogonDomainId"] = lsa_sid(LSA_DOMAIN_SID)
    v["ExpansionRoom"] = b"".join(struct.pack("<I", k) for k in range(10))
    r["Authoritative"] = 1
    r["ErrorCode"] = 0
    out.append(("NetrLogonSamLogon.rep", r.getData()))
    out += netlogon_sync_vectors()
    out += netlogon_by_hand()
    return out


class HandNdr:
    """A request written field by field in either byte order (impacket writes little-endian
    only): the network logon below, to check that a big-endian request decodes to the values of
    the little-endian one."""

    def __init__(self, big):
        self.o = ">" if big else "<"
        self.b = b""
        self.ref = 0x20000

    def align(self, n):
        self.b += b"\0" * (-len(self.b) % n)

    def u16(self, v):
        self.align(2)
        self.b += struct.pack(self.o + "H", v)

    def u32(self, v):
        self.align(4)
        self.b += struct.pack(self.o + "I", v)

    def ptr(self):
        self.ref += 4
        self.u32(self.ref)

    def raw(self, data):
        self.b += data

    def wstring(self, text):
        """A [unique, string] wide string: referent, counts, characters."""
        self.ptr()
        chars = text + "\0"
        for v in (len(chars), 0, len(chars)):
            self.u32(v)
        for c in chars:
            self.u16(ord(c))

    def counted_header(self, n):
        self.u16(n)
        self.u16(n)
        self.ptr()

    def counted_utf16(self, text):
        for v in (len(text), 0, len(text)):
            self.u32(v)
        for c in text:
            self.u16(ord(c))

    def counted_bytes(self, data):
        for v in (len(data), 0, len(data)):
            self.u32(v)
        self.raw(data)


def netlogon_by_hand():
    """NetrLogonSamLogon at level 2 written by hand, little- and big-endian, with a logon id of
    two distinct words (impacket's requests carry 0)."""
    out = []
    for big in (False, True):
        w = HandNdr(big)
        w.wstring("\\\\TESTSRV")
        w.wstring("WKS1")
        for seed in (1, 0):  # the authenticator and the return authenticator
            w.ptr()
            w.raw(bytes(range(seed, seed + 8)))
            w.u32(0x5F5E100 + seed)
        w.u16(2)  # logon level
        w.u16(2)  # the union's switch
        w.ptr()
        # NETLOGON_NETWORK_INFO, then its strings in order.
        w.counted_header(14)
        w.u32(0x20)
        w.u32(0x11223344)
        w.u32(0x55667788)
        w.counted_header(10)
        w.counted_header(8)
        w.raw(bytes(range(0x11, 0x19)))
        w.counted_header(24)
        w.u16(0)
        w.u16(0)
        w.u32(0)  # a null LM response
        w.counted_utf16("TESTDOM")
        w.counted_utf16("tuser")
        w.counted_utf16("WKS1")
        w.counted_bytes(bytes(range(0x40, 0x40 + 24)))
        w.u16(2)  # validation level
        out.append(("NetrLogonSamLogon.req.2.%s" % ("big" if big else "little"), w.b))
    return out


def nrpc_retype(cls, types):
    cls.structure = tuple((n, types.get(n, t)) for n, t in cls.structure)


class NRPC_PDELTAS(ndr.NDRPOINTER):
    referent = (("Data", nrpc.NETLOGON_DELTA_ENUM_ARRAY_ARRAY),)


class NRPC_DELTA_ENUM_ARRAY(ndr.NDRSTRUCT):
    structure = (("CountReturned", ndr.NDRULONG), ("Deltas", NRPC_PDELTAS))


class NRPC_PDELTA_ENUM_ARRAY(ndr.NDRPOINTER):
    referent = (("Data", NRPC_DELTA_ENUM_ARRAY),)


def nrpc_spares(d, first=None):
    for k in (1, 2, 3, 4):
        if not (k == 1 and first):
            d["DummyString%d" % k] = ""
        d["DummyLong%d" % k] = k
    if first:
        d[first] = "comment"


def nrpc_sd(d):
    d["SecurityInformation"] = 4
    d["SecuritySize"] = len(SAMR_SD)
    d["SecurityDescriptor"] = SAMR_SD


def nrpc_quota():
    q = nrpc.NLPR_QUOTA_LIMITS()
    for i, n in enumerate(("PagedPoolLimit", "NonPagedPoolLimit", "MinimumWorkingSetSize",
                           "MaximumWorkingSetSize", "PagefileLimit")):
        q[n] = i + 1
    q["Reserved"] = samr_old(6)
    return q


def netlogon_sync_vectors():
    """NetrDatabaseSync with a domain (1), a group (2), a user (5), an alias (9), a policy (13), a
    trusted domain (14), an account (16) and a secret (18)."""
    # impacket 0.10 describes the delta array's pointer to its entries and the group delta's
    # security fields otherwise than the published interface: corrected as the end-to-end test
    # of the secure channel does.
    from impacket.dcerpc.v5.dtypes import SECURITY_INFORMATION
    nrpc_retype(nrpc.NETLOGON_DELTA_GROUP, {"SecurityInformation": SECURITY_INFORMATION,
                                            "SecurityDescriptor": nrpc.PUCHAR_ARRAY})
    nrpc_retype(nrpc.NETLOGON_DELTA_USER, {"EncryptedNtOwfPassword": samr.ENCRYPTED_NT_OWF_PASSWORD,
                                           "EncryptedLmOwfPassword": samr.ENCRYPTED_LM_OWF_PASSWORD})
    nrpc_retype(nrpc.NetrDatabaseSyncResponse, {"DeltaArray": NRPC_PDELTA_ENUM_ARRAY})
    out = []
    req = nrpc.NetrDatabaseSync()
    req["PrimaryName"] = "\\\\TESTSRV\0"
    req["ComputerName"] = "BDC1\0"
    req["Authenticator"] = nrpc_authenticator(1)
    req["ReturnAuthenticator"] = nrpc_authenticator(0)
    req["DatabaseID"] = 0
    req["SyncContext"] = 0
    req["PreferredMaximumLength"] = 0xFFFF
    out.append(("NetrDatabaseSync.req", req.getData()))
    deltas = []

    def delta(kind, arm, record, key, value):
        e = nrpc.NETLOGON_DELTA_ENUM()
        e["DeltaType"] = kind
        e["DeltaID"]["tag"] = kind
        e["DeltaID"][key] = value
        e["DeltaUnion"]["tag"] = kind
        e["DeltaUnion"][arm] = record
        deltas.append(e)

    dm = nrpc.NETLOGON_DELTA_DOMAIN()
    dm["DomainName"] = "TESTDOM"
    dm["OemInformation"] = ""
    dm["ForceLogoff"] = samr_old(0x7FFFFFFF)
    dm["MinPasswordLength"] = 7
    dm["PasswordHistoryLength"] = 3
    dm["MaxPasswordAge"] = samr_old(0x1000)
    dm["MinPasswordAge"] = samr_old(0)
    dm["DomainModifiedCount"] = samr_old(42)
    dm["DomainCreationTime"] = samr_old(0x1234)
    nrpc_sd(dm)
    dm["DomainLockoutInformation"] = ""
    dm["PasswordProperties"] = 1
    for k in (2, 3, 4):
        dm["DummyString%d" % k] = ""
        dm["DummyLong%d" % k] = k
    delta(1, "DeltaDomain", dm, "Rid", 0)
    g = nrpc.NETLOGON_DELTA_GROUP()
    g["Name"] = "Domain Users"
    g["RelativeId"] = 513
    g["Attributes"] = 7
    g["AdminComment"] = "all users"
    nrpc_sd(g)
    nrpc_spares(g)
    delta(2, "DeltaGroup", g, "Rid", 513)
    u = nrpc.NETLOGON_DELTA_USER()
    u["UserName"] = "tuser"
    u["FullName"] = "Test User"
    u["UserId"] = 1000
    u["PrimaryGroupId"] = 513
    for n in ("HomeDirectory", "HomeDirectoryDrive", "ScriptPath", "WorkStations", "UserComment",
              "Parameters", "ProfilePath"):
        u[n] = ""
    u["AdminComment"] = "d"
    u["LastLogon"] = samr_old(0x100)
    u["LastLogoff"] = samr_old(0)
    u["LogonHours"]["LogonHours"] = [0xFF] * 21
    u["BadPasswordCount"] = 1
    u["LogonCount"] = 2
    u["PasswordLastSet"] = samr_old(0x200)
    u["AccountExpires"] = samr_old(0x7FFFFFFF)
    u["UserAccountControl"] = 0x10
    u["EncryptedNtOwfPassword"] = bytes(range(16))
    u["EncryptedLmOwfPassword"] = bytes(range(16, 32))
    u["NtPasswordPresent"] = 1
    u["LmPasswordPresent"] = 1
    u["PasswordExpired"] = 0
    u["CountryCode"] = 0
    u["CodePage"] = 0
    pd = nrpc.NLPR_USER_PRIVATE_INFO()
    pd["SensitiveData"] = 0
    pd["DataLength"] = 0
    pd["Data"] = ndr.NULL
    u["PrivateData"] = pd
    nrpc_sd(u)
    for k in (2, 3, 4):
        u["DummyString%d" % k] = ""
    for k in (1, 2, 3, 4):
        u["DummyLong%d" % k] = k
    delta(5, "DeltaUser", u, "Rid", 1000)
    a = nrpc.NETLOGON_DELTA_ALIAS()
    a["Name"] = "Administrators"
    a["RelativeId"] = 544
    nrpc_sd(a)
    nrpc_spares(a, "Comment")
    delta(9, "DeltaAlias", a, "Rid", 544)
    po = nrpc.NETLOGON_DELTA_POLICY()
    po["MaximumLogSize"] = 512
    po["AuditRetentionPeriod"] = samr_old(0x10)
    po["AuditingMode"] = 1
    po["MaximumAuditEventCount"] = 7
    po["EventAuditingOptions"] = samr_ulongs(0, 1, 2, 3, 1, 2, 3)
    po["PrimaryDomainName"] = "TESTDOM"
    po["PrimaryDomainSid"] = lsa_sid(LSA_DOMAIN_SID)
    po["QuotaLimits"] = nrpc_quota()
    po["ModifiedId"] = samr_old(99)
    po["DatabaseCreationTime"] = samr_old(0x1234)
    nrpc_sd(po)
    nrpc_spares(po)
    delta(13, "DeltaPolicy", po, "Sid", lsa_sid(LSA_DOMAIN_SID))
    t = nrpc.NETLOGON_DELTA_TRUSTED_DOMAINS()
    t["DomainName"] = "OTHERDOM"
    t["NumControllerEntries"] = 2
    t["ControllerNames"] = [samr_string("DC1"), samr_string("DC2")]
    nrpc_sd(t)
    nrpc_spares(t)
    delta(14, "DeltaTDomains", t, "Sid", lsa_sid("S-1-5-21-7-8-9"))
    ac = nrpc.NETLOGON_DELTA_ACCOUNTS()
    ac["PrivilegeEntries"] = 2
    ac["PrivilegeControl"] = 1
    ac["PrivilegeAttributes"] = samr_ulongs(3, 0)
    ac["PrivilegeNames"] = [samr_string("SeBackupPrivilege"), samr_string("SeRestorePrivilege")]
    ac["QuotaLimits"] = nrpc_quota()
    ac["SystemAccessFlags"] = 0x10
    nrpc_sd(ac)
    nrpc_spares(ac)
    delta(16, "DeltaAccounts", ac, "Sid", lsa_sid("S-1-5-32-544"))
    sec = nrpc.NETLOGON_DELTA_SECRET()
    for n, data in (("CurrentValue", b"current"), ("OldValue", b"old")):
        sec[n]["Length"] = len(data)
        sec[n]["MaximumLength"] = len(data)
        chars = []
        for b in data:
            c = nrpc.UCHAR()
            c["Data"] = b
            chars.append(c)
        sec[n]["Buffer"] = chars
    sec["CurrentValueSetTime"] = samr_old(0x3000)
    sec["OldValueSetTime"] = samr_old(0x2FFF)
    nrpc_sd(sec)
    nrpc_spares(sec)
    delta(18, "DeltaSecret", sec, "Name", "G$OzkSecret\0")
    r = nrpc.NetrDatabaseSyncResponse()
    r["ReturnAuthenticator"] = nrpc_authenticator(9)
    r["SyncContext"] = 4
    r["DeltaArray"]["CountReturned"] = len(deltas)
    r["DeltaArray"]["Deltas"] = deltas
    r["ErrorCode"] = 0
    out.append(("NetrDatabaseSync.rep", r.getData()))
    return out


# ---- svcctl and winreg ----------------------------------------------------------------------

from impacket.dcerpc.v5 import rrp, scmr  # noqa: E402

SVC_HANDLE = bytes(range(0x31, 0x31 + 20))
KEY_HANDLE = bytes(range(0x51, 0x51 + 20))


def svcctl_vectors():
    out = []
    out.append(("ROpenSCManagerW.rep",
                call(scmr.ROpenSCManagerWResponse, lpScHandle=SVC_HANDLE, ErrorCode=0)))
    out.append(("RGetServiceDisplayNameW.req",
                call(scmr.RGetServiceDisplayNameW, hSCManager=SVC_HANDLE,
                     lpServiceName="NVALERT\0", lpcchBuffer=10)))
    out.append(("RGetServiceDisplayNameW.rep",
                call(scmr.RGetServiceDisplayNameWResponse, lpDisplayName="NV alert\0",
                     lpcchBuffer=8, ErrorCode=0)))
    out.append(("RQueryServiceConfigW.req",
                call(scmr.RQueryServiceConfigW, hService=SVC_HANDLE, cbBufSize=300)))
    c = scmr.QUERY_SERVICE_CONFIGW()
    for k, v in (("dwServiceType", 0x10), ("dwStartType", 3), ("dwErrorControl", 1),
                 ("lpBinaryPathName", "/var/opt/lanman/bin/fakesvc\0"),
                 ("lpLoadOrderGroup", "\0"), ("dwTagId", 0), ("lpDependencies", "/\0"),
                 ("lpServiceStartName", "LocalSystem\0"), ("lpDisplayName", "NV alert\0")):
        c[k] = v
    out.append(("RQueryServiceConfigW.rep",
                call(scmr.RQueryServiceConfigWResponse, lpServiceConfig=c, pcbBytesNeeded=156,
                     ErrorCode=0)))
    return out


def reg_handle():
    h = rrp.RPC_HKEY()
    h.fromString(KEY_HANDLE)
    return h


def winreg_vectors():
    out = []
    out.append(("OpenLocalMachine.rep",
                call(rrp.OpenLocalMachineResponse, phKey=reg_handle(), ErrorCode=0)))
    # The name's buffer of 256 characters and a data buffer of 64 bytes, as hBaseRegEnumValue
    # sends them (the data's length the same as its size).
    out.append(("BaseRegEnumValue.req",
                call(rrp.BaseRegEnumValue, hKey=reg_handle(), dwIndex=1,
                     lpValueNameIn=" " * 255 + "\0", lpType=0, lpData=b" " * 64,
                     lpcbData=64, lpcbLen=64)))
    data = "5.0\0".encode("utf-16le")
    out.append(("BaseRegEnumValue.rep",
                call(rrp.BaseRegEnumValueResponse, lpValueNameOut="Version\0", lpType=1,
                     lpData=data, lpcbData=len(data), lpcbLen=len(data), ErrorCode=0)))
    # Two values asked as hBaseRegQueryMultipleValues asks them (a 128-byte buffer), and their
    # answer: "WinNT" (REG_SZ, 12 bytes at 0) and "5.0" (REG_SZ, 8 bytes at 12).
    names = ("ProductType\0", "CurrentVersion\0")
    req = rrp.BaseRegQueryMultipleValues()
    req["hKey"] = reg_handle()
    for n in names:
        e = rrp.RVALENT()
        e["ve_valuename"] = n
        e["ve_valuelen"] = len(n)
        e["ve_valueptr"] = 0
        e["ve_type"] = 0
        req["val_listIn"].append(e)
    req["num_vals"] = 2
    req["lpvalueBuf"] = list(b" " * 128)
    req["ldwTotsize"] = 128
    out.append(("BaseRegQueryMultipleValues.req", req.getData()))
    data = "WinNT\0".encode("utf-16le") + "5.0\0".encode("utf-16le")
    rep = rrp.BaseRegQueryMultipleValuesResponse()
    for n, length, at in zip(names, (12, 8), (0, 12)):
        e = rrp.RVALENT()
        e["ve_valuename"] = n
        e["ve_valuelen"] = length
        e["ve_valueptr"] = at
        e["ve_type"] = 1
        rep["val_listOut"].append(e)
    rep["lpvalueBuf"] = list(data)
    rep["ldwTotsize"] = len(data)
    rep["ErrorCode"] = 0
    out.append(("BaseRegQueryMultipleValues.rep", rep.getData()))
    return out


SERVER_VECTORS = {
    "srvsvc": srvsvc_vectors,
    "samr": samr_vectors,
    "lsarpc": lsarpc_vectors,
    "netlogon": netlogon_vectors,
    "svcctl": svcctl_vectors,
    "winreg": winreg_vectors,
}


def write_server_vectors():
    random.seed(616263)
    for name, make in SERVER_VECTORS.items():
        out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "vectors", name + ".txt")
        lines = ["%s %s\n" % (n, d.hex()) for n, d in make()]
        with open(out, "w") as f:
            f.write("# Written by gen_vectors.py from impacket's %s classes; do not edit.\n"
                    % name)
            f.writelines(lines)
        print(f"{len(lines)} vectors written to {out}")


if __name__ == "__main__":
    main()
