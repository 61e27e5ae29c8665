#!/usr/bin/python3
"""Judges a header text file of "-t" against pydicom's walk of its DICOM file.

usage: header_text.py TEXT DICOM
       header_text.py values FOLDER   writes the files below to FOLDER
The text is UTF-16LE with a byte order mark and CRLF line ends. Each line, in order, is one element of
the file meta group and then of the data set (pixel data left out), a tab of indent per level: an item
of a sequence one level below the sequence, its elements one level below the item. A line holds the
tag, a name, "VR: " (the stored VR, or pydicom's reading of an ambiguous one), "Length: " (the stored
length) and " Value: " with the value as stored: text as pydicom reads it, numbers of binary VRs in
decimal (UL unsigned), tags of AT as "GGGG, EEEE" joined by "\\"; a value stored as UN as its dictionary
VR reads it (private ones, which only pydicom's private dictionary knows, are not judged). Prints one line
per mismatch, nothing when all match.

The values files: explicit.dcm with UL values at and past 2^31 (Simple Frame List) and two tags of AT
(Dimension Index Pointer), unknown.dcm with both stored as UN, and deflated.dcm, explicit.dcm in the
deflated transfer syntax (its meta group holds that syntax and the group length it gives).
"""
import os
import re
import struct
import sys
import warnings

import pydicom
from pydicom.dataelem import RawDataElement

warnings.simplefilter("ignore")

LINE = re.compile(r"^(\t*)\(([0-9A-F]{4}),([0-9A-F]{4})\)\t(.*)$")
PLAIN_TEXT = {"AE", "AS", "CS", "DA", "DS", "DT", "IS", "TM", "UI"}  # stored in the default repertoire
CHARSET_TEXT = {"LO", "SH", "PN", "LT", "ST", "UT", "UC"}
BINARY = {"US": "<H", "UL": "<I", "SS": "<h", "SL": "<i"}


def expected_lines(ds, depth, out):
    for tag in ds.keys():
        if tag.group == 0x7FE0:
            continue
        raw = ds.get_item(tag)
        elem = ds[tag]
        out.append((depth, elem, raw))
        if elem.VR == "SQ":
            for item in elem.value:
                out.append((depth + 1, None, None))
                expected_lines(item, depth + 2, out)


def stored_text(raw):
    return raw.value.decode("latin-1") if isinstance(raw, RawDataElement) and raw.value is not None else None


def value_of(elem, raw):
    """The value the line must show, or None when the line's value is not judged."""
    if elem.VR in PLAIN_TEXT:
        text = stored_text(raw)
        if text is None:
            text = "\\".join(str(v) for v in elem.value) if elem.VM > 1 else str(elem.value or "")
        return text.rstrip(" \0")
    if elem.VR in CHARSET_TEXT:
        return ("\\".join(str(v) for v in elem.value) if elem.VM > 1 else str(elem.value or "")).rstrip(" \0")
    values = elem.value if elem.VM > 1 else [elem.value]
    if elem.VR in BINARY and elem.VM >= 1:
        return " ".join(str(v) for v in values)
    if elem.VR == "AT" and elem.VM >= 1:
        return "\\".join("%04X, %04X" % (t.group, t.element) for t in values)
    return None


def values(folder):
    from pydicom.uid import DeflatedExplicitVRLittleEndian, ExplicitVRLittleEndian
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "pixeldata"))
    from dicom_files import new_secondary_capture
    ds = new_secondary_capture(ExplicitVRLittleEndian)
    ds.PatientName = "Values^Stored"
    ds.SimpleFrameList = [4294967295, 2147483648, 7]
    ds.DimensionIndexPointer = [0x00540010, 0x00540020]
    ds.save_as(os.path.join(folder, "explicit.dcm"), write_like_original=False)
    ds.file_meta.TransferSyntaxUID = DeflatedExplicitVRLittleEndian
    ds.save_as(os.path.join(folder, "deflated.dcm"), write_like_original=False)
    unknown = pydicom.dcmread(os.path.join(folder, "explicit.dcm"))
    for keyword, stored in (("SimpleFrameList", struct.pack("<3I", 4294967295, 2147483648, 7)),
                            ("DimensionIndexPointer", struct.pack("<4H", 0x0054, 0x0010, 0x0054, 0x0020))):
        unknown[keyword].VR, unknown[keyword].value = "UN", stored
    unknown.save_as(os.path.join(folder, "unknown.dcm"), write_like_original=False)


def main():
    raw = open(sys.argv[1], "rb").read()
    if not raw.startswith(b"\xff\xfe"):
        print("no UTF-16LE byte order mark")
    text = raw[2:].decode("utf-16-le")
    if not text.endswith("\r\n") or "\n" in text.replace("\r\n", ""):
        print("lines do not all end in CRLF")
    lines = text[:-2].split("\r\n") if text.endswith("\r\n") else text.split("\r\n")
    # Undefined-length sequences and items may list their delimiters; pydicom's walk has none.
    lines = [line for line in lines if "(FFFE,E00D)" not in line and "(FFFE,E0DD)" not in line]

    ds = pydicom.dcmread(sys.argv[2])
    want = []
    if hasattr(ds, "file_meta"):
        expected_lines(ds.file_meta, 0, want)
    expected_lines(ds, 0, want)
    # The VRs as stored: pydicom gives a value stored as UN its dictionary VR unless told not to; its
    # reader then meets a Specific Character Set stored as UN as bytes, which it is handed as text.
    pydicom.config.replace_un_with_known_vr = False
    convert = pydicom.charset.convert_encodings
    as_text = lambda value: convert(
        value.decode("ascii", "replace").strip(" \0").split("\\") if isinstance(value, bytes) else value)
    for module in (pydicom.filereader, pydicom.dataset):
        module.convert_encodings = as_text
    as_stored = pydicom.dcmread(sys.argv[2])
    stored = []  # walked now: pydicom takes the VRs of its elements as they are first asked for
    if hasattr(as_stored, "file_meta"):
        expected_lines(as_stored.file_meta, 0, stored)
    expected_lines(as_stored, 0, stored)
    stored_vrs = [elem.VR if elem is not None else None for _, elem, _ in stored]
    for module in (pydicom.filereader, pydicom.dataset):
        module.convert_encodings = convert
    pydicom.config.replace_un_with_known_vr = True
    if len(stored_vrs) != len(want):
        stored_vrs = [None] * len(want)
    if len(lines) != len(want):
        print("%d lines, pydicom walks %d elements and items" % (len(lines), len(want)))

    for number, (line, (depth, elem, rawelem), stored_vr) in enumerate(zip(lines, want, stored_vrs), 1):
        m = LINE.match(line)
        if not m:
            print("line %d: %r is no element line" % (number, line))
            continue
        indent, group, element, rest = len(m.group(1)), int(m.group(2), 16), int(m.group(3), 16), m.group(4)
        tag = (0xFFFE, 0xE000) if elem is None else (elem.tag.group, elem.tag.element)
        if (group, element) != tag or indent != depth:
            print("line %d: (%04X,%04X) at depth %d, pydicom (%04X,%04X) at depth %d" % (
                number, group, element, indent, tag[0], tag[1], depth))
            break  # the rest would only repeat the shift
        if elem is None:
            continue
        fields = rest.split("\t")
        where = "line %d (%04X,%04X)" % (number, tag[0], tag[1])
        if len(fields) < 3 or not fields[0].strip():
            print("%s: %r has no name, VR and length" % (where, rest))
            continue
        vr = fields[1][4:] if fields[1].startswith("VR: ") else fields[1]
        if vr != elem.VR and vr != stored_vr and not (" or " in elem.VR and vr in elem.VR.split(" or ")):
            print("%s: VR %s, pydicom %s" % (where, vr, elem.VR))
        if isinstance(rawelem, RawDataElement) and fields[2] != "Length: %d" % rawelem.length:
            print("%s: %s, stored %d" % (where, fields[2], rawelem.length))
        # Private values stored as UN are read by pydicom's private dictionary, which the program has not.
        want_value = None if stored_vr == "UN" and elem.tag.is_private else value_of(elem, rawelem)
        shown = "\t".join(fields[3:])
        if want_value is not None and len(want_value) <= 64:
            got = shown[len(" Value: "):] if shown.startswith(" Value: ") else ""
            if got.rstrip(" \0") != want_value:
                print("%s: value %r, pydicom %r" % (where, got, want_value))


if sys.argv[1] == "values":
    values(sys.argv[2])
else:
    main()
