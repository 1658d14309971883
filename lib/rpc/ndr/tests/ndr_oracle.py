#!/usr/bin/python3
"""Parses the catalogue's marshalled bytes with impacket's NDR classes and compares values.

Run with the path of the ndr_catalogue program, which prints "name hex" per catalogue value.
Values are compared, never bytes: referent ids differ between implementations. Exits 77 when
impacket is missing.
"""
import subprocess
import sys

try:
    from impacket.dcerpc.v5 import ndr, srvs
    from impacket.dcerpc.v5.dtypes import LONG, SHORT, WSTR
    from impacket.dcerpc.v5.ndr import NDRHYPER as HYPER
except ImportError:
    print("impacket is missing")
    sys.exit(77)


class LONG_PTR(ndr.NDRPOINTER):
    referent = (("Data", LONG),)


class SHORT_PTR(ndr.NDRPOINTER):
    referent = (("Data", SHORT),)


class CSTRING(ndr.NDRUniConformantVaryingArray):
    item = "c"


class HYPER_CV(ndr.NDRUniConformantVaryingArray):
    item = HYPER


class WITH_PTR(ndr.NDRSTRUCT):
    structure = (("a", LONG), ("p", SHORT_PTR), ("b", LONG))


class SHORT_CARRAY(ndr.NDRUniConformantArray):
    item = SHORT


class FIXED(ndr.NDRSTRUCT):
    structure = (("a", LONG), ("b", LONG))


class SHORT_VARYING(ndr.NDRUniVaryingArray):
    item = SHORT


class SIMPLE(ndr.NDRSTRUCT):
    structure = (("a", LONG), ("b", SHORT), ("c", SHORT))


class CONFORMANT(ndr.NDRSTRUCT):
    structure = (("n", LONG), ("d", SHORT_CARRAY))


class WCHAR_CV(ndr.NDRUniConformantVaryingArray):
    item = "<H"


class WIDE_TAIL(ndr.NDRSTRUCT):
    structure = (("n", LONG), ("s", WCHAR_CV))


class NONENCAP(ndr.NDRUNION):
    commonHdr = (("tag", ndr.NDRULONG),)
    union = {1: ("l", LONG), 2: ("p", SHORT_PTR)}


class ENCAP(ndr.NDRUNION):
    commonHdr = (("tag", ndr.NDRUSHORT),)
    union = {1: ("l", LONG)}


class CHAR_VARYING(ndr.NDRUniVaryingArray):
    item = "c"


class PTR_ARRAY(ndr.NDRSTRUCT):
    structure = (("a", LONG_PTR), ("b", LONG_PTR))


class FLOATS(ndr.NDRSTRUCT):
    structure = (("f", ndr.NDRFLOAT), ("d", ndr.NDRDOUBLEFLOAT))


def plain(x):
    """A parsed impacket value as plain Python: pointers as their pointee or None, structures
    and unions as dicts, arrays as lists (character arrays as bytes), numbers as ints."""
    if isinstance(x, ndr.NDRPOINTER):
        return None if x.fields["ReferentID"] == 0 else plain(x.fields["Data"])
    if isinstance(x, (list, tuple)):
        items = [plain(i) for i in x]
        if items and all(isinstance(i, bytes) for i in items):
            return b"".join(items)
        return items
    if isinstance(x, WSTR):
        return x.fields["Data"].decode("utf-16le")
    if isinstance(x, ndr.NDR):
        fields = dict(x.fields)
        # impacket takes a conformant array's count as its length and keeps 0 in the field.
        if isinstance(x, ndr.NDRUniConformantArray):
            fields.pop("MaximumCount", None)
        if set(fields) == {"Data"}:
            return plain(fields["Data"])
        return {k: plain(v) for k, v in fields.items()}
    return x


def share(netname, kind, remark):
    return {"shi1_netname": netname, "shi1_type": kind, "shi1_remark": remark}


# name -> (impacket type, expected plain value)
CHECKS = {
    "long_ptr": (LONG_PTR, 42),
    "null_ptr": (LONG_PTR, None),
    "empty_cstring": (CSTRING, {"MaximumCount": 1, "Offset": 0, "ActualCount": 1,
                                "Data": b"\0"}),
    "wstring_abc": (WSTR, "abc\0"),
    "cvarray_hyper_empty": (HYPER_CV, {"MaximumCount": 5, "Offset": 0, "ActualCount": 0,
                                       "Data": []}),
    "struct_ptr_member": (WITH_PTR, {"a": 10, "p": 5, "b": 11}),
    "share_container": (srvs.SHARE_INFO_1_CONTAINER, {
        "EntriesRead": 2,
        "Buffer": [share("a\0", 1, "r\0"), share("bc\0", 2, None)]}),
    "carray_param": (SHORT_CARRAY, [1, 2, 3]),
    "fixed_array": (FIXED, {"a": 7, "b": 8}),
    "varying_array": (SHORT_VARYING, {"Offset": 0, "ActualCount": 2, "Data": [1, 2]}),
    "simple_struct": (SIMPLE, {"a": 1, "b": 2, "c": 3}),
    "conformant_struct": (CONFORMANT, {"n": 3, "d": [1, 2, 3]}),
    "wide_tail_struct": (WIDE_TAIL, {"n": 5, "s": {"MaximumCount": 3, "Offset": 0,
                                                   "ActualCount": 3, "Data": [0x78, 0x79, 0]}}),
    "nonencap_ptr_arm": (NONENCAP, {"tag": 2, "p": 7}),
    "encap_union": (ENCAP, {"tag": 1, "l": 77}),
    "bounded_string": (CHAR_VARYING, {"Offset": 0, "ActualCount": 4, "Data": b"hey\0"}),
    "ptr_array": (PTR_ARRAY, {"a": 42, "b": None}),
    "float_struct": (FLOATS, {"f": 1.0, "d": -3.0}),
    "wstring_japanese": (WSTR, "\u65e5\u672c\0"),
}

# Printed only by the Japanese code-set build of the catalogue.
OPTIONAL = {"wstring_japanese"}

# Not modelled by impacket: a full pointer's alias (the same id twice, the pointee once).
UNPARSED = {"full_alias"}


def main():
    out = subprocess.run([sys.argv[1]], check=True, capture_output=True, text=True).stdout
    seen = set()
    failures = 0
    for line in out.splitlines():
        name, hexdata = line.split(" ", 1) if " " in line else (line, "")
        seen.add(name)
        if name in UNPARSED:
            continue
        if name not in CHECKS:
            print(f"{name}: no oracle type")
            failures += 1
            continue
        cls, want = CHECKS[name]

        class Call(ndr.NDRCALL):
            structure = (("v", cls),)

        try:
            got = plain(Call(bytes.fromhex(hexdata)).fields["v"])
        except Exception as e:  # a parse failure is a finding, not a crash
            print(f"{name}: impacket could not parse {hexdata}: {e!r}")
            failures += 1
            continue
        if got != want:
            print(f"{name}: got {got!r}, want {want!r} from {hexdata}")
            failures += 1
    missing = set(CHECKS) - seen - OPTIONAL
    for name in sorted(missing):
        print(f"{name}: not printed by the catalogue")
        failures += 1
    print(f"{len(seen & set(CHECKS)) - failures} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
