"""The spoolss side of the end-to-end scripts: a bound connection over \\pipe\\spoolss (or a skip
with 77 while the pipe is not served), rpcclient, the calls impacket has no helpers for (GetJob,
DeletePrinter, SetPrinter, StartDocPrinter, WritePrinter, EndDocPrinter, as NDR calls of opnums
3, 6, 7, 17, 19 and 23) and the tshark checks of a capture."""
import struct
import sys

import bed

try:
    from impacket.dcerpc.v5 import rprn
    from impacket.dcerpc.v5.dtypes import DWORD, LPWSTR, NULL
    from impacket.dcerpc.v5.ndr import NDRCALL, NDRSTRUCT, NDRUNION, NDRPOINTER, \
        NDRUniConformantArray
except ImportError:
    print("no impacket spoolss client")
    sys.exit(77)


def connect(admin=False):
    """A bound spoolss connection over an NT1 session on port 139, or None when the pipe is not
    served."""
    try:
        return bed.rpc("spoolss", rprn.MSRPC_UUID_RPRN, admin=admin)
    except Exception as e:  # the pipe missing or the bind refused
        print("spoolss: %s" % e)
        return None


def require_pipe():
    """Skips the script (77) while \\pipe\\spoolss is not served."""
    d = connect()
    if d is None:
        print("\\pipe\\spoolss is not served")
        sys.exit(77)
    d.disconnect()


def rpcclient(cmds, admin=False):
    return bed.rpcclient(cmds, admin=admin, timeout=120)


class DOC_INFO_1(NDRSTRUCT):
    structure = (("pDocName", LPWSTR), ("pOutputFile", LPWSTR), ("pDatatype", LPWSTR))


class PDOC_INFO_1(NDRPOINTER):
    referent = (("Data", DOC_INFO_1),)


class DOC_INFO_UNION(NDRUNION):
    commonHdr = (("tag", DWORD),)
    union = {1: ("pDocInfo1", PDOC_INFO_1)}


class DOC_INFO_CONTAINER(NDRSTRUCT):
    structure = (("Level", DWORD), ("DocInfo", DOC_INFO_UNION))


class RpcStartDocPrinter(NDRCALL):
    opnum = 17
    structure = (("hPrinter", rprn.PRINTER_HANDLE), ("pDocInfoContainer", DOC_INFO_CONTAINER))


class RpcStartDocPrinterResponse(NDRCALL):
    structure = (("pJobId", DWORD), ("ErrorCode", DWORD))


class BYTE_ARRAY(NDRUniConformantArray):
    item = "c"


class RpcWritePrinter(NDRCALL):
    opnum = 19
    structure = (("hPrinter", rprn.PRINTER_HANDLE), ("pBuf", BYTE_ARRAY), ("cbBuf", DWORD))


class RpcWritePrinterResponse(NDRCALL):
    structure = (("pcWritten", DWORD), ("ErrorCode", DWORD))


class RpcEndDocPrinter(NDRCALL):
    opnum = 23
    structure = (("hPrinter", rprn.PRINTER_HANDLE),)


class RpcEndDocPrinterResponse(NDRCALL):
    structure = (("ErrorCode", DWORD),)


class RpcGetJob(NDRCALL):
    opnum = 3
    structure = (("hPrinter", rprn.PRINTER_HANDLE), ("JobId", DWORD), ("Level", DWORD),
                 ("pJob", rprn.PBYTE_ARRAY), ("cbBuf", DWORD))


class RpcGetJobResponse(NDRCALL):
    structure = (("pJob", rprn.PBYTE_ARRAY), ("pcbNeeded", DWORD), ("ErrorCode", DWORD))


class RpcDeletePrinter(NDRCALL):
    opnum = 6
    structure = (("hPrinter", rprn.PRINTER_HANDLE),)


class RpcDeletePrinterResponse(NDRCALL):
    structure = (("ErrorCode", DWORD),)


class PPRINTER_INFO_STRESS(NDRPOINTER):
    referent = (("Data", DWORD),)  # only ever sent null: level 0 carries a command alone


class PRINTER_INFO_UNION(NDRUNION):
    commonHdr = (("tag", DWORD),)
    union = {0: ("pPrinterInfoStress", PPRINTER_INFO_STRESS)}


class PRINTER_CONTAINER(NDRSTRUCT):
    structure = (("Level", DWORD), ("PrinterInfo", PRINTER_INFO_UNION))


class RpcSetPrinter(NDRCALL):
    opnum = 7
    structure = (("hPrinter", rprn.PRINTER_HANDLE), ("pPrinterContainer", PRINTER_CONTAINER),
                 ("pDevModeContainer", rprn.DEVMODE_CONTAINER),
                 ("pSecurityContainer", rprn.DEVMODE_CONTAINER), ("Command", DWORD))


class RpcSetPrinterResponse(NDRCALL):
    structure = (("ErrorCode", DWORD),)


def call(d, req, answer):
    """The response of one call; the Win32 status is its ErrorCode."""
    d.call(req.opnum, req)
    return answer(d.recv())


def start_doc(d, handle, name, datatype="RAW"):
    req = RpcStartDocPrinter()
    req["hPrinter"] = handle
    req["pDocInfoContainer"]["Level"] = 1
    req["pDocInfoContainer"]["DocInfo"]["tag"] = 1
    info = req["pDocInfoContainer"]["DocInfo"]["pDocInfo1"]
    info["pDocName"] = name + "\x00"
    info["pOutputFile"] = NULL
    info["pDatatype"] = datatype + "\x00"
    return call(d, req, RpcStartDocPrinterResponse)


def write(d, handle, data):
    """RpcWritePrinter of the bytes. The stub data is laid out here (the handle, the conformant
    array's count, the bytes, padding to 4, the size): impacket's array packs each byte by
    itself and would take longer than the server to send a document."""
    h = handle.getData() if hasattr(handle, "getData") else bytes(handle)
    body = h + struct.pack("<I", len(data)) + bytes(data) + b"\0" * (-len(data) % 4) + \
        struct.pack("<I", len(data))
    d.call(RpcWritePrinter.opnum, body)
    return RpcWritePrinterResponse(d.recv())


def end_doc(d, handle):
    req = RpcEndDocPrinter()
    req["hPrinter"] = handle
    return call(d, req, RpcEndDocPrinterResponse)


def get_job(d, handle, job, level):
    """(Win32 status, the JOB_INFO bytes): asks for the size, then reads with exactly it."""
    def get(size):
        # A new request each time: impacket keeps a pointer made null as null.
        req = RpcGetJob()
        req["hPrinter"] = handle
        req["JobId"] = job
        req["Level"] = level
        req["pJob"] = b"\0" * size if size else NULL
        req["cbBuf"] = size
        return call(d, req, RpcGetJobResponse)

    r = get(0)
    if r["ErrorCode"] != 122:
        return r["ErrorCode"], b""
    r = get(r["pcbNeeded"])
    return r["ErrorCode"], b"".join(r["pJob"]) if r["pJob"] else b""


def entry_string(buf, at):
    """The UTF-16 string an entry's pointer field at at points to (offsets from the entry at 0),
    or None for a null pointer."""
    off = int.from_bytes(buf[at:at + 4], "little")
    if not off:
        return None
    end = off
    while end + 1 < len(buf) and buf[end:end + 2] != b"\0\0":
        end += 2
    return buf[off:end].decode("utf-16-le")


def set_printer_command(d, handle, command):
    """RpcSetPrinter at level 0 with no information: the command alone (1 pause, 2 resume, 3
    purge)."""
    req = RpcSetPrinter()
    req["hPrinter"] = handle
    req["pPrinterContainer"]["Level"] = 0
    req["pPrinterContainer"]["PrinterInfo"]["tag"] = 0
    req["pPrinterContainer"]["PrinterInfo"]["pPrinterInfoStress"] = NULL
    for c in ("pDevModeContainer", "pSecurityContainer"):
        req[c]["cbBuf"] = 0
        req[c]["pDevMode"] = NULL
    req["Command"] = command
    return call(d, req, RpcSetPrinterResponse)["ErrorCode"]


def delete_printer(d, handle):
    req = RpcDeletePrinter()
    req["hPrinter"] = handle
    return call(d, req, RpcDeletePrinterResponse)["ErrorCode"]


def tshark_clean(ck):
    """Every spoolss call decodes and no frame the server sent is malformed (tshark misreads the
    FORM_INFO_1 that rpcclient's AddForm and SetForm requests carry, a client frame)."""
    # The capture reaches its file as the traffic passes: wait for the calls to show.
    ck.check(bed.wait_for(lambda: bed.tshark("-Y", "spoolss").strip() != "", 30),
             "tshark decodes the spoolss calls")
    bad = bed.tshark("-Y", "_ws.malformed && tcp.srcport == 139")
    ck.check(bad.strip() == "", "no malformed frame from the server: %s" % bad[:2000])


def client_info(machine="CLIENT", user="tuser"):
    """A client container of level 1, as RpcOpenPrinterEx requires."""
    c = rprn.SPLCLIENT_CONTAINER()
    c["Level"] = 1
    c["ClientInfo"]["tag"] = 1
    i = c["ClientInfo"]["pClientInfo1"]
    i["dwSize"] = 28
    i["pMachineName"] = machine + "\x00"
    i["pUserName"] = user + "\x00"
    i["dwBuildNum"] = 1381
    i["dwMajorVersion"] = 4
    i["dwMinorVersion"] = 0
    i["wProcessorArchitecture"] = 0
    return c
