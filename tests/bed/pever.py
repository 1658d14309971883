#!/usr/bin/python3
"""Minimal PE32 files with a version resource, as printer driver files carry.

write(path, file_os, file_ms, product_ms) writes one image: a DOS header, the PE headers, one
".rsrc" section whose resource directory holds type 16, name 1, language 0, and there a
VS_VERSIONINFO whose fixed file information has the given file OS and the given high 32 bits
of the file and product versions. cut keeps only that many bytes of the resource data (a
version resource cut short).

As a program: pever.py PATH FILE_OS FILE_MS PRODUCT_MS [CUT] (numbers in any base Python reads).
"""
import struct
import sys

FILE_ALIGN = 0x200
RSRC_VA = 0x1000


def version_info(file_os, file_ms, product_ms):
    key = "VS_VERSION_INFO\0".encode("utf-16-le")
    fixed = struct.pack("<13I", 0xFEEF04BD, 0x00010000, file_ms, 0, product_ms, 0,
                        0x3F, 0, file_os, 3, 0, 0, 0)
    head = struct.pack("<HHH", 0, len(fixed), 0) + key
    head += b"\0" * (-len(head) % 4)
    body = head + fixed
    return struct.pack("<H", len(body)) + body[2:]


def resource_section(data):
    # Three directory levels with one entry each, then the data entry and the data.
    def directory(entry_id, target):
        return struct.pack("<IIHHHH", 0, 0, 0, 0, 0, 1) + struct.pack("<II", entry_id, target)
    root = directory(16, 0x80000000 | 0x18)
    names = directory(1, 0x80000000 | 0x30)
    langs = directory(0, 0x48)
    leaf = struct.pack("<IIII", RSRC_VA + 0x58, len(data), 0, 0)
    section = root + names + langs + leaf
    section += b"\0" * (0x58 - len(section))
    return section + data


def image(file_os, file_ms, product_ms, cut=None):
    data = version_info(file_os, file_ms, product_ms)
    if cut is not None:
        data = data[:cut]
    rsrc = resource_section(data)
    raw = rsrc + b"\0" * (-len(rsrc) % FILE_ALIGN)
    dos = bytearray(64)
    dos[0:2] = b"MZ"
    struct.pack_into("<H", dos, 24, 64)
    struct.pack_into("<I", dos, 60, 64)
    coff = struct.pack("<HHIIIHH", 0x14C, 1, 0, 0, 0, 224, 0x2102)
    optional = bytearray(224)
    struct.pack_into("<H", optional, 0, 0x10B)
    struct.pack_into("<II", optional, 32, 0x1000, FILE_ALIGN)
    struct.pack_into("<I", optional, 56, RSRC_VA + len(raw))
    struct.pack_into("<I", optional, 60, FILE_ALIGN)
    struct.pack_into("<I", optional, 92, 16)
    struct.pack_into("<II", optional, 96 + 2 * 8, RSRC_VA, len(rsrc))
    pe = b"PE\0\0" + coff + bytes(optional)
    section = struct.pack("<8sIIIIIIHHI", b".rsrc", len(rsrc), RSRC_VA, len(raw), FILE_ALIGN,
                          0, 0, 0, 0, 0x40000040)
    headers = bytes(dos) + pe + section
    headers += b"\0" * (FILE_ALIGN - len(headers))
    return headers + raw


def write(path, file_os, file_ms, product_ms, cut=None):
    with open(path, "wb") as f:
        f.write(image(file_os, file_ms, product_ms, cut))


if __name__ == "__main__":
    if len(sys.argv) not in (5, 6):
        sys.exit("usage: pever.py PATH FILE_OS FILE_MS PRODUCT_MS [CUT]")
    nums = [int(a, 0) for a in sys.argv[2:]]
    write(sys.argv[1], nums[0], nums[1], nums[2], nums[3] if len(nums) > 3 else None)
