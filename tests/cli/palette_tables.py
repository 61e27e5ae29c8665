#!/usr/bin/python3
"""Palette tables through the transcoding commands.

Usage: palette_tables.py make FOLDER    writes the three sources below
       palette_tables.py report FOLDER  one line per DICOM file of FOLDER, by name:
           <name> <photometric or -> <descriptors> <tables> <palette UID>
       each of the last three "yes" or "no" (all three colours present), as pydicom reads them.

Sources: supplemental.dcm, a 16-bit MONOCHROME2 image with a supplemental palette;
colour_palette.dcm, a Color Palette object (tables and palette UID, no pixel data);
palette.dcm, an 8-bit PALETTE COLOR image.
"""
import os
import sys
import warnings

import numpy as np
import pydicom
from pydicom.uid import ExplicitVRLittleEndian, generate_uid

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "pixeldata"))
from dicom_files import new_secondary_capture  # noqa: E402

warnings.simplefilter("ignore")
COLOURS = ("Red", "Green", "Blue")


def new_file(sop_class):
    return new_secondary_capture(ExplicitVRLittleEndian, sop_class)


def put_tables(ds, entries=256):
    ramp = np.arange(entries, dtype=np.uint32)
    for c, colour in enumerate(COLOURS):
        setattr(ds, colour + "PaletteColorLookupTableDescriptor", [entries, 0, 16])
        table = ((ramp * (c + 1) * 97) % 65536).astype("<u2")
        setattr(ds, colour + "PaletteColorLookupTableData", table.tobytes())


def image(ds, bits, photometric):
    ds.Rows, ds.Columns = 8, 8
    ds.SamplesPerPixel = 1
    ds.PhotometricInterpretation = photometric
    ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = bits, bits, bits - 1, 0
    pixels = (np.arange(64) * 4).astype(np.uint8 if bits == 8 else "<u2")
    ds.PixelData = pixels.tobytes()


def make(folder):
    ds = new_file("1.2.840.10008.5.1.4.1.1.7")
    image(ds, 16, "MONOCHROME2")
    ds.PixelPresentation = "COLOR"
    put_tables(ds)
    ds.save_as(os.path.join(folder, "supplemental.dcm"), write_like_original=False)

    ds = new_file("1.2.840.10008.5.1.4.39.1")
    ds.PaletteColorLookupTableUID = generate_uid()
    ds.ContentLabel = "PALETTE"
    put_tables(ds)
    ds.save_as(os.path.join(folder, "colour_palette.dcm"), write_like_original=False)

    ds = new_file("1.2.840.10008.5.1.4.1.1.7")
    image(ds, 8, "PALETTE COLOR")
    put_tables(ds)
    ds.save_as(os.path.join(folder, "palette.dcm"), write_like_original=False)


def report(folder):
    for name in sorted(os.listdir(folder)):
        ds = pydicom.dcmread(os.path.join(folder, name), force=True)
        has = lambda keyword: all(colour + keyword in ds for colour in COLOURS)
        print(name, str(ds.get("PhotometricInterpretation", "-")).replace(" ", "_"),
              "yes" if has("PaletteColorLookupTableDescriptor") else "no",
              "yes" if has("PaletteColorLookupTableData") else "no",
              "yes" if "PaletteColorLookupTableUID" in ds else "no")


if __name__ == "__main__":
    {"make": make, "report": report}[sys.argv[1]](sys.argv[2])
