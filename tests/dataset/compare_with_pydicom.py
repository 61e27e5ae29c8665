#!/usr/bin/python3
"""Checks files written by Kestrova against the files they came from, with pydicom.

Input: a manifest file, one line per pair: original path, a tab, written path.
For every pair both files are read with pydicom; every element outside group
0002 (and outside group lengths; top-level command elements may be dropped) must be present in both with the same value,
compared as the little-endian value bytes pydicom would write for it, and the
pixel data must give the same pixel bytes. With --pixel-arrays after the
manifest, the pixel arrays of the two must also be equal (shape, type in
either byte order, and values; big-endian samples wider than 16 bits as dcmtk
and GDCM read them). Prints one line per mismatch and exits 1 when
there is any.
"""
import os
import sys
import warnings

warnings.simplefilter("ignore")

import numpy as np
import pydicom
from pydicom.filebase import DicomBytesIO
from pydicom.filewriter import write_data_element
from pydicom.tag import Tag

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "pixeldata"))
from reference_pixels import read_as_others_do  # noqa: E402

# UN values are raw bytes in the file's order: compare them as such rather
# than through pydicom's private dictionaries.
pydicom.config.replace_un_with_known_vr = False


def value_bytes(elem):
    """The element's value as little-endian bytes, trailing padding removed."""
    if elem.VR in ("OB", "UN", "OB or OW", "OW", "OF", "OD", "OL", "OV") and isinstance(elem.value, bytes):
        raw = elem.value
    else:
        fp = DicomBytesIO()
        fp.is_little_endian = True
        fp.is_implicit_VR = True
        try:
            write_data_element(fp, elem)
        except Exception:
            return repr(elem.value).encode()
        raw = fp.getvalue()[8:]
    return raw.rstrip(b" \x00")


def swap_words(raw, unit):
    n = len(raw) - len(raw) % unit
    out = bytearray(raw)
    for i in range(0, n, unit):
        out[i:i + unit] = raw[i:i + unit][::-1]
    return bytes(out)


def comparable(elem, little):
    raw = value_bytes(elem)
    if not little and elem.VR in ("OW", "OB or OW") and isinstance(elem.value, bytes):
        raw = swap_words(elem.value, 2).rstrip(b" \x00")
    return raw


# Record offsets of a DICOMDIR are file positions: they change with the encoding.
OFFSET_TAGS = {Tag(0x0004, 0x1200), Tag(0x0004, 0x1202), Tag(0x0004, 0x1400), Tag(0x0004, 0x1420)}


def compare(a, b, little_a, little_b, path, out):
    for elem in a:
        tag = elem.tag
        if tag.group == 0x0002 or tag.element == 0x0000 or tag == Tag(0x7FE0, 0x0010) or tag in OFFSET_TAGS:
            continue
        if not path and tag.group == 0x0001 and tag not in b:
            continue  # command elements are dropped by the changes of encoding
        if tag not in b:
            out.append(f"{path}{tag}: missing")
            continue
        other = b[tag]
        if elem.VR == "SQ" or other.VR == "SQ":
            if elem.VR != "SQ" or other.VR != "SQ":
                # An implicit-VR reader sees an unknown private sequence as UN bytes.
                continue
            if len(elem.value) != len(other.value):
                out.append(f"{path}{tag}: {len(elem.value)} items, {len(other.value)} written")
                continue
            for i, (ia, ib) in enumerate(zip(elem.value, other.value)):
                compare(ia, ib, little_a, little_b, f"{path}{tag}[{i}].", out)
            continue
        va = comparable(elem, little_a)
        vb = comparable(other, little_b)
        if va != vb:
            out.append(f"{path}{tag}: {va[:40]!r} != {vb[:40]!r}")
    for elem in b:
        tag = elem.tag
        if tag.group == 0x0002 or tag.element == 0x0000:
            continue
        if tag not in a:
            out.append(f"{path}{tag}: added")


def pixel_bytes(ds):
    """The pixel data as stored, in little-endian order, pad removed: big-endian
    OW is a run of 16-bit words, whatever the samples' width."""
    if "PixelData" not in ds:
        return None
    raw = bytes(ds.PixelData or b"")
    if not ds.is_little_endian and ds["PixelData"].VR in ("OW", "OB or OW"):
        raw = swap_words(raw, 2)
    return raw.rstrip(b"\x00")


def pixel_array_problem(original, written):
    """Why the pixel arrays of the two files differ, or None (big-endian samples wider than 16 bits
    as dcmtk and GDCM read them)."""
    pa, pb = read_as_others_do(original).pixel_array, read_as_others_do(written).pixel_array
    if pa.shape != pb.shape or pa.dtype.str[1:] != pb.dtype.str[1:]:
        return f"pixel array {pa.shape} {pa.dtype} became {pb.shape} {pb.dtype}"
    if not np.array_equal(pa, pb):
        wrong = np.flatnonzero(pa.ravel() != pb.ravel())
        return f"{wrong.size} pixel values differ, first {pa.ravel()[wrong[0]]} became {pb.ravel()[wrong[0]]}"
    return None


def main():
    arrays = "--pixel-arrays" in sys.argv[2:]
    failures = []
    with open(sys.argv[1], encoding="utf-8") as f:
        pairs = [line.rstrip("\n").split("\t") for line in f if line.strip()]
    for original, written in pairs:
        try:
            a = pydicom.dcmread(original, force=True)
            b = pydicom.dcmread(written, force=True)
            a_little = a.is_little_endian
            b_little = b.is_little_endian
            problems = []
            compare(a, b, a_little, b_little, "", problems)
            pa = pixel_bytes(a)
            pb = pixel_bytes(b)
            if (pa is None) != (pb is None):
                problems.append("pixel data present in only one file")
            elif pa != pb:
                problems.append(f"pixel bytes differ ({len(pa)} bytes, {len(pb)} written)")
            array_problem = pixel_array_problem(original, written) if arrays and pa is not None and pb is not None else None
            if array_problem:
                problems.append(array_problem)
            for p in problems[:5]:
                failures.append(f"{written} ({original}): {p}")
        except Exception as exc:
            failures.append(f"{written} ({original}): pydicom failed: {exc!r}")
    for line in failures:
        print(line)
    print(f"checked {len(pairs)} files, {len(failures)} problems")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
