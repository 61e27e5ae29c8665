"""Prints every text value of the pydicom character-set samples with the
character set in force for it and pydicom's decoded text, one value a line:
file, tag, VR, character set, raw value bytes and decoded text, tab-separated,
the last three as hex (the text in UTF-8).

With --decode FILE it reads lines of VR, character set and value bytes (the
last two as hex) and prints pydicom's decoded text of each as UTF-8 hex."""
import glob
import os
import sys

import pydicom
from pydicom.charset import decode_element
from pydicom.dataelem import DataElement

TEXT_VRS = {"SH", "LO", "ST", "LT", "UT", "PN", "UC"}


def charset_text(ds, inherited):
    raw = ds.get_item(0x00080005)
    if raw is None:
        return inherited
    value = raw.value if isinstance(raw.value, (bytes, bytearray)) else None
    if value is None:
        cs = ds[0x00080005].value
        cs = cs if isinstance(cs, str) else "\\".join(cs)
        return cs.encode("ascii")
    return bytes(value)


def text_of(value):
    if value is None:
        return ""
    if isinstance(value, (list, pydicom.multival.MultiValue)):
        return "\\".join(str(v) for v in value)
    return str(value)


def decode_lines(path):
    with open(path) as lines:
        for line in lines:
            vr, cs, raw = (line.rstrip("\n").split("\t") + ["", ""])[:3]
            charsets = bytes.fromhex(cs).decode("ascii").strip().split("\\")
            value = bytes.fromhex(raw)
            if not value:
                print("")
                continue
            elem = DataElement(0x00100010 if vr == "PN" else 0x00081030, vr, value)
            decode_element(elem, charsets)
            print(text_of(elem.value).encode("utf-8").hex())


def walk(name, ds, inherited):
    cs = charset_text(ds, inherited)
    for tag in list(ds.keys()):
        raw = ds.get_item(tag)
        elem = ds[tag]
        if elem.VR == "SQ":
            for item in elem.value:
                walk(name, item, cs)
            continue
        if elem.VR not in TEXT_VRS or not isinstance(raw.value, (bytes, bytearray)):
            continue
        text = text_of(elem.value)
        print("\t".join([name, "%04X%04X" % (tag >> 16, tag & 0xFFFF), elem.VR, cs.hex(),
                         bytes(raw.value).hex(), text.encode("utf-8").hex()]))


if sys.argv[1] == "--decode":
    decode_lines(sys.argv[2])
else:
    for path in sorted(glob.glob(os.path.join(sys.argv[1], "chr*.dcm"))):
        walk(os.path.basename(path), pydicom.dcmread(path), b"")
