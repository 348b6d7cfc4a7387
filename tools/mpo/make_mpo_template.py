#!/usr/bin/env python3
"""Writes resources/basic/mpoApp2.dat: the two APP2 segments that the stereo
dialog puts into every MPO file it writes.

Segment A (the MP index, 90 bytes) goes after the first picture's start
bytes; the dialog fills in three little-endian values:
    offset 62: the first picture's size
    offset 78: the second picture's size
    offset 82: the second picture's start, counted from byte 8 of A (the MP header)
The dialog splits the file at the first 0xFF byte after the start, so A holds
no 0xFF byte but its first. Segment B (the MP attributes of the second
picture, 46 bytes) goes after the second picture's start bytes, unchanged.

Layout of A:
     0  FF E2          APP2 marker
     2  00 58          segment length (88, big-endian, without the marker)
     4  "MPF\\0"        MP format identifier
     8  49 49 2A 00    MP header: little-endian byte order mark
    12  08 00 00 00    offset of the index directory (from byte 8)
    16  03 00          three entries
    18  B000 type 7 count 4  "0100"          MP format version
    30  B001 type 4 count 1  2               number of images
    42  B002 type 7 count 32 offset 50       the MP entries (at byte 58)
    54  00 00 00 00    no further directory
    58  MP entry 1: attributes 0x20020002 (representative, disparity image),
        size (62), start 0 (66, the first picture), two dependents 0 (70)
    74  MP entry 2: attributes 0x00020002 (disparity image),
        size (78), start (82), two dependents 0 (86)

Layout of B:
     0  FF E2, length 44, "MPF\\0", the MP header with its directory at 8
    16  02 00          two entries
    18  B000 type 7 count 4  "0100"          MP format version
    30  B101 type 4 count 1  2               number of this picture
    42  00 00 00 00    no further directory

    python3 tools/mpo/make_mpo_template.py
"""
import os
import struct

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "resources", "basic", "mpoApp2.dat")

UNDEFINED, LONG = 7, 4


def entry(tag, kind, count, value):
    """One 12-byte directory entry; value is 4 bytes inline or an offset."""
    if isinstance(value, bytes):
        return struct.pack("<HHI", tag, kind, count) + value
    return struct.pack("<HHII", tag, kind, count, value)


def segment(body):
    """An APP2 segment around the MP header and directory `body`."""
    payload = b"MPF\0" + b"II*\0" + struct.pack("<I", 8) + body
    return b"\xff\xe2" + struct.pack(">H", len(payload) + 2) + payload


def index_segment():
    entries = struct.pack("<IIIHH", 0x20020002, 0, 0, 0, 0) + struct.pack("<IIIHH", 0x00020002, 0, 0, 0, 0)
    directory = (struct.pack("<H", 3) + entry(0xB000, UNDEFINED, 4, b"0100") + entry(0xB001, LONG, 1, 2)
                 + entry(0xB002, UNDEFINED, 32, 50) + struct.pack("<I", 0))
    a = segment(directory + entries)
    assert len(a) == 90 and a.find(b"\xff", 1) < 0
    assert a[58:62] == struct.pack("<I", 0x20020002) and a[74:78] == struct.pack("<I", 0x00020002)
    return a


def attribute_segment():
    directory = (struct.pack("<H", 2) + entry(0xB000, UNDEFINED, 4, b"0100") + entry(0xB101, LONG, 1, 2)
                 + struct.pack("<I", 0))
    return segment(directory)


def main():
    data = index_segment() + attribute_segment()
    assert len(data) <= 512
    with open(OUT, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()
