# The name server's administration interface winsif 1.0 in impacket's generic NDR classes: the
# records and the twenty operations' requests and replies, written from the interface's record
# layouts (16-bit enumerations as unsigned shorts, version numbers as hypers).
from impacket.dcerpc.v5.dtypes import LPSTR, LPWSTR, NULL, STR, ULONG, USHORT, UCHAR
from impacket.dcerpc.v5.ndr import (NDRCALL, NDRPOINTER, NDRSTRUCT, NDRUHYPER,
                                    NDRUniConformantArray)
from impacket.uuid import uuidtup_to_bin

UUID = ("45f52c28-7f9f-101a-b52b-08002b2efabe", "1.0")
MSRPC_UUID_WINSIF = uuidtup_to_bin(UUID)
PIPE = r"\pipe\WinsPipe"

SUCCESS = 0
FAILURE = 4000
STATIC_INIT_FAILED = 4002
REC_NOT_FOUND = 4005
NOT_A_PARTNER = 4006
ACCESS_DENIED = 0xC0000022
INTERNAL = 0xE0000001

REGISTER, SET_STATE, RELEASE, MODIFY, QUERY = range(5)
UNIQUE, NORMAL_GROUP, SPECIAL_GROUP, MULTIHOMED = range(4)


class WINSINTF_ADD_T(NDRSTRUCT):
    structure = (("Type", UCHAR), ("Len", ULONG), ("IPAdd", ULONG))


class PWINSINTF_ADD_T(NDRPOINTER):
    referent = (("Data", WINSINTF_ADD_T),)


class WINSINTF_ADD_ARRAY(NDRUniConformantArray):
    item = WINSINTF_ADD_T


class PWINSINTF_ADD_ARRAY(NDRPOINTER):
    referent = (("Data", WINSINTF_ADD_ARRAY),)


class UCHAR_ARRAY(NDRUniConformantArray):
    item = "c"


class PUCHAR_ARRAY(NDRPOINTER):
    referent = (("Data", UCHAR_ARRAY),)


class WINSINTF_RECORD_ACTION_T(NDRSTRUCT):
    structure = (
        ("Cmd_e", USHORT),
        ("pName", PUCHAR_ARRAY),
        ("NameLen", ULONG),
        ("TypOfRec_e", ULONG),
        ("NoOfAdds", ULONG),
        ("pAdd", PWINSINTF_ADD_ARRAY),
        ("Add", WINSINTF_ADD_T),
        ("VersNo", NDRUHYPER),
        ("NodeTyp", UCHAR),
        ("OwnerId", ULONG),
        ("State_e", ULONG),
        ("fStatic", ULONG),
        ("TimeStamp", ULONG),
    )


class PWINSINTF_RECORD_ACTION_T(NDRPOINTER):
    referent = (("Data", WINSINTF_RECORD_ACTION_T),)


class WINSINTF_RECORD_ACTION_ARRAY(NDRUniConformantArray):
    item = WINSINTF_RECORD_ACTION_T


class PWINSINTF_RECORD_ACTION_ARRAY(NDRPOINTER):
    referent = (("Data", WINSINTF_RECORD_ACTION_ARRAY),)


class WINSINTF_RECS_T(NDRSTRUCT):
    structure = (
        ("BuffSize", ULONG),
        ("pRow", PWINSINTF_RECORD_ACTION_ARRAY),
        ("NoOfRecs", ULONG),
        ("TotalNoOfRecs", ULONG),
    )


class WINSINTF_ADD_VERS_MAP_T(NDRSTRUCT):
    structure = (("Add", WINSINTF_ADD_T), ("VersNo", NDRUHYPER))


class WINSINTF_ADD_VERS_MAP_ARRAY(NDRUniConformantArray):
    item = WINSINTF_ADD_VERS_MAP_T


class PWINSINTF_ADD_VERS_MAP_ARRAY(NDRPOINTER):
    referent = (("Data", WINSINTF_ADD_VERS_MAP_ARRAY),)


class SYSTEMTIME(NDRSTRUCT):
    structure = tuple((f, USHORT) for f in ("wYear", "wMonth", "wDayOfWeek", "wDay", "wHour",
                                            "wMinute", "wSecond", "wMilliseconds"))


class WINSINTF_RPL_PNR_T(NDRSTRUCT):
    structure = (("Add", WINSINTF_ADD_T), ("NoOfRpls", ULONG), ("NoOfCommFails", ULONG))


class WINSINTF_RPL_PNR_ARRAY(NDRUniConformantArray):
    item = WINSINTF_RPL_PNR_T


class PWINSINTF_RPL_PNR_ARRAY(NDRPOINTER):
    referent = (("Data", WINSINTF_RPL_PNR_ARRAY),)


COUNTERS = ("NoOfUniqueReg", "NoOfGroupReg", "NoOfQueries", "NoOfSuccQueries",
            "NoOfFailQueries", "NoOfUniqueRef", "NoOfGroupRef", "NoOfRel", "NoOfSuccRel",
            "NoOfFailRel", "NoOfUniqueCnf", "NoOfGroupCnf")
CONFIG = ("RefreshInterval", "TombstoneInterval", "TombstoneTimeout", "VerifyInterval",
          "WinsPriorityClass", "NoOfWorkerThds")

STAT_FIELDS = (tuple((c, ULONG) for c in COUNTERS) +
               tuple(("Time%d" % i, SYSTEMTIME) for i in range(11)) +
               (("NoOfPnrs", ULONG), ("pRplPnrs", PWINSINTF_RPL_PNR_ARRAY)))


class WINSINTF_STAT_T(NDRSTRUCT):
    structure = STAT_FIELDS


class WINSINTF_RESULTS_T(NDRSTRUCT):
    structure = ((("NoOfOwners", ULONG),) +
                 tuple(("Map%d" % i, WINSINTF_ADD_VERS_MAP_T) for i in range(25)) +
                 (("MyMaxVersNo", NDRUHYPER),) + tuple((c, ULONG) for c in CONFIG) +
                 (("WinsStat", WINSINTF_STAT_T),))


class WINSINTF_RESULTS_NEW_T(NDRSTRUCT):
    structure = ((("NoOfOwners", ULONG), ("pAddVersMaps", PWINSINTF_ADD_VERS_MAP_ARRAY),
                  ("MyMaxVersNo", NDRUHYPER)) + tuple((c, ULONG) for c in CONFIG) +
                 (("WinsStat", WINSINTF_STAT_T),))


class WINSINTF_BROWSER_INFO_T(NDRSTRUCT):
    structure = (("dwNameLen", ULONG), ("pName", LPSTR))


class WINSINTF_BROWSER_INFO_ARRAY(NDRUniConformantArray):
    item = WINSINTF_BROWSER_INFO_T


class PWINSINTF_BROWSER_INFO_ARRAY(NDRPOINTER):
    referent = (("Data", WINSINTF_BROWSER_INFO_ARRAY),)


class WINSINTF_BROWSER_NAMES_T(NDRSTRUCT):
    structure = (("EntriesRead", ULONG), ("pInfo", PWINSINTF_BROWSER_INFO_ARRAY))


class WINSIF_HANDLE(NDRSTRUCT):
    structure = (("fTcpIp", ULONG), ("pServerAdd", LPSTR), ("pPipeName", LPSTR))


# ---- operations ----

class WinsRecordAction(NDRCALL):
    opnum = 0
    structure = (("pRecAction", PWINSINTF_RECORD_ACTION_T),)


class WinsRecordActionResponse(NDRCALL):
    structure = (("pRecAction", PWINSINTF_RECORD_ACTION_T), ("ErrorCode", ULONG))


class WinsStatus(NDRCALL):
    opnum = 1
    structure = (("Cmd_e", USHORT), ("pResults", WINSINTF_RESULTS_T))


class WinsStatusResponse(NDRCALL):
    structure = (("pResults", WINSINTF_RESULTS_T), ("ErrorCode", ULONG))


class WinsTrigger(NDRCALL):
    opnum = 2
    structure = (("pWinsAdd", WINSINTF_ADD_T), ("TrigType_e", USHORT))


class WinsDoStaticInit(NDRCALL):
    opnum = 3
    structure = (("pDataFilePath", LPWSTR), ("fDel", ULONG))


class WinsDoScavenging(NDRCALL):
    opnum = 4
    structure = ()


class WinsGetDbRecs(NDRCALL):
    opnum = 5
    structure = (("pWinsAdd", WINSINTF_ADD_T), ("MinVersNo", NDRUHYPER),
                 ("MaxVersNo", NDRUHYPER))


class WinsGetDbRecsResponse(NDRCALL):
    structure = (("pRecs", WINSINTF_RECS_T), ("ErrorCode", ULONG))


class WinsTerm(NDRCALL):
    opnum = 6
    structure = (("fAbruptTem", USHORT),)


class WinsBackup(NDRCALL):
    opnum = 7
    structure = (("pBackupPath", STR), ("fIncremental", USHORT))


class WinsDelDbRecs(NDRCALL):
    opnum = 8
    structure = (("pWinsAdd", WINSINTF_ADD_T), ("MinVersNo", NDRUHYPER),
                 ("MaxVersNo", NDRUHYPER))


class WinsPullRange(NDRCALL):
    opnum = 9
    structure = (("pWinsAdd", WINSINTF_ADD_T), ("pOwnerAdd", WINSINTF_ADD_T),
                 ("MinVersNo", NDRUHYPER), ("MaxVersNo", NDRUHYPER))


class WinsSetPriorityClass(NDRCALL):
    opnum = 10
    structure = (("PrCls_e", USHORT),)


class WinsResetCounters(NDRCALL):
    opnum = 11
    structure = ()


class WinsWorkerThdUpd(NDRCALL):
    opnum = 12
    structure = (("NewNoOfNbtThds", ULONG),)


class WinsGetNameAndAdd(NDRCALL):
    opnum = 13
    structure = (("pUncName", STR),)


class WinsGetNameAndAddResponse(NDRCALL):
    structure = (("pWinsAdd", WINSINTF_ADD_T), ("pUncName", STR), ("ErrorCode", ULONG))


class WinsGetBrowserNames_Old(NDRCALL):
    opnum = 14
    structure = ()


class WinsGetBrowserNamesResponse(NDRCALL):
    structure = (("pNames", WINSINTF_BROWSER_NAMES_T), ("ErrorCode", ULONG))


class WinsDeleteWins(NDRCALL):
    opnum = 15
    structure = (("pWinsAdd", WINSINTF_ADD_T),)


class WinsSetFlags(NDRCALL):
    opnum = 16
    structure = (("fFlags", ULONG),)


class WinsGetBrowserNames(NDRCALL):
    opnum = 17
    structure = (("pWinsHdl", WINSIF_HANDLE),)


class WinsGetDbRecsByName(NDRCALL):
    opnum = 18
    structure = (("pWinsAdd", PWINSINTF_ADD_T), ("Location", ULONG), ("pName", PUCHAR_ARRAY),
                 ("NameLen", ULONG), ("NoOfRecsDesired", ULONG), ("fOnlyStatic", ULONG))


class WinsStatusNew(NDRCALL):
    opnum = 19
    structure = (("Cmd_e", USHORT),)


class WinsStatusNewResponse(NDRCALL):
    structure = (("pResults", WINSINTF_RESULTS_NEW_T), ("ErrorCode", ULONG))


class StatusOnly(NDRCALL):
    structure = (("ErrorCode", ULONG),)


# ---- helpers ----

def address(ip=0):
    a = WINSINTF_ADD_T()
    a["Type"] = 0
    a["Len"] = 4
    a["IPAdd"] = ip
    return a


def ip_of(text):
    b = [int(x) for x in text.split(".")]
    return b[0] << 24 | b[1] << 16 | b[2] << 8 | b[3]


def netbios(name, suffix=0x20):
    """The 16 name bytes: 15 padded with blanks and the suffix."""
    return name.upper().encode().ljust(15, b" ")[:15] + bytes([suffix])


def call(dce, request, response=StatusOnly):
    """Sends request and parses the reply with response; the parsed reply."""
    dce.call(request.opnum, request)
    return response(dce.recv())


def record(cmd, name=None, rtype=UNIQUE, ip=0, addresses=(), node=3, state=0, static=0,
           name_length=None):
    r = WINSINTF_RECORD_ACTION_T()
    r["Cmd_e"] = cmd
    if name is None:
        r["pName"] = NULL
    else:
        r["pName"] = [bytes([b]) for b in name]
    r["NameLen"] = len(name or b"") if name_length is None else name_length
    r["TypOfRec_e"] = rtype
    r["NoOfAdds"] = len(addresses)
    if addresses:
        r["pAdd"] = [address(a) for a in addresses]
    else:
        r["pAdd"] = NULL
    r["Add"] = address(ip)
    r["VersNo"] = 0
    r["NodeTyp"] = node
    r["OwnerId"] = 0
    r["State_e"] = state
    r["fStatic"] = static
    r["TimeStamp"] = 0
    return r


def record_action(dce, rec):
    req = WinsRecordAction()
    req["pRecAction"] = rec
    return call(dce, req, WinsRecordActionResponse)


def results_request(cmd, first_ip=0):
    req = WinsStatus()
    req["Cmd_e"] = cmd
    res = req["pResults"]
    res["NoOfOwners"] = 0
    for i in range(25):
        res["Map%d" % i] = WINSINTF_ADD_VERS_MAP_T()
        res["Map%d" % i]["Add"] = address(first_ip if i == 0 else 0)
        res["Map%d" % i]["VersNo"] = 0
    res["MyMaxVersNo"] = 0
    for c in CONFIG:
        res[c] = 0
    st = res["WinsStat"]
    for c in COUNTERS:
        st[c] = 0
    for i in range(11):
        st["Time%d" % i] = SYSTEMTIME()
        for f, _ in SYSTEMTIME.structure:
            st["Time%d" % i][f] = 0
    st["NoOfPnrs"] = 0
    st["pRplPnrs"] = NULL
    return req


def name_of(row):
    """A listed or queried record's name bytes."""
    data = row["pName"]
    if not data or data == NULL:
        return b""
    return b"".join(x if isinstance(x, bytes) else bytes([x]) for x in data)
