#!/usr/bin/python3
"""Palette tables through the transcoding commands.

Usage: palette_tables.py make FOLDER    writes the three sources below
       palette_tables.py report FOLDER  one line per DICOM file of FOLDER, by name:
           <name> <photometric or -> <descriptors> <tables> <palette UID>
       each of the last three "yes" or "no" (all three colours present), as pydicom reads them.
       palette_tables.py mapped FOLDER  PALETTE COLOR images with first mapped value 0 and 100: 8-bit
           pixels with 8- and 16-bit entries, 16-bit pixels with 16-bit entries, segmented 16-bit tables;
           and signed ones (SS descriptors) with negative and positive first mapped values
       palette_tables.py colours FOLDER each NAME.dcm's picture NAME_dcm.png against the colours
           pydicom's tables give its samples and against dcm2pnm, within 1; prints the faults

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


def mapped_file(name, folder, pixel_bits, entry_bits, first, entries, segmented=False, signed=False, stored=None):
    """A PALETTE COLOR image whose tables start at first mapped value `first`: its pixels run from below
    `first` to past the tables' end, so that entries before, inside and after the tables are shown.
    Signed files (pixel representation 1, SS descriptors) hold `stored`-bit two's complement samples."""
    ds = new_file("1.2.840.10008.5.1.4.1.1.7")
    ds.Rows, ds.Columns = 16, 32
    ds.SamplesPerPixel = 1
    ds.PhotometricInterpretation = "PALETTE COLOR"
    ds.BitsAllocated, ds.BitsStored = pixel_bits, stored or pixel_bits
    ds.HighBit, ds.PixelRepresentation = ds.BitsStored - 1, int(signed)
    if pixel_bits == 8:
        low, top = (-128, 127) if signed else (0, 255)
    else:
        low, top = (first - 200 if signed else 0), first + entries + 200
    values = np.linspace(low, top, 16 * 32).astype(np.int64)
    pixels = values & ((1 << ds.BitsStored) - 1)
    ds.PixelData = pixels.astype(np.uint8 if pixel_bits == 8 else "<u2").tobytes()
    full = 255 if entry_bits == 8 else 65535
    position = np.linspace(0, 1, entries)
    tables = (position * full, (1 - position) * full, (np.sin(position * 7) * 0.5 + 0.5) * full)
    dtype = np.uint8 if entry_bits == 8 else "<u2"
    for colour, table, end in zip(COLOURS, tables, (full, full // 3, full // 2)):
        descriptor = colour + "PaletteColorLookupTableDescriptor"
        setattr(ds, descriptor, [entries, first, entry_bits])
        ds[descriptor].VR = "SS" if signed else "US"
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
    # Signed samples: negative values below, inside and past the tables, and a positive first value.
    mapped_file("s8e8_neg.dcm", folder, 8, 8, -100, 150, signed=True)
    mapped_file("s8e8_pos.dcm", folder, 8, 8, 20, 80, signed=True)
    mapped_file("s8e16_neg.dcm", folder, 8, 16, -128, 256, signed=True)
    mapped_file("s16e8_neg.dcm", folder, 16, 8, -128, 256, signed=True)
    mapped_file("s16e16_neg.dcm", folder, 16, 16, -500, 1000, signed=True)
    mapped_file("s12e16_neg.dcm", folder, 16, 16, -500, 1000, signed=True, stored=12)
    mapped_file("sseg_neg.dcm", folder, 8, 16, -100, 200, segmented=True, signed=True)


def expected_colours(ds):
    """The colours DICOM maps each sample to: the sample read as `BitsStored`-bit two's complement
    when signed, less the first mapped value, clipped to the tables. The tables are pydicom's
    apply_color_lut of the values they map (segmented ones expanded by it); mapping the samples
    through apply_color_lut itself would wrap their difference in the sample's own type."""
    from pydicom.pixel_data_handlers.util import apply_color_lut
    entries, first = ds.RedPaletteColorLookupTableDescriptor[:2]
    entries = entries or 65536
    table = apply_color_lut(np.arange(first, first + entries, dtype=np.int64), ds)
    words = np.frombuffer(ds.PixelData, np.uint8 if ds.BitsAllocated == 8 else "<u2").astype(np.int64)
    bits = ds.BitsStored
    values = words & ((1 << bits) - 1)
    if ds.PixelRepresentation == 1:
        values = np.where(values >= 1 << (bits - 1), values - (1 << bits), values)
    want = table[np.clip(values - first, 0, entries - 1)].reshape(ds.Rows, ds.Columns, 3)
    return (want >> 8 if want.dtype != np.uint8 else want).astype(np.int64)


def off_by(name, got, want, judge):
    if got.shape != want.shape:
        return "%s: shape %s, want %s (%s)" % (name, got.shape, want.shape, judge)
    if np.abs(got - want).max() > 1:
        y, x = np.argwhere(np.abs(got - want).max(axis=2) > 1)[0]
        return "%s: off by up to %d against %s, first at %d,%d: %s want %s" % (
            name, np.abs(got - want).max(), judge, x, y, got[y, x], want[y, x])
    return None


def colours(folder):
    """Each picture NAME_dcm.png against the colours of NAME.dcm (top 8 bits of 16-bit entries), within
    1, and against dcm2pnm's picture of the file where it reads the tables (not segmented ones)."""
    import subprocess
    import tempfile
    from PIL import Image
    for name in sorted(n for n in os.listdir(folder) if n.endswith(".dcm")):
        picture = os.path.join(folder, name[:-4] + "_dcm.png")
        if not os.path.isfile(picture):
            print("%s: no picture" % name)
            continue
        path = os.path.join(folder, name)
        ds = pydicom.dcmread(path)
        got = np.asarray(Image.open(picture).convert("RGB")).astype(np.int64)
        faults = [off_by(name, got, expected_colours(ds), "pydicom's tables")]
        if "RedPaletteColorLookupTableData" in ds:
            with tempfile.TemporaryDirectory() as scratch:
                reference = os.path.join(scratch, "dcmtk.png")
                run = subprocess.run(["dcm2pnm", "+on", path, reference], capture_output=True, text=True,
                                     timeout=60)
                if run.returncode != 0 or not os.path.isfile(reference):
                    faults.append("%s: dcm2pnm failed: %s" % (name, run.stderr.strip()))
                else:
                    want = np.asarray(Image.open(reference).convert("RGB")).astype(np.int64)
                    faults.append(off_by(name, got, want, "dcm2pnm"))
        for fault in faults:
            if fault:
                print(fault)


def recoded(folder):
    """Each NAME_jpl.dcm ("-x": the palette coded as lossless colour) holds exactly the colours of
    NAME.dcm, as unsigned RGB samples."""
    for name in sorted(n for n in os.listdir(folder) if n.endswith(".dcm") and not n.endswith("_jpl.dcm")):
        path = os.path.join(folder, name[:-4] + "_jpl.dcm")
        if not os.path.isfile(path):
            print("%s: not coded" % name)
            continue
        out = pydicom.dcmread(path)
        if out.PhotometricInterpretation != "RGB" or out.PixelRepresentation != 0:
            print("%s: %s with pixel representation %d" % (name, out.PhotometricInterpretation,
                                                            out.PixelRepresentation))
        want = expected_colours(pydicom.dcmread(os.path.join(folder, name)))
        got = out.pixel_array.astype(np.int64)
        if got.shape != want.shape or (got != want).any():
            print("%s: coded colours differ from the tables' by up to %s" % (
                name, np.abs(got - want).max() if got.shape == want.shape else got.shape))


def tiny_frames(folder, count):
    """A signed palette image of `count` 1 x 1 frames whose values run over the whole 16-bit range,
    under tables of 65536 entries: a decoder that gives each frame the whole table needs 256 KiB for a
    frame of two bytes."""
    ds = new_file("1.2.840.10008.5.1.4.1.1.7")
    ds.Rows = ds.Columns = 1
    ds.NumberOfFrames = int(count)
    ds.SamplesPerPixel = 1
    ds.PhotometricInterpretation = "PALETTE COLOR"
    ds.BitsAllocated = ds.BitsStored = 16
    ds.HighBit, ds.PixelRepresentation = 15, 1
    ds.PixelData = (np.arange(int(count), dtype=np.int64) * 7919 % 65536).astype("<u2").tobytes()
    for colour in COLOURS:
        descriptor = colour + "PaletteColorLookupTableDescriptor"
        setattr(ds, descriptor, [0, -32768, 16])
        ds[descriptor].VR = "SS"
        setattr(ds, colour + "PaletteColorLookupTableData", np.arange(65536, dtype="<u2").tobytes())
        ds[colour + "PaletteColorLookupTableData"].VR = "OW"
    ds.save_as(os.path.join(folder, "tiny.dcm"), write_like_original=False)


def tiny_coded(folder):
    """tiny_jpl.dcm: each frame's colour is the top byte of its value's entry."""
    source = pydicom.dcmread(os.path.join(folder, "tiny.dcm"))
    values = np.frombuffer(source.PixelData, "<u2").astype(np.int64)
    values = np.where(values >= 32768, values - 65536, values)
    want = ((values + 32768) >> 8)
    got = pydicom.dcmread(os.path.join(folder, "tiny_jpl.dcm")).pixel_array.reshape(-1, 3).astype(np.int64)
    for c in range(3):
        if got.shape[0] != want.shape[0] or (got[:, c] != want).any():
            print("tiny_jpl.dcm: component %d differs" % c)


def report(folder):
    for name in sorted(os.listdir(folder)):
        ds = pydicom.dcmread(os.path.join(folder, name), force=True)
        has = lambda keyword: all(colour + keyword in ds for colour in COLOURS)
        print(name, str(ds.get("PhotometricInterpretation", "-")).replace(" ", "_"),
              "yes" if has("PaletteColorLookupTableDescriptor") else "no",
              "yes" if has("PaletteColorLookupTableData") else "no",
              "yes" if "PaletteColorLookupTableUID" in ds else "no")


if __name__ == "__main__":
    {"make": make, "report": report, "mapped": mapped, "colours": colours, "recoded": recoded,
     "tiny_frames": tiny_frames, "tiny_coded": tiny_coded}[sys.argv[1]](*sys.argv[2:])
