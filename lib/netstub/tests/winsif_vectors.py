#!/usr/bin/python3
"""The byte oracle of winsif's operation 17 (WinsGetBrowserNames), built with impacket's generic
ndr classes (impacket has no winsif module).

    /usr/bin/python3 lib/netstub/tests/winsif_vectors.py gen
        writes vectors/winsif.txt: "names HEX", the reply with two names and status 0, and
        "empty HEX", the reply with no names;
    /usr/bin/python3 lib/netstub/tests/winsif_vectors.py check HEX
        parses HEX, the request our client stub sent, and compares it with the handle the test
        sends (TCP flag 1, "127.0.0.1", no pipe name); exit 1 with the differences.

Referent ids are each side's own, so the request is compared by value.
"""
import os
import sys

from impacket.dcerpc.v5 import ndr
from impacket.dcerpc.v5.dtypes import LPSTR, NULL

HERE = os.path.dirname(os.path.abspath(__file__))
NAMES = ["TESTDOM\x1b", "OTHERDOM\x1b"]


class WINSIF_HANDLE(ndr.NDRSTRUCT):
    structure = (("fTcpIp", ndr.NDRULONG), ("pServerAdd", LPSTR), ("pPipeName", LPSTR))


class WinsGetBrowserNames(ndr.NDRCALL):
    opnum = 17
    structure = (("pWinsHdl", WINSIF_HANDLE),)


class BROWSER_INFO(ndr.NDRSTRUCT):
    structure = (("dwNameLen", ndr.NDRULONG), ("pName", LPSTR))


class BROWSER_INFO_ARRAY(ndr.NDRUniConformantArray):
    item = BROWSER_INFO


class PBROWSER_INFO_ARRAY(ndr.NDRPOINTER):
    referent = (("Data", BROWSER_INFO_ARRAY),)


class BROWSER_NAMES(ndr.NDRSTRUCT):
    structure = (("EntriesRead", ndr.NDRULONG), ("pInfo", PBROWSER_INFO_ARRAY))


class WinsGetBrowserNamesResponse(ndr.NDRCALL):
    structure = (("pNames", BROWSER_NAMES), ("ErrorCode", ndr.NDRULONG))


def reply(names):
    r = WinsGetBrowserNamesResponse()
    r["pNames"]["EntriesRead"] = len(names)
    if names:
        for n in names:
            e = BROWSER_INFO()
            e["dwNameLen"] = len(n)
            e["pName"] = n + "\x00"
            r["pNames"]["pInfo"].append(e)
    else:
        r["pNames"]["pInfo"] = NULL
    r["ErrorCode"] = 0
    return r.getData().hex()


def check(hexdata):
    req = WinsGetBrowserNames(bytes.fromhex(hexdata))
    h = req["pWinsHdl"]
    bad = []
    if h["fTcpIp"] != 1:
        bad.append("fTcpIp %r" % h["fTcpIp"])
    addr, pipe = h.fields["pServerAdd"], h.fields["pPipeName"]
    if not addr["ReferentID"] or addr["Data"] != "127.0.0.1\x00":
        bad.append("pServerAdd %r" % addr.fields)
    if pipe["ReferentID"]:
        bad.append("pPipeName sent: %r" % pipe["Data"])
    for b in bad:
        print(b)
    return 1 if bad else 0


if __name__ == "__main__":
    if sys.argv[1:2] == ["gen"]:
        with open(os.path.join(HERE, "vectors", "winsif.txt"), "w") as f:
            f.write("# Written by winsif_vectors.py gen: impacket's replies, \"name hex\".\n")
            f.write("names %s\n" % reply(NAMES))
            f.write("empty %s\n" % reply([]))
    elif sys.argv[1:2] == ["check"] and len(sys.argv) == 3:
        sys.exit(check(sys.argv[2]))
    else:
        print(__doc__)
        sys.exit(2)
