"""The ten in-process RPC interfaces of ozk.srv for the end-to-end scripts: each one's pipe, its
impacket binding, its row of call counters in Scnts and one call that the server answers (a
status or a fault is fine: the run time counts the call when it dispatches it)."""
import struct

import bed
from impacket.dcerpc.v5 import even, lsad, nrpc, rprn, rrp, samr, scmr, srvs, wkst
from impacket.uuid import uuidtup_to_bin

BROWSER_UUID = uuidtup_to_bin(("6BFFD098-A112-3610-9833-012892020162", "0.0"))

# (pipe, binding, operations) in the order of the counter arrays from SC_RPCCOUNTS.
COUNTER_ORDER = (
    ("browser", BROWSER_UUID, 12),
    ("eventlog", even.MSRPC_UUID_EVEN, 19),
    ("lsarpc", lsad.MSRPC_UUID_LSAD, 46),
    ("netlogon", nrpc.MSRPC_UUID_NRPC, 20),
    ("samr", samr.MSRPC_UUID_SAMR, 54),
    ("srvsvc", srvs.MSRPC_UUID_SRVS, 41),
    ("svcctl", scmr.MSRPC_UUID_SCMR, 34),
    ("wkssvc", wkst.MSRPC_UUID_WKST, 16),
    ("winreg", rrp.MSRPC_UUID_RRP, 30),
    ("spoolss", rprn.MSRPC_UUID_RPRN, 74),
)
BINDINGS = {pipe: uuid for pipe, uuid, _ in COUNTER_ORDER}

# One small call per interface: opnum and stub (a null server name first where it has one).
CALLS = {
    "browser": (3, struct.pack("<I", 0)),  # I_BrowserrResetNetlogonState
    "eventlog": (4, b"\0" * 20),  # ElfrNumberOfRecords on a null handle
    "lsarpc": (0, b"\0" * 20),  # LsarClose on a null handle
    "netlogon": (0, struct.pack("<I", 0)),  # a request too short for its parameters
    "samr": (1, b"\0" * 20),  # SamrClose on a null handle
    "srvsvc": (21, struct.pack("<II", 0, 100)),  # NetrServerGetInfo 100
    "svcctl": (0, b"\0" * 20),  # RCloseServiceHandle on a null handle
    "wkssvc": (0, struct.pack("<II", 0, 100)),  # NetrWkstaGetInfo 100
    "winreg": (5, b"\0" * 20),  # BaseRegCloseKey on a null handle
    "spoolss": (29, b"\0" * 20),  # RpcClosePrinter on a null handle
}


def counter_sums():
    """Each interface's calls so far: the sum of its row of counters, in COUNTER_ORDER."""
    words = bed.scnts(*[bed.SC_BROWSERCOUNTS + 4 * i for i in range(346)])
    sums, at = [], 0
    for _, _, ops in COUNTER_ORDER:
        sums.append(sum(words[at:at + ops]))
        at += ops
    return sums


def call(pipe, admin=False):
    """Binds to the pipe's interface, makes its one call and disconnects; the reply's bytes, or
    the exception the call raised."""
    d = bed.rpc(pipe, BINDINGS[pipe], admin=admin)
    try:
        opnum, stub = CALLS[pipe]
        d.call(opnum, stub)
        try:
            return d.recv()
        except Exception as e:  # a fault answers the call too
            return e
    finally:
        d.disconnect()
