"""Prints every text value of the pydicom character-set samples with the
character set in force for it and pydicom's decoded text, one value a line:
file, tag, character set, raw value bytes and decoded text, tab-separated,
the last three as hex (the text in UTF-8)."""
import glob
import os
import sys

import pydicom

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
        value = elem.value
        if value is None:
            text = ""
        elif isinstance(value, (list, pydicom.multival.MultiValue)):
            text = "\\".join(str(v) for v in value)
        else:
            text = str(value)
        print("\t".join([name, "%04X%04X" % (tag >> 16, tag & 0xFFFF), cs.hex(),
                         bytes(raw.value).hex(), text.encode("utf-8").hex()]))


for path in sorted(glob.glob(os.path.join(sys.argv[1], "chr*.dcm"))):
    walk(os.path.basename(path), pydicom.dcmread(path), b"")
