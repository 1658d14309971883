#!/usr/bin/python3
"""Writes impacket's encodings of the catalogue values to vectors/impacket.txt.

Run by hand with Debian's /usr/bin/python3 and python3-impacket when the catalogue changes:

    /usr/bin/python3 lib/rpc/ndr/tests/gen_vectors.py

Each line is "name hex": the value impacket marshals for the catalogue entry of that name (the
same values catalogue.h holds). The unit tests unmarshal every line with our engine and compare
the values with the catalogue's, never the bytes (referent ids and padding are impacket's).
impacket writes little-endian IEEE only: the other data representations are in vectors/other.txt,
written by hand.
"""
import os
import random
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


if __name__ == "__main__":
    main()
