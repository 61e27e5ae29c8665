#!/usr/bin/python3
"""Palette tables through the transcoding commands.

Usage: palette_tables.py make FOLDER    writes the three sources below
       palette_tables.py report FOLDER  one line per DICOM file of FOLDER, by name:
           <name> <photometric or -> <descriptors> <tables> <palette UID>
       each of the last three "yes" or "no" (all three colours present), as pydicom reads them.
       palette_tables.py mapped FOLDER  PALETTE COLOR images with first mapped value 0 and 100: 8-bit
           pixels with 8- and 16-bit entries, 16-bit pixels with 16-bit entries, segmented 16-bit tables
       palette_tables.py colours FOLDER each NAME.dcm's picture NAME_dcm.png against pydicom's
           apply_color_lut of the file, within 1; prints the faults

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


def mapped_file(name, folder, pixel_bits, entry_bits, first, entries, segmented=False):
    """A PALETTE COLOR image whose tables start at first mapped value `first`: its pixels run from below
    `first` to past the tables' end, so that entries before, inside and after the tables are shown."""
    ds = new_file("1.2.840.10008.5.1.4.1.1.7")
    ds.Rows, ds.Columns = 16, 32
    ds.SamplesPerPixel = 1
    ds.PhotometricInterpretation = "PALETTE COLOR"
    ds.BitsAllocated = ds.BitsStored = pixel_bits
    ds.HighBit, ds.PixelRepresentation = pixel_bits - 1, 0
    top = 255 if pixel_bits == 8 else first + entries + 200
    pixels = np.linspace(0, top, 16 * 32).astype(np.uint8 if pixel_bits == 8 else "<u2")
    ds.PixelData = pixels.tobytes()
    full = 255 if entry_bits == 8 else 65535
    position = np.linspace(0, 1, entries)
    tables = (position * full, (1 - position) * full, (np.sin(position * 7) * 0.5 + 0.5) * full)
    dtype = np.uint8 if entry_bits == 8 else "<u2"
    for colour, table, end in zip(COLOURS, tables, (full, full // 3, full // 2)):
        descriptor = colour + "PaletteColorLookupTableDescriptor"
        setattr(ds, descriptor, [entries, first, entry_bits])
        ds[descriptor].VR = "US"
        if segmented:
            # A discrete segment of one entry, then a linear one to the end value over the rest.
            setattr(ds, "Segmented" + colour + "PaletteColorLookupTableData",
                    np.array([0, 1, full - end, 1, entries - 1, end], "<u2").tobytes())
            ds["Segmented" + colour + "PaletteColorLookupTableData"].VR = "OW"
        else:
            setattr(ds, colour + "PaletteColorLookupTableData", table.astype(dtype).tobytes())
            ds[colour + "PaletteColorLookupTableData"].VR = "OW"
    ds.save_as(os.path.join(folder, name), write_like_original=False)


def mapped(folder):
    for first in (0, 100):
        mapped_file("p8e8_%d.dcm" % first, folder, 8, 8, first, 100)
        mapped_file("p8e16_%d.dcm" % first, folder, 8, 16, first, 120)
        mapped_file("p16e16_%d.dcm" % first, folder, 16, 16, first, 1000)
        mapped_file("seg_%d.dcm" % first, folder, 8, 16, first, 256, segmented=True)


def colours(folder):
    """Each picture NAME_dcm.png against pydicom's apply_color_lut of NAME.dcm (top 8 bits of 16-bit
    entries), within 1."""
    from PIL import Image
    from pydicom.pixel_data_handlers.util import apply_color_lut
    for name in sorted(n for n in os.listdir(folder) if n.endswith(".dcm")):
        picture = os.path.join(folder, name[:-4] + "_dcm.png")
        if not os.path.isfile(picture):
            print("%s: no picture" % name)
            continue
        ds = pydicom.dcmread(os.path.join(folder, name))
        want = apply_color_lut(ds.pixel_array, ds)
        want = (want >> 8 if want.dtype != np.uint8 else want).astype(np.int64)
        got = np.asarray(Image.open(picture).convert("RGB")).astype(np.int64)
        if got.shape != want.shape:
            print("%s: shape %s, want %s" % (name, got.shape, want.shape))
        elif np.abs(got - want).max() > 1:
            y, x = np.argwhere(np.abs(got - want).max(axis=2) > 1)[0]
            print("%s: off by up to %d, first at %d,%d: %s want %s" % (
                name, np.abs(got - want).max(), x, y, got[y, x], want[y, x]))


def report(folder):
    for name in sorted(os.listdir(folder)):
        ds = pydicom.dcmread(os.path.join(folder, name), force=True)
        has = lambda keyword: all(colour + keyword in ds for colour in COLOURS)
        print(name, str(ds.get("PhotometricInterpretation", "-")).replace(" ", "_"),
              "yes" if has("PaletteColorLookupTableDescriptor") else "no",
              "yes" if has("PaletteColorLookupTableData") else "no",
              "yes" if "PaletteColorLookupTableUID" in ds else "no")


if __name__ == "__main__":
    {"make": make, "report": report, "mapped": mapped, "colours": colours}[sys.argv[1]](*sys.argv[2:])
