#!/usr/bin/python3
"""Judges native pixel data written back by the encoder against the file it came from.

Usage: check_native_roundtrip.py LIST
LIST lines: name<TAB>original<TAB>written<TAB>mode
  mode "same":  written in the original's encoding; the Pixel Data bytes must
                equal the original's (over the frames the header describes).
  mode "other": written in the other byte order; the pixel arrays must be equal
                (big-endian samples wider than 16 bits as dcmtk and GDCM read them).
  mode "lossless": written in a lossless compressed syntax; pydicom's pixel
                arrays (RGB for colour) must be equal, the pixel module may change.
"same" and "other": pydicom reads the written file, its pixel module matches,
and a PALETTE COLOR file's lookup tables read back equal.
Prints one line per failure and "checked N"; exits 1 on any failure.
"""
import os
import sys
import warnings

import numpy as np
import pydicom

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from reference_pixels import read_as_others_do  # noqa: E402

warnings.simplefilter("ignore")

MODULE = ("Rows", "Columns", "SamplesPerPixel", "BitsAllocated", "BitsStored", "PixelRepresentation")


def frame_bytes(ds):
    frames = int(ds.get("NumberOfFrames", 1) or 1)
    return frames * ds.Rows * ds.Columns * ds.SamplesPerPixel * ds.BitsAllocated // 8


def lut(ds, colour):
    descriptor = list(ds[f"{colour}PaletteColorLookupTableDescriptor"].value)
    data = ds[f"{colour}PaletteColorLookupTableData"].value
    order = "<" if ds.is_little_endian else ">"
    entries = np.frombuffer(data, dtype=order + "u2") if descriptor[2] == 16 else np.frombuffer(data, np.uint8)
    return descriptor, entries.tolist()


def rgb(ds):
    arr = ds.pixel_array
    photometric = ds.PhotometricInterpretation.strip()
    if photometric == "PALETTE COLOR":
        return pydicom.pixel_data_handlers.util.apply_color_lut(arr, ds)
    if photometric in ("YBR_FULL", "YBR_FULL_422") and ds.file_meta.TransferSyntaxUID.is_uncompressed:
        return pydicom.pixel_data_handlers.util.convert_color_space(arr, photometric, "RGB")
    return arr


def check(original, written, mode):
    a = pydicom.dcmread(original)
    b = pydicom.dcmread(written)
    if mode == "lossless":
        before, after = rgb(a), rgb(b)
        if after.ndim == before.ndim + 1 and after.shape[-1] == 3:
            before = np.repeat(before[..., np.newaxis], 3, axis=-1)  # grey coded as three equal components
        return None if np.array_equal(before, after) else "pixel arrays differ"
    for key in MODULE:
        if a.get(key) != b.get(key):
            return f"{key} {a.get(key)} became {b.get(key)}"
    if a.PhotometricInterpretation.strip() != b.PhotometricInterpretation.strip():
        return f"photometric {a.PhotometricInterpretation} became {b.PhotometricInterpretation}"
    if mode == "same":
        n = frame_bytes(a)
        if len(b.PixelData) != n + (n & 1):
            return f"pixel data of {len(b.PixelData)} bytes, {n} expected"
        if a.PixelData[:n] != b.PixelData[:n]:
            first = next(i for i in range(n) if a.PixelData[i] != b.PixelData[i])
            return f"pixel data differs from byte {first}"
    else:
        if not np.array_equal(read_as_others_do(original).pixel_array, read_as_others_do(written).pixel_array):
            return "pixel arrays differ"
    if a.PhotometricInterpretation.strip() == "PALETTE COLOR":
        for colour in ("Red", "Green", "Blue"):
            if lut(a, colour) != lut(b, colour):
                return f"{colour} lookup table differs"
        if not np.array_equal(pydicom.pixel_data_handlers.util.apply_color_lut(a.pixel_array, a),
                              pydicom.pixel_data_handlers.util.apply_color_lut(b.pixel_array, b)):
            return "palette colours differ"
    return None


failures = 0
checked = 0
with open(sys.argv[1]) as listing:
    for line in listing:
        name, original, written, mode = line.rstrip("\n").split("\t")
        try:
            int(pydicom.dcmread(original, stop_before_pixels=True).get("NumberOfFrames", 1) or 1)
        except ValueError:
            print(f"SKIP {name} {mode}: pydicom cannot read the original's Number of Frames")
            continue
        try:
            problem = check(original, written, mode)
        except Exception as e:  # a file pydicom cannot read is a failure too
            problem = f"{type(e).__name__}: {e}"
        checked += 1
        if problem:
            failures += 1
            print(f"FAIL {name} {mode}: {problem}")
print(f"checked {checked}")
sys.exit(1 if failures else 0)
