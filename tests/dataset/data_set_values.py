"""Values of DICOM files as pydicom reads them, for the data set tests.

text FILE...   one JSON object per file: every SH, LO, ST, LT, PN, UT and UC
               value (in sequences too) as decoded text, keyed by tag path.
attrs FILE...  one line per file: path, rows, columns, bits allocated,
               samples per pixel, number of frames, native pixel data,
               pixel spacing (x y) and image orientation, "-" where absent.
"""
import json
import sys
import warnings

import pydicom

warnings.simplefilter("ignore")
TEXT_VRS = {"SH", "LO", "ST", "LT", "PN", "UT", "UC"}


def text_values(dataset, prefix, out):
    for element in dataset:
        key = prefix + "%08X" % element.tag
        if element.VR == "SQ":
            for index, item in enumerate(element.value):
                text_values(item, "%s[%d]." % (key, index), out)
        elif element.VR in TEXT_VRS and element.value is not None:
            value = element.value
            if isinstance(value, (list, pydicom.multival.MultiValue)):
                value = "\\".join(str(v) for v in value)
            out[key] = str(value).rstrip(" \0")


def attrs(path):
    ds = pydicom.dcmread(path, force=True, stop_before_pixels=True)
    fields = [path]
    for keyword in ("Rows", "Columns", "BitsAllocated", "SamplesPerPixel"):
        value = ds.get(keyword)
        fields.append("-" if value is None or isinstance(value, bytes) else str(int(value)))
    frames = ds.get("NumberOfFrames")
    fields.append("-" if frames in (None, "") else str(int(frames)))
    syntax = ds.file_meta.get("TransferSyntaxUID") if hasattr(ds, "file_meta") else None
    fields.append("-" if syntax is None else ("0" if syntax.is_compressed else "1"))
    spacing = ds.get("PixelSpacing")
    fields.append("-" if not spacing or len(spacing) != 2 else "%r %r" % (float(spacing[1]), float(spacing[0])))
    orientation = ds.get("ImageOrientationPatient")
    fields.append("-" if not orientation or len(orientation) != 6 else " ".join(repr(float(v)) for v in orientation))
    modality = ds.get("Modality")
    fields.append("-" if not modality else str(modality).strip())
    return "|".join(fields)


def main():
    mode = sys.argv[1]
    for path in sys.argv[2:]:
        try:
            if mode == "text":
                out = {}
                text_values(pydicom.dcmread(path, force=True), "", out)
                print(json.dumps(out, sort_keys=True, ensure_ascii=True))
            else:
                print(attrs(path))
        except Exception:
            print("unreadable")


main()
