#!/usr/bin/python3
"""Palette tables through the transcoding commands.

Usage: palette_tables.py make FOLDER    writes the three sources below
       palette_tables.py report FOLDER  one line per DICOM file of FOLDER, by name:
           <name> <photometric or -> <descriptors> <tables> <palette UID>
       each of the last three "yes" or "no" (all three colours present), as pydicom reads them.
       palette_tables.py mapped FOLDER [outside]  the PALETTE COLOR images of MAPPED (with "outside"
           only those of OUTSIDE, whose tables reach outside the samples), whose tables begin below,
           at or above the lowest sample and end inside or past the samples: 8-bit pixels with 8- and
           16-bit entries, 16-bit pixels with 16-bit entries, segmented 16-bit tables; and signed ones
           (SS descriptors), 8, 12 and 16 bits stored
       palette_tables.py colours|burnt|recoded|lossy|video FOLDER  what "-I", "-i", "-x", "-z", "-E"
           wrote for each of them against the colours pydicom's tables give its samples and against
           dcm2pnm's picture; prints the faults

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
    ds.Rows, ds.Columns = 48, 64
    ds.SamplesPerPixel = 1
    ds.PhotometricInterpretation = "PALETTE COLOR"
    ds.BitsAllocated, ds.BitsStored = pixel_bits, stored or pixel_bits
    ds.HighBit, ds.PixelRepresentation = ds.BitsStored - 1, int(signed)
    lowest, highest = (-(1 << (ds.BitsStored - 1)), (1 << (ds.BitsStored - 1)) - 1) if signed else \
        (0, (1 << ds.BitsStored) - 1)
    if pixel_bits == 8:
        low, top = lowest, highest
    else:
        low, top = (max(first - 200, lowest) if signed else 0), min(first + entries + 200, highest)
    values = np.linspace(low, top, 48 * 64).astype(np.int64)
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


# name: (bits allocated, bits per entry, first mapped value, entries, segmented, signed, bits stored)
INSIDE = {
    "p8e8_0": (8, 8, 0, 100, False, False, None),
    "p8e16_0": (8, 16, 0, 120, False, False, None),
    "p16e16_0": (16, 16, 0, 1000, False, False, None),
    "seg_0": (8, 16, 0, 256, True, False, None),
    "p8e8_100": (8, 8, 100, 100, False, False, None),
    "p8e16_100": (8, 16, 100, 120, False, False, None),
    "p16e16_100": (16, 16, 100, 1000, False, False, None),
    "seg_100": (8, 16, 100, 256, True, False, None),
    # Signed samples: negative values below, inside and past the tables, and a positive first value.
    "s8e8_neg": (8, 8, -100, 150, False, True, None),
    "s8e8_pos": (8, 8, 20, 80, False, True, None),
    "s8e16_neg": (8, 16, -128, 256, False, True, None),
    "s16e8_neg": (16, 8, -128, 256, False, True, None),
    "s16e16_neg": (16, 16, -500, 1000, False, True, None),
    "s12e16_neg": (16, 16, -500, 1000, False, True, 12),
    "sseg_neg": (8, 16, -100, 200, True, True, None),
}
OUTSIDE = {
    # Tables that begin below the lowest sample: the sample -128 shows the entry of -128, not the first.
    "s8e8_below": (8, 8, -200, 300, False, True, None),
    "s12e16_below": (16, 16, -3000, 4000, False, True, 12),
    "sseg_below": (8, 16, -150, 200, True, True, None),
    # ... and end past the highest sample too.
    "s8e16_over": (8, 16, -200, 400, False, True, None),
    "s12e16_over": (16, 16, -3000, 6000, False, True, 12),
    # Tables wholly below or wholly past the samples: their last or their first entry everywhere.
    "s8e8_under": (8, 8, -300, 50, False, True, None),
    "p8e8_past": (8, 8, 300, 50, False, False, None),
    "s12e16_past": (16, 16, 2100, 100, False, True, 12),
}
MAPPED = {**INSIDE, **OUTSIDE}


def mapped(folder, which="all"):
    for name, (bits, entry_bits, first, entries, segmented, signed, stored) in \
            (OUTSIDE if which == "outside" else MAPPED).items():
        mapped_file(name + ".dcm", folder, bits, entry_bits, first, entries, segmented, signed, stored)


def pydicom_tables(ds):
    """The tables as pydicom reads them, one row per entry: apply_color_lut of the values they map
    (segmented ones expanded by it). It indexes a table by a number of the entries' own type, which
    for 8-bit entries cannot reach past entry 255: more of them are taken as the data's bytes, as it
    reads them."""
    from pydicom.pixel_data_handlers.util import apply_color_lut
    entries, first = ds.RedPaletteColorLookupTableDescriptor[:2]
    entries = entries or 65536
    if entries > 256 and len(ds.get("RedPaletteColorLookupTableData", b"")) == entries:
        return np.stack([np.frombuffer(ds[c + "PaletteColorLookupTableData"].value, np.uint8)
                         for c in COLOURS], axis=1)
    return apply_color_lut(np.arange(first, first + entries, dtype=np.int64), ds)


def expected_colours(ds):
    """The colours DICOM maps each sample to: the sample read as `BitsStored`-bit two's complement
    when signed, less the first mapped value, clipped to the tables, whatever range the samples
    have; mapping the samples through apply_color_lut itself would wrap their difference in the
    sample's own type."""
    entries, first = ds.RedPaletteColorLookupTableDescriptor[:2]
    entries = entries or 65536
    table = pydicom_tables(ds)
    words = np.frombuffer(ds.PixelData, np.uint8 if ds.BitsAllocated == 8 else "<u2").astype(np.int64)
    bits = ds.BitsStored
    values = words & ((1 << bits) - 1)
    if ds.PixelRepresentation == 1:
        values = np.where(values >= 1 << (bits - 1), values - (1 << bits), values)
    want = table[np.clip(values - first, 0, entries - 1)].reshape(ds.Rows, ds.Columns, 3)
    return (want >> 8 if want.dtype != np.uint8 else want).astype(np.int64)


def off_by(name, got, want, judge, limit=1):
    if got.shape != want.shape:
        return "%s: shape %s, want %s (%s)" % (name, got.shape, want.shape, judge)
    if np.abs(got - want).max() > limit:
        y, x = np.argwhere(np.abs(got - want).max(axis=2) > limit)[0]
        return "%s: off by up to %d against %s, first at %d,%d: %s want %s" % (
            name, np.abs(got - want).max(), judge, x, y, got[y, x], want[y, x])
    return None


def below(name, got, want, judge, db):
    """A lossy coding's colours against the reference: its PSNR must be above `db`."""
    got = got[:want.shape[0], :want.shape[1]]
    if got.shape != want.shape:
        return "%s: shape %s, want %s (%s)" % (name, got.shape, want.shape, judge)
    mse = np.mean((got.astype(np.float64) - want) ** 2)
    psnr = 99.0 if mse == 0 else 10 * np.log10(255.0 ** 2 / mse)
    return "%s: %.1f dB against %s" % (name, psnr, judge) if psnr <= db else None


def references(path):
    """The colours each judge gives the palette file: pydicom's tables, and dcm2pnm's picture where it
    reads the tables (not segmented ones). A judge that fails gives its message instead."""
    import subprocess
    import tempfile
    from PIL import Image
    ds = pydicom.dcmread(path)
    judges = [("pydicom's tables", expected_colours(ds))]
    if "RedPaletteColorLookupTableData" in ds:
        with tempfile.TemporaryDirectory() as scratch:
            reference = os.path.join(scratch, "dcmtk.png")
            run = subprocess.run(["dcm2pnm", "+on", path, reference], capture_output=True, text=True, timeout=300)
            if run.returncode != 0 or not os.path.isfile(reference):
                judges.append(("dcm2pnm", "dcm2pnm failed: " + run.stderr.strip()))
            else:
                judges.append(("dcm2pnm", np.asarray(Image.open(reference).convert("RGB")).astype(np.int64)))
    return judges


def judge_outputs(folder, output, compare):
    """Each source NAME.dcm of the folder: output(folder, NAME) gives the colours the program wrote for it
    (or a message), compare(name, got, want, judge) a fault against each judge's colours; prints the
    faults."""
    names = sorted(n for n in os.listdir(folder) if n.endswith(".dcm") and n[:-4] in MAPPED)
    if not names:
        print("no sources in " + folder)
    for name in names:
        got = output(folder, name[:-4])
        if isinstance(got, str):
            print("%s: %s" % (name, got))
            continue
        for judge, want in references(os.path.join(folder, name)):
            fault = "%s: %s" % (name, want) if isinstance(want, str) else compare(name, got, want, judge)
            if fault:
                print(fault)


def picture_of(folder, name):
    from PIL import Image
    picture = os.path.join(folder, name + "_dcm.png")
    if not os.path.isfile(picture):
        return "no picture"
    return np.asarray(Image.open(picture).convert("RGB")).astype(np.int64)


def coded_colours(folder, name, suffix, photometrics):
    """The colours of NAME<suffix>.dcm as pydicom decodes them, YCbCr turned into RGB; a message when it
    is missing or its samples are not unsigned colour of one of the photometric interpretations."""
    from pydicom.pixel_data_handlers.util import convert_color_space
    path = os.path.join(folder, name + suffix + ".dcm")
    if not os.path.isfile(path):
        return "not coded"
    out = pydicom.dcmread(path)
    if out.PhotometricInterpretation not in photometrics or out.PixelRepresentation != 0:
        return "coded as %s with pixel representation %d" % (out.PhotometricInterpretation, out.PixelRepresentation)
    got = out.pixel_array
    if out.PhotometricInterpretation != "RGB":
        got = convert_color_space(got, out.PhotometricInterpretation, "RGB")
    return got.astype(np.int64)


def video_frame(folder, name):
    """The first frame of NAME.wmv as ffmpeg decodes it."""
    import io
    import subprocess
    from PIL import Image
    video = os.path.join(folder, name + ".wmv")
    if not os.path.isfile(video):
        return "no video"
    run = subprocess.run(["ffmpeg", "-v", "error", "-i", video, "-frames:v", "1", "-f", "image2pipe", "-c:v", "png",
                          "-"], capture_output=True, timeout=300)
    if run.returncode != 0 or not run.stdout:
        return "ffmpeg failed: " + run.stderr.decode(errors="replace").strip()
    return np.asarray(Image.open(io.BytesIO(run.stdout)).convert("RGB")).astype(np.int64)


def colours(folder):
    """Each picture NAME_dcm.png ("-i", "-I") against the colours of NAME.dcm (top 8 bits of 16-bit
    entries) and against dcm2pnm's picture, within 1."""
    judge_outputs(folder, picture_of, off_by)


def burnt(folder):
    """As colours for pictures with the header text burnt in ("-i"), on their right half: the text
    stands at the left edge."""
    def right_half(name, got, want, judge):
        return off_by(name, got[:, want.shape[1] // 2:], want[:, want.shape[1] // 2:], judge)
    judge_outputs(folder, picture_of, right_half)


def recoded(folder):
    """Each NAME_jpl.dcm ("-x": the palette coded as lossless colour) holds exactly the colours of
    NAME.dcm and of dcm2pnm's picture, as unsigned RGB samples."""
    judge_outputs(folder, lambda f, n: coded_colours(f, n, "_jpl", ("RGB",)),
                  lambda name, got, want, judge: off_by(name, got, want, judge, 0))


def lossy(folder):
    """Each NAME_jp.dcm ("-z": the palette coded as lossy JPEG colour) above 40 dB against the colours of
    NAME.dcm and dcm2pnm's picture; a table shifted by its first mapped value gives some 10 dB."""
    judge_outputs(folder, lambda f, n: coded_colours(f, n, "_jp", ("RGB", "YBR_FULL", "YBR_FULL_422")),
                  lambda name, got, want, judge: below(name, got, want, judge, 40.0))


def video(folder):
    """The first frame of each NAME.wmv ("-E") above 25 dB against the colours of NAME.dcm and dcm2pnm's
    picture (wmv2 halves the colour resolution; a shifted table gives some 10 dB)."""
    judge_outputs(folder, video_frame, lambda name, got, want, judge: below(name, got, want, judge, 25.0))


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
    {"make": make, "report": report, "mapped": mapped, "colours": colours, "burnt": burnt, "recoded": recoded, "lossy": lossy,
     "video": video, "tiny_frames": tiny_frames, "tiny_coded": tiny_coded}[sys.argv[1]](*sys.argv[2:])
