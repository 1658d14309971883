#!/usr/bin/python3
"""The stub kit against impacket's epm and srvs classes, values compared, never bytes.

Run with the path of kit_vectors. First our client stubs' requests are parsed with impacket's
request classes (ept_insert and ept_delete composed from ept_entry_t); then requests that impacket
builds run through our server stubs and the replies are parsed with impacket's response
classes. Exits 77 when impacket is missing.
"""
import os
import subprocess
import sys

try:
    from impacket.dcerpc.v5 import epm, ndr, srvs
    from impacket.dcerpc.v5.dtypes import NULL, ULONG
    from impacket.uuid import uuidtup_to_bin
except ImportError:
    print("impacket is missing")
    sys.exit(77)

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "ndr",
                                "tests"))
from ndr_oracle import plain  # noqa: E402


class ept_entry_t_carray(ndr.NDRUniConformantArray):
    item = epm.ept_entry_t


class ept_insert(ndr.NDRCALL):
    opnum = 0
    structure = (("num_ents", ULONG), ("entries", ept_entry_t_carray), ("replace", ULONG))


class ept_delete(ndr.NDRCALL):
    opnum = 1
    structure = (("num_ents", ULONG), ("entries", ept_entry_t_carray))


class ept_mgmt_delete(ndr.NDRCALL):
    opnum = 6
    structure = (("object_speced", ULONG), ("object", epm.PUUID), ("tower", epm.twr_p_t))


class status_only(ndr.NDRCALL):
    structure = (("status", ULONG),)


OBJECT = uuidtup_to_bin(("aabbccdd-1122-3344-5566-070707070707", "0.0"))[:16]
IFA = uuidtup_to_bin(("11223344-5566-7788-99aa-010203040506", "2.1"))
SLICE = srvs.MSRPC_UUID_SRVS
NIL_HANDLE = {"context_handle_attributes": 0, "context_handle_uuid": b"\0" * 16}


def tcp_tower(iface, port, ip):
    """The five floors as our tcp_tower builds them, from impacket's own floor classes."""
    tower = epm.EPMTower()
    interface = epm.EPMRPCInterface()
    interface["InterfaceUUID"] = iface[:16]
    interface["MajorVersion"] = int.from_bytes(iface[16:18], "little")
    interface["MinorVersion"] = int.from_bytes(iface[18:20], "little")
    rep = epm.EPMRPCDataRepresentation()
    ndr_syntax = uuidtup_to_bin(("8a885d04-1ceb-11c9-9fe8-08002b104860", "2.0"))
    rep["DataRepUuid"] = ndr_syntax[:16]
    rep["MajorVersion"] = 2
    rep["MinorVersion"] = 0
    prot = epm.EPMProtocolIdentifier()
    prot["ProtIdentifier"] = epm.FLOOR_RPCV5_IDENTIFIER
    port_floor = epm.EPMPortAddr()
    port_floor["IpPort"] = port
    host = epm.EPMHostAddr()
    host["Ip4addr"] = bytes(ip)
    tower["NumberOfFloors"] = 5
    tower["Floors"] = (interface.getData() + rep.getData() + prot.getData() +
                       port_floor.getData() + host.getData())
    return tower.getData()


TOWER_A = tcp_tower(IFA, 1025, [10, 1, 2, 3])
TOWER_B = tcp_tower(IFA, 1026, [10, 1, 2, 3])


def tower_value(t):
    return {"tower_length": len(t), "tower_octet_string": t}


def annotation(text):
    data = text.encode() + b"\0"
    return {"Offset": 0, "ActualCount": len(data), "Data": data}


def entry(obj, tower, text):
    return {"object": obj, "tower": tower_value(tower), "annotation": annotation(text)}


REQUESTS = {
    "ept_lookup": (epm.ept_lookup, {
        "inquiry_type": 1, "object": OBJECT,
        "Ifid": {"Uuid": IFA[:16], "VersMajor": 2, "VersMinor": 1},
        "vers_option": 2, "entry_handle": NIL_HANDLE, "max_ents": 500}),
    "ept_lookup_nulls": (epm.ept_lookup, {
        "inquiry_type": 0, "object": None, "Ifid": None, "vers_option": 1,
        "entry_handle": NIL_HANDLE, "max_ents": 1}),
    "ept_map": (epm.ept_map, {
        "obj": OBJECT, "map_tower": tower_value(TOWER_A), "entry_handle": NIL_HANDLE,
        "max_towers": 4}),
    "ept_insert": (ept_insert, {
        "num_ents": 2, "entries": [entry(OBJECT, TOWER_A, "first"),
                                   entry(b"\0" * 16, TOWER_B, "second")], "replace": 1}),
    "ept_delete": (ept_delete, {"num_ents": 1, "entries": [entry(OBJECT, TOWER_A, "first")]}),
    "ept_mgmt_delete": (ept_mgmt_delete, {
        "object_speced": 1, "object": OBJECT, "tower": tower_value(TOWER_B)}),
    "NetrShareEnum_1": (srvs.NetrShareEnum, {
        "ServerName": "\\\\srv\0", "InfoStruct": {"Level": 1, "ShareInfo": {"tag": 1,
                                                                             "Level1": None}},
        "PreferedMaximumLength": 0xFFFFFFFF, "ResumeHandle": 5}),
    "NetrShareEnum_2": (srvs.NetrShareEnum, {
        "ServerName": "\\\\srv\0", "InfoStruct": {"Level": 2, "ShareInfo": {"tag": 2,
                                                                             "Level2": None}},
        "PreferedMaximumLength": 0xFFFFFFFF, "ResumeHandle": 5}),
    "NetrShareGetInfo": (srvs.NetrShareGetInfo, {
        "ServerName": "\\\\srv\0", "NetName": "PUBLIC\0", "Level": 2}),
}


def subset(got, want):
    """Whether every key of want has its value in got (nested dicts compared the same way)."""
    if isinstance(want, dict):
        return isinstance(got, dict) and all(k in got and subset(got[k], v)
                                             for k, v in want.items())
    if isinstance(want, list):
        return isinstance(got, list) and len(got) == len(want) and all(
            subset(g, w) for g, w in zip(got, want))
    return got == want


def check_requests(prog):
    out = subprocess.run([prog, "requests"], check=True, capture_output=True, text=True).stdout
    failures = 0
    seen = set()
    for line in out.splitlines():
        name, hexdata = (line.split(" ", 1) + [""])[:2]
        seen.add(name)
        if name == "ept_inq_object":
            if hexdata:
                print(f"ept_inq_object carries data: {hexdata}")
                failures += 1
            continue
        cls, want = REQUESTS[name]
        try:
            call = cls(bytes.fromhex(hexdata))
            got = {k: plain(v) for k, v in call.fields.items()}
        except Exception as e:  # a parse failure is a finding
            print(f"{name}: impacket could not parse {hexdata}: {e!r}")
            failures += 1
            continue
        if not subset(got, want):
            print(f"{name}: got {got!r}\n  want {want!r}")
            failures += 1
    for name in sorted(set(REQUESTS) - seen):
        print(f"{name}: not printed")
        failures += 1
    return failures


def impacket_requests():
    jobs = []
    e1 = epm.ept_entry_t()
    e1["object"] = b"\x11" * 16
    e1["tower"]["tower_length"] = len(TOWER_B)
    e1["tower"]["tower_octet_string"] = TOWER_B
    e1["annotation"] = list(b"from impacket\0")
    ins = ept_insert()
    ins["num_ents"] = 1
    ins["entries"].append(e1)
    ins["replace"] = 0
    jobs.append(("ept_insert", 0, ins))
    lk = epm.ept_lookup()
    lk["inquiry_type"] = epm.RPC_C_EP_ALL_ELTS
    lk["object"] = NULL
    lk["Ifid"] = NULL
    lk["vers_option"] = epm.RPC_C_VERS_ALL
    lk["entry_handle"] = epm.ept_lookup_handle_t()
    lk["max_ents"] = 10
    jobs.append(("ept_lookup", 2, lk))
    mp = epm.ept_map()
    mp["obj"] = NULL
    t = tcp_tower(SLICE, 0, [0, 0, 0, 0])
    mp["map_tower"]["tower_length"] = len(t)
    mp["map_tower"]["tower_octet_string"] = t
    mp["entry_handle"] = epm.ept_lookup_handle_t()
    mp["max_towers"] = 4
    jobs.append(("ept_map", 3, mp))
    dl = ept_delete()
    dl["num_ents"] = 1
    dl["entries"].append(e1)
    jobs.append(("ept_delete", 1, dl))
    for level in (1, 2):
        se = srvs.NetrShareEnum()
        se["ServerName"] = NULL
        se["InfoStruct"]["Level"] = level
        se["InfoStruct"]["ShareInfo"]["tag"] = level
        se["InfoStruct"]["ShareInfo"]["Level%d" % level]["Buffer"] = NULL
        se["PreferedMaximumLength"] = 0xFFFFFFFF
        se["ResumeHandle"] = 0
        jobs.append(("NetrShareEnum_%d" % level, 15, se))
    gi = srvs.NetrShareGetInfo()
    gi["ServerName"] = NULL
    gi["NetName"] = "PRINT$\0"
    gi["Level"] = 2
    jobs.append(("NetrShareGetInfo", 16, gi))
    return jobs


def check_replies(prog):
    jobs = impacket_requests()
    text = "".join("%s %d %s\n" % (n, op, req.getData().hex()) for n, op, req in jobs)
    out = subprocess.run([prog, "serve"], input=text, check=True, capture_output=True,
                         text=True).stdout
    replies = {}
    for line in out.splitlines():
        name, status, data = (line.split(" ", 2) + ["", ""])[:3]
        replies[name] = (int(status), bytes.fromhex(data))
    failures = 0

    def expect(cond, what):
        nonlocal failures
        if not cond:
            print(what)
            failures += 1

    for name, _, _ in jobs:
        expect(name in replies and replies[name][0] == 0, f"{name}: {replies.get(name)}")
    if failures:
        return failures
    expect(status_only(replies["ept_insert"][1])["status"] == 0, "ept_insert status")
    r = epm.ept_lookupResponse(replies["ept_lookup"][1])
    notes = [b"".join(r["entries"][i]["annotation"]).rstrip(b"\0") for i in range(r["num_ents"])]
    expect(notes == [b"first", b"slice", b"from impacket"], f"ept_lookup entries: {notes}")
    expect(r["entry_handle"].isNull() and r["status"] == 0,
           "ept_lookup: fewer entries than asked for end the lookup")
    r = epm.ept_mapResponse(replies["ept_map"][1])
    expect(r["num_towers"] == 1, f"ept_map towers: {r['num_towers']}")
    if r["num_towers"] == 1:
        tower = epm.EPMTower(b"".join(r["ITowers"][0]["Data"]["tower_octet_string"]))
        ids = [f.getData()[2] for f in tower["Floors"]]
        expect(ids == [0x0D, 0x0D, 0x0B, 0x07, 0x09], f"ept_map tower floors: {ids}")
        expect(epm.PrintStringBinding(tower["Floors"]) == "ncacn_ip_tcp:127.0.0.1[135]",
               f"ept_map tower: {epm.PrintStringBinding(tower['Floors'])}")
    expect(status_only(replies["ept_delete"][1])["status"] == 0, "ept_delete status")
    for level in (1, 2):
        r = srvs.NetrShareEnumResponse(replies["NetrShareEnum_%d" % level][1])
        buf = r["InfoStruct"]["ShareInfo"]["Level%d" % level]["Buffer"]
        names = [s["shi%d_netname" % level] for s in buf]
        expect(names == ["PUBLIC\0", "PRINT$\0"], f"NetrShareEnum {level}: {names}")
        expect(r["TotalEntries"] == 2 and r["ErrorCode"] == 0, f"NetrShareEnum {level} total")
    r = srvs.NetrShareGetInfoResponse(replies["NetrShareGetInfo"][1])
    expect(r["InfoStruct"]["ShareInfo2"]["shi2_path"] == "/srv/print\0",
           "NetrShareGetInfo level 2 path")
    return failures


def main():
    failures = check_requests(sys.argv[1]) + check_replies(sys.argv[1])
    print("failures:", failures)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
