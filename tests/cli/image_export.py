#!/usr/bin/python3
"""Fixtures and independent checks of the image export ("-i", "-I", HTML and raw).

Usage:
    image_export.py make FOLDER           pydicom's samples and pydicom-made copies (MONOCHROME1, 8- and
                                          16-bit PALETTE COLOR, Modality US and "ct", 30 pixels wide,
                                          a dotted name, a window over a rescale of slope 2) in FOLDER,
                                          and an RGB sample turned into YBR_FULL and coded by dcmcjpeg
                                          as JPEG lossless in that colour model (ybr_lossless.dcm)
    image_export.py damaged FOLDER        frames with their data cut: an RLE frame cut in half (its segment
                                          ends early) and a JPEG frame cut in half with its end marker put
                                          back (the decoder makes up the rest)
    image_export.py unknown FOLDER        vr.dcm (CT_small, window 40/80, sequences left out) and un.dcm,
                                          the same with every element before the pixel data stored as UN
    image_export.py grey32 FOLDER         high.dcm (unsigned 32-bit grey from 2^31 up) and wide.dcm (0 to
                                          4 000 000 000), no window attributes; 512 x 256 ramps:
                                          windowed.dcm over the same span with window centre 3e9 and
                                          width 2e9, signed_wide.dcm (-2e9 to 2e9, window 0/3e9),
                                          signed_range.dcm (-2^31 to 2^31 - 1, no window) and
                                          unsigned_wide.dcm (0 to 4e9, window 2.5e9/5e9)
    image_export.py wide FILE             a three-frame 8-bit grey CT of 2 x 65520, wider than a JPEG
                                          picture may be
    image_export.py window PICTURE DICOM  the picture against the file's window (or its range) by
                                          pydicom's apply_voi_lut or DICOM's formula, and by dcm2pnm,
                                          within 1
    image_export.py unsigned32check PICTURE DICOM
                                          the picture against pydicom's pixels windowed over their range
                                          as unsigned numbers, by the export's mapping
    image_export.py pixels MANIFEST       every picture of the manifest against pydicom's pixel_array
                                          mapped in numpy through the window and range taken from the
                                          file's own elements and pixels; prints mismatches
    image_export.py jpeg MANIFEST         as pixels for JPEG pictures: PSNR above 40 dB for grey frames
    image_export.py names FOLDER          1024 x 256 CT pictures whose patient names are Japanese,
                                          Hebrew and Arabic (UTF-8), without sex or birth date, in FOLDER
    image_export.py overlay PLAIN BURNT TEXTS
                                          the burnt picture equals the plain one outside the text boxes,
                                          and PIL drawing the same texts with the same font lights the same
                                          pixels inside them (PIL's basic layout: FreeType alone, no
                                          shaping or reordering); a text that gives "font" is drawn as
                                          "draw" (its glyphs in visual order) in that font on "baseline"
    image_export.py jpeg MANIFEST         as pixels for JPEG pictures: PSNR above 40 dB for grey frames,
                                          for colour ones at most 3 dB under PIL's JPEG of the reference
                                          at quality 75
    image_export.py overlay PLAIN BURNT TEXTS
                                          the burnt picture equals the plain one outside the text boxes,
                                          and PIL drawing the same texts with the same font lights the same
                                          pixels inside them
    image_export.py multiframe FILE       a four-frame 256 x 256 grey CT (CT_small's frame twice as large, rolled
                                          down by 40 rows a frame)
    image_export.py lines PLAIN BURNT DICOM [window]
                                          the burnt picture shows at the left edge of its top third the
                                          patient's name (pydicom's, "^" as a space), the series date
                                          (MM/DD/YYYY) and the start of the frame line "Fr: ", each as
                                          PIL draws it at the size that fits best; with "window" only
                                          the whole frame line of a single frame with the file's own
                                          window (or its range's middle and size)
    image_export.py html PAGE DICOM       the page parses; its rows are pydicom's top-level elements
    image_export.py raw RAW PICTURE       raw R, G, B samples equal the picture's pixels
    image_export.py inverted RAW RAW      the two raw files add up to 255 in every byte
    image_export.py same PICTURE PICTURE  the two pictures have the same pixels
Prints nothing when everything matches.
"""
import copy
import io
import json
import math
import os
import struct
import subprocess
import sys
import tempfile
import warnings
from html.parser import HTMLParser

import numpy as np
import pydicom
from pydicom.pixel_data_handlers.util import apply_color_lut, apply_voi_lut, convert_color_space
from PIL import Image, ImageDraw, ImageFont

warnings.simplefilter("ignore")
DATA = "/usr/lib/python3/dist-packages/pydicom/data"
SAMPLES = os.path.join(DATA, "test_files")
FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"


def save(ds, path):
    ds.file_meta.MediaStorageSOPInstanceUID = ds.SOPInstanceUID = pydicom.uid.generate_uid()
    ds.save_as(path, write_like_original=False)


def palette_file(bits):
    ds = pydicom.dcmread(os.path.join(SAMPLES, "MR_small.dcm"))
    rows, cols = 24, 32
    entries = 256 if bits == 8 else 1000
    rng = np.random.default_rng(bits)
    index = rng.integers(0, entries, size=(rows, cols)).astype(np.uint8 if bits == 8 else np.uint16)
    ds.Rows, ds.Columns = rows, cols
    ds.BitsAllocated = ds.BitsStored = bits
    ds.HighBit = bits - 1
    ds.PixelRepresentation = 0
    ds.SamplesPerPixel = 1
    ds.PhotometricInterpretation = "PALETTE COLOR"
    for tag in ("WindowCenter", "WindowWidth", "SmallestImagePixelValue", "LargestImagePixelValue"):
        if tag in ds:
            delattr(ds, tag)
    # The low bytes run against the high ones, so a picture made from the wrong byte shows.
    high = np.linspace(0, 255, entries).astype(np.uint16)
    ramp = (high << 8) | (255 - high)
    for colour, lut in (("Red", ramp), ("Green", ramp[::-1].copy()), ("Blue", (ramp // 3).astype(np.uint16))):
        setattr(ds, colour + "PaletteColorLookupTableDescriptor", [entries if entries < 65536 else 0, 0, 16])
        ds[colour + "PaletteColorLookupTableDescriptor"].VR = "US"
        setattr(ds, colour + "PaletteColorLookupTableData", lut.tobytes())
        ds[colour + "PaletteColorLookupTableData"].VR = "OW"
    ds.PixelData = index.tobytes()
    return ds


def make(folder):
    for name in ("CT_small.dcm", "MR_small.dcm", "MR_small_jp2klossless.dcm", "SC_rgb_rle_2frame.dcm",
                 "rtdose.dcm", "rtplan.dcm"):
        with open(os.path.join(SAMPLES, name), "rb") as src, open(os.path.join(folder, name), "wb") as dst:
            dst.write(src.read())
    mr = pydicom.dcmread(os.path.join(SAMPLES, "MR_small.dcm"))
    mono1 = copy.deepcopy(mr)
    mono1.PhotometricInterpretation = "MONOCHROME1"
    save(mono1, os.path.join(folder, "mono1.dcm"))
    save(copy.deepcopy(mr), os.path.join(folder, "1.2.840.5.dcm"))
    save(palette_file(8), os.path.join(folder, "pal8.dcm"))
    save(palette_file(16), os.path.join(folder, "pal16.dcm"))
    ct = pydicom.dcmread(os.path.join(SAMPLES, "CT_small.dcm"))
    for name, modality in (("us.dcm", "US"), ("lowerct.dcm", "ct")):
        other = copy.deepcopy(ct)
        other.Modality = modality
        save(other, os.path.join(folder, name))
    # A window in rescaled units over a rescale with both slope and intercept: the export takes the
    # window back to stored values.
    rescaled = copy.deepcopy(ct)
    rescaled.WindowCenter, rescaled.WindowWidth = "40", "400"
    rescaled.RescaleSlope, rescaled.RescaleIntercept = "2", "-1024"
    save(rescaled, os.path.join(folder, "rescaled.dcm"))
    narrow = copy.deepcopy(ct)
    pixels = narrow.pixel_array[:30, :30].copy()
    narrow.Rows, narrow.Columns = 30, 30
    narrow.PixelData = pixels.tobytes()
    save(narrow, os.path.join(folder, "narrow.dcm"))
    ybr_lossless(os.path.join(folder, "ybr_lossless.dcm"))


def ybr_lossless(path):
    """Colour bars in YBR_FULL, coded losslessly as they are: the stream's samples are Y, Cb and Cr."""
    ds = pydicom.dcmread(os.path.join(SAMPLES, "SC_rgb_rle.dcm"))
    ds.decompress()
    ybr = convert_color_space(ds.pixel_array, "RGB", "YBR_FULL")
    ds.PixelData = ybr.tobytes()
    ds.PhotometricInterpretation = "YBR_FULL"
    with tempfile.TemporaryDirectory() as scratch:
        native = os.path.join(scratch, "ybr.dcm")
        save(ds, native)
        subprocess.run(["dcmcjpeg", "+e1", native, path], check=True, capture_output=True, timeout=300)
    coded = pydicom.dcmread(path)
    if coded.PhotometricInterpretation != "YBR_FULL" or not np.array_equal(coded.pixel_array, ybr):
        raise SystemExit("dcmcjpeg did not keep the YBR_FULL samples")


NAMES = {"japanese.dcm": "\u5c71\u7530\u592a\u90ce", "hebrew.dcm": "\u05db\u05d4\u05df^\u05e9\u05e8\u05d4",
         "arabic.dcm": "\u0645\u062d\u0645\u062f^\u0639\u0644\u064a"}


def names(folder):
    ct = pydicom.dcmread(os.path.join(SAMPLES, "CT_small.dcm"))
    ct.Rows, ct.Columns = 256, 1024
    ct.PixelData = (np.arange(256 * 1024, dtype=np.int16) % 1000).tobytes()
    ct.SpecificCharacterSet = "ISO_IR 192"
    del ct.PatientSex, ct.PatientBirthDate
    for name, patient in NAMES.items():
        ds = copy.deepcopy(ct)
        ds.PatientName = patient
        save(ds, os.path.join(folder, name))


def damaged(folder):
    from pydicom.encaps import encapsulate, generate_pixel_data_frame
    source = os.path.join(SAMPLES, "CT_small.dcm")
    for name, coder, end in (("rle_cut.dcm", ["dcmcrle"], b""), ("jpeg_cut.dcm", ["dcmcjpeg", "+eb"], b"\xff\xd9")):
        path = os.path.join(folder, name)
        subprocess.run(coder + [source, path], check=True)
        ds = pydicom.dcmread(path)
        frame = next(generate_pixel_data_frame(ds.PixelData))
        if name.startswith("rle"):
            # CT_small is 16-bit: keep both segments' starts, cut the second (low bytes) in half.
            start = int.from_bytes(frame[8:12], "little")
            cut = start + (len(frame) - start) // 2
        else:
            cut = len(frame) // 2
        ds.PixelData = encapsulate([frame[:cut] + end])
        ds.save_as(path)


def unknown_vrs(folder):
    ds = pydicom.dcmread(os.path.join(SAMPLES, "CT_small.dcm"))
    ds.WindowCenter, ds.WindowWidth = "40", "80"
    for element in [e for e in ds if e.VR == "SQ"]:
        del ds[element.tag]
    ds.save_as(os.path.join(folder, "vr.dcm"), write_like_original=False)
    data = open(os.path.join(folder, "vr.dcm"), "rb").read()
    # Explicit VR little endian after the meta group: each element's header rewritten with UN and a 4-byte length.
    p = 144 + struct.unpack("<I", data[140:144])[0]
    out = bytearray(data[:p])
    while p < len(data):
        group, element = struct.unpack("<HH", data[p:p + 4])
        vr = data[p + 4:p + 6]
        if vr in (b"OB", b"OW", b"OF", b"SQ", b"UT", b"UN", b"UC", b"UR", b"OD", b"OL", b"OV"):
            length, head = struct.unpack("<I", data[p + 8:p + 12])[0], 12
        else:
            length, head = struct.unpack("<H", data[p + 6:p + 8])[0], 8
        if (group, element) == (0x7FE0, 0x0010):
            out += data[p:]
            break
        out += struct.pack("<HH2sHI", group, element, b"UN", 0, length) + data[p + head:p + head + length]
        p += head + length
    with open(os.path.join(folder, "un.dcm"), "wb") as f:
        f.write(out)


def grey32(folder):
    y, x = np.mgrid[0:16, 0:20]
    # Large enough for the burnt-in frame line.
    wy, wx = np.mgrid[0:256, 0:512]
    ramp = (wx * 256 + wy).astype(np.int64)
    step = 512 * 256 - 1
    for name, values, signed, window in (
            ("high.dcm", 2 ** 31 + x * 1000 + y * 50000, False, None),
            ("wide.dcm", (x * 16 + y) * (4000000000 // 319), False, None),
            ("windowed.dcm", ramp * (4000000000 // step), False, ("3000000000", "2000000000")),
            # Windows wider than a signed 32-bit number, stated or from the data range, and wider
            # than an unsigned one.
            ("signed_wide.dcm", -2000000000 + ramp * (4000000000 // step), True, ("0", "3000000000")),
            ("signed_range.dcm", -2 ** 31 + ramp * ((2 ** 32 - 1) // step), True, None),
            ("unsigned_wide.dcm", ramp * (4000000000 // step), False, ("2500000000", "5000000000"))):
        ds = pydicom.dcmread(os.path.join(SAMPLES, "CT_small.dcm"))
        for keyword in ("WindowCenter", "WindowWidth", "RescaleIntercept", "RescaleSlope", "SmallestImagePixelValue",
                        "LargestImagePixelValue", "PixelPaddingValue"):
            if keyword in ds:
                delattr(ds, keyword)
        ds.Rows, ds.Columns = values.shape
        ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 32, 32, 31, int(signed)
        ds.PixelData = values.astype("<i4" if signed else "<u4").tobytes()
        ds["PixelData"].VR = "OW"
        if window:
            ds.WindowCenter, ds.WindowWidth = window
        save(ds, os.path.join(folder, name))


def wide(path):
    ds = pydicom.dcmread(os.path.join(SAMPLES, "CT_small.dcm"))
    for keyword in ("WindowCenter", "WindowWidth", "RescaleIntercept", "RescaleSlope", "SmallestImagePixelValue",
                    "LargestImagePixelValue", "PixelPaddingValue"):
        if keyword in ds:
            delattr(ds, keyword)
    ds.Rows, ds.Columns, ds.NumberOfFrames = 2, 65520, 3
    ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 8, 8, 7, 0
    ds.PixelData = (np.arange(3 * 2 * 65520) % 251).astype(np.uint8).tobytes()
    ds["PixelData"].VR = "OB"
    save(ds, path)


def window_check(picture_path, dicom):
    """The picture against the file's own window, within 1 of each judge: pydicom's apply_voi_lut
    (its output range taken to 0-255) where the file states a window, else DICOM's linear formula
    over the pixels' range in numpy; and dcm2pnm with that window (+Ww, or +Wm for the range)."""
    ds = pydicom.dcmread(dicom)
    values = ds.pixel_array
    got = picture(picture_path)[:, :, 0].astype(np.float64)
    if "WindowWidth" in ds:
        lowest, highest = (-2 ** 31, 2 ** 31 - 1) if ds.PixelRepresentation else (0, 2 ** 32 - 1)
        want = (apply_voi_lut(values, ds).astype(np.float64) - lowest) / (highest - lowest) * 255.0
        options = ["+Ww", str(ds.WindowCenter), str(ds.WindowWidth)]
    else:
        lo, hi = float(values.min()), float(values.max())
        c, w = (lo + hi) / 2 + 0.5, hi - lo + 1
        want = np.clip(((values.astype(np.float64) - (c - 0.5)) / (w - 1) + 0.5) * 255.0, 0, 255)
        options = ["+Wm"]
    with tempfile.TemporaryDirectory() as scratch:
        reference = os.path.join(scratch, "dcmtk.png")
        run = subprocess.run(["dcm2pnm", "+on"] + options + [dicom, reference], capture_output=True, text=True,
                             timeout=300)
        if run.returncode != 0 or not os.path.isfile(reference):
            print("dcm2pnm failed on %s: %s" % (dicom, run.stderr.strip()))
            return
        dcmtk = picture(reference)[:, :, 0].astype(np.float64)
    for judge, reference in (("pydicom", want), ("dcm2pnm", dcmtk)):
        if got.shape != reference.shape or np.abs(got - reference).max() > 1:
            print("%s differs from %s's window by up to %s" % (
                picture_path, judge, "?" if got.shape != reference.shape else int(np.abs(got - reference).max())))


def unsigned32_check(picture_path, dicom):
    values = pydicom.dcmread(dicom).pixel_array.astype(np.int64)
    lo, hi = int(values.min()), int(values.max())
    low, high = window_bounds(lo + (hi - lo) // 2, hi - lo + 1, lo, hi)
    want = level_wide(values, low, high)
    got = picture(picture_path)[:, :, 0].astype(np.int64)
    if got.shape != want.shape or np.abs(got - want).max() > 0:
        print("%s differs from the unsigned window by up to %s" % (
            picture_path, "?" if got.shape != want.shape else int(np.abs(got - want).max())))


# --- the export mapping of one frame, in numpy ---

def window_bounds(c, w, lo, hi):
    half = int(w / 2)  # toward zero
    a, b = c - half + 1, c + half
    low = min(a, b, hi - 1)
    high = max(a, b)
    if high == low:
        high += 1
    if high < lo + 1:
        high = lo + 1
    return low, high


def clamp_trunc(values):
    return np.clip(np.trunc(values), 0, 255).astype(np.uint8)


def table8(low, high):
    u = np.arange(256, dtype=np.int64)
    scaled = (np.float32(1) * (u - low).astype(np.float32) / np.float32(high - low)) * np.float32(255.0)
    return clamp_trunc(scaled.astype(np.float64) + 0.5)


def level_wide(values, low, high):
    ratio = (values.astype(np.int64) - low).astype(np.float32) / np.float32(high - low)
    return clamp_trunc(ratio.astype(np.float64) * 255.0 + 0.5)


# --- the frame's range and window, from the file's own elements as pydicom reads them ---

RANGE_START_MAX, RANGE_START_MIN = -268435455, 268435455


def first_number(value):
    return float(value[0] if isinstance(value, pydicom.multival.MultiValue) else value)


def frame_range(ds, arr):
    """The sample range the export maps: padding (or, for unsigned 16-bit samples without it, 65535) left
    out; 32-bit samples clamped to the smallest and largest image pixel values when both are given."""
    values = arr.astype(np.int64).ravel()
    signed = ds.PixelRepresentation == 1
    padding = ds.get("PixelPaddingValue")
    if ds.BitsAllocated == 32:
        small, large = ds.get("SmallestImagePixelValue"), ds.get("LargestImagePixelValue")
        if padding is not None:
            values = values[values != padding]
        elif small is not None and large is not None and (small, large) != (0, 0) and values.size:
            values = np.clip(values, small, large)
        if signed:
            return (int(values.min()), int(values.max())) if values.size else (RANGE_START_MIN, RANGE_START_MAX)
        lo, hi = (int(values.min()), int(values.max())) if values.size else (0xFFFFFFFF, 0)
        if hi <= 255:
            lo = 0
            hi = 255
        return (0 if lo > hi else lo), hi
    if padding is not None:
        values = values[(values & 0xFFFF) != (padding & 0xFFFF)]
    elif not signed:
        values = values[values != 0xFFFF]
    if not values.size:
        return RANGE_START_MIN, RANGE_START_MAX
    return int(values.min()), int(values.max())


def export_window(ds, lo, hi):
    """Centre and width in stored values: the file's Window Center and Width (first values, truncated)
    brought back through its rescale, else the middle and extent of the range."""
    if lo >= 0 and hi <= 255:
        lo, hi = 0, 255
    if "WindowCenter" in ds or "WindowWidth" in ds:
        centre = math.trunc(first_number(ds.WindowCenter)) if ds.get("WindowCenter") not in (None, "") else 0
        width = math.trunc(first_number(ds.WindowWidth)) if ds.get("WindowWidth") not in (None, "") else 0
        intercept = float(ds.get("RescaleIntercept") or 0)
        slope = float(ds.get("RescaleSlope") or 1) or 1.0
        if intercept != 0 or slope != 1:
            return math.trunc((centre - intercept) / slope), math.trunc(width / abs(slope))
        return centre, width
    return lo + int((hi - lo) / 2), hi - lo + 1


def reference(entry):
    ds = pydicom.dcmread(entry["dicom"])
    arr = ds.pixel_array
    frames = int(getattr(ds, "NumberOfFrames", 1) or 1)
    if frames > 1:
        arr = arr[entry["frame"]]
    photometric = ds.PhotometricInterpretation
    if photometric == "YBR_FULL":
        # pydicom gives the samples as the lossless stream holds them.
        arr = convert_color_space(arr, "YBR_FULL", "RGB")
    if photometric == "PALETTE COLOR":
        # The tables' own colours (their top 8 bits).
        rgb = apply_color_lut(arr, ds)
        return (rgb >> 8).astype(np.uint8) if rgb.dtype != np.uint8 else rgb
    colour = photometric not in ("MONOCHROME1", "MONOCHROME2")
    lo, hi = (0, 255) if colour or ds.BitsAllocated == 8 else frame_range(ds, arr)
    centre, width = export_window(ds, lo, hi)
    low, high = window_bounds(centre, width, lo, hi)
    t = table8(low, high)
    invert = photometric == "MONOCHROME1"
    if colour:
        tt = 255 - t if invert else t
        return tt[arr.astype(np.uint8)]
    if ds.BitsAllocated == 8:
        g = 255 - t[arr] if invert else t[arr]
    else:
        v = np.clip(arr.astype(np.int64), lo, hi)
        g = level_wide(v, low, high)
        if invert:
            g = 255 - g
    return np.repeat(g[:, :, None], 3, axis=2)


def picture(path):
    return np.asarray(Image.open(path).convert("RGB"))


def psnr(a, b):
    mse = np.mean((a.astype(np.float64) - b) ** 2)
    return 99.0 if mse == 0 else 10 * math.log10(255.0 ** 2 / mse)


def pil_jpeg(rgb):
    coded = io.BytesIO()
    Image.fromarray(np.ascontiguousarray(rgb, np.uint8)).save(coded, "JPEG", quality=75)
    return np.asarray(Image.open(coded).convert("RGB"))


def check_pixels(manifest, jpeg):
    with open(manifest) as f:
        entries = json.load(f)
    for entry in entries:
        ds = pydicom.dcmread(entry["dicom"], stop_before_pixels=True)
        shown = subprocess.run(["identify", entry["picture"]], capture_output=True, text=True)
        if shown.returncode != 0 or "%dx%d " % (ds.Columns, ds.Rows) not in shown.stdout:
            print("identify: %s %s" % (shown.stdout.strip(), shown.stderr.strip()))
        want = reference(entry)
        got = picture(entry["picture"])
        # pydicom rounds its YBR_FULL to RGB, where the program truncates toward zero.
        tolerance = 1 if ds.PhotometricInterpretation == "YBR_FULL" else 0
        if want.shape != got.shape:
            print("%s: shape %s, want %s" % (entry["picture"], got.shape, want.shape))
            continue
        if jpeg:
            # Colour pictures lose more, and how much depends on the picture (the palette fixtures are
            # noise): PIL's own coder at the default quality sets their floor.
            grey = ds.PhotometricInterpretation in ("MONOCHROME1", "MONOCHROME2")
            floor = 40.0 if grey else psnr(want, pil_jpeg(want)) - 3.0
            if psnr(want, got) < floor:
                print("%s: PSNR %.1f dB, under %.1f" % (entry["picture"], psnr(want, got), floor))
        elif np.abs(want.astype(np.int64) - got).max() > tolerance:
            diff = np.argwhere(np.any(np.abs(want.astype(np.int64) - got) > tolerance, axis=2))
            y, x = diff[0]
            print("%s: %d pixels differ, first at %d,%d: %s want %s" % (
                entry["picture"], len(diff), x, y, got[y, x], want[y, x]))


def dilate(mask):
    grown = mask.copy()
    for dy in (-1, 0, 1):
        for dx in (-1, 0, 1):
            grown |= np.roll(np.roll(mask, dy, 0), dx, 1)
    return grown


def check_overlay(plain_path, burnt_path, texts_path):
    plain, burnt = picture(plain_path), picture(burnt_path)
    with open(texts_path) as f:
        spec = json.load(f)
    # FreeType's own hinted advances, glyph after glyph: no shaping, reordering or fallback of PIL's.
    font = ImageFont.truetype(FONT, spec["size"], layout_engine=ImageFont.Layout.BASIC)
    boxes = np.zeros(plain.shape[:2], bool)
    texts = []  # (text, PIL's pixels of it)
    for t in spec["texts"]:
        drawn = Image.new("L", (plain.shape[1], plain.shape[0]), 0)
        draw = ImageDraw.Draw(drawn)
        for dx, dy in ((1, 1), (0, 0)):
            if "font" in t:
                own = ImageFont.truetype(t["font"], spec["size"], layout_engine=font.layout_engine)
                draw.text((t["x"] + dx, t["baseline"] + dy), t["draw"], fill=255, font=own, anchor="ls")
            else:
                draw.text((t["x"] + dx, t["y"] + dy), t["text"], fill=255, font=font)
        left, top = t["x"], t["y"]
        boxes[max(top, 0):max(top + t["h"] + 2, 0), max(left - 2, 0):max(left + t["w"] + 3, 0)] = True
        texts.append((t["text"], np.asarray(drawn) > 128))
    changed = np.any(plain != burnt, axis=2)
    outside = changed & ~boxes
    if outside.any():
        print("%d pixels changed outside the text boxes" % outside.sum())
    # PIL's text pixels, one-pixel dilated, should cover what we lit, and what PIL lights strongly we lit
    # too; the latter text by text as well, so one wrong line among many still shows.
    pil = np.zeros(plain.shape[:2], bool)
    for _, mask in texts:
        pil |= mask
    if pil.sum() == 0:
        print("PIL drew nothing")
        return
    for text, mask in [("the picture", pil)] + texts:
        if mask.sum() == 0:
            continue  # wholly outside a narrow picture
        lit = (changed & mask).sum() / mask.sum()
        if lit < 0.9:
            print("%s: only %.0f%% of PIL's text pixels are lit" % (text, lit * 100))
    stray = (changed & ~dilate(pil)).sum() / max(changed.sum(), 1)
    if stray > 0.1:
        print("%.0f%% of the lit pixels are away from PIL's text" % (stray * 100))


class Page(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.rows, self.row, self.cell, self.images, self.title = [], None, None, [], ""
        self.in_title = False

    def handle_starttag(self, tag, attrs):
        if tag == "tr":
            self.row = []
        elif tag == "td" and self.row is not None:
            self.cell = ""
        elif tag == "img":
            self.images.append(dict(attrs)["src"])
        elif tag == "title":
            self.in_title = True

    def handle_endtag(self, tag):
        if tag == "td" and self.cell is not None:
            self.row.append(self.cell)
            self.cell = None
        elif tag == "tr" and self.row is not None:
            self.rows.append(self.row)
            self.row = None
        elif tag == "title":
            self.in_title = False

    def handle_data(self, data):
        if self.cell is not None:
            self.cell += data
        if self.in_title:
            self.title += data


def check_html(page_path, dicom_path):
    raw = open(page_path, "rb").read()
    if b"\n" in raw.replace(b"\r\n", b""):
        print("a line feed without carriage return")
    text = raw.decode("utf-8")
    page = Page()
    page.feed(text)
    if page.title != os.path.basename(dicom_path):
        print("title %r, want %r" % (page.title, os.path.basename(dicom_path)))
    ds = pydicom.dcmread(dicom_path)
    rows = [r for r in page.rows if len(r) == 5][1:]
    elements = list(ds.file_meta) + list(ds) if hasattr(ds, "file_meta") else list(ds)
    if len(rows) != len(elements):
        print("%d rows, %d elements" % (len(rows), len(elements)))
    for row, elem in zip(rows, elements):
        tag = "%04X,%04X" % (elem.tag.group, elem.tag.element)
        if row[0] != tag:
            print("row %s for element %s" % (row[0], tag))
            continue
        if row[2] != elem.VR and not (elem.VR in ("OB or OW", "US or SS") and row[2] in ("OB", "OW", "US", "SS")):
            print("%s: VR %s, pydicom %s" % (tag, row[2], elem.VR))
        want_length = "FFFFFFFF" if elem.VR == "SQ" and elem.is_undefined_length else None
        if want_length and row[3] != want_length:
            print("%s: length %s, want %s" % (tag, row[3], want_length))
        if elem.VR in ("LO", "SH", "PN", "CS", "DA", "TM", "UI", "LT", "ST", "AE") and not elem.is_empty:
            value = str(elem.value).rstrip(" \0")
            if elem.VM > 1:
                value = "\\".join(str(v) for v in elem.value)
            if len(elem.value if isinstance(elem.value, (str, bytes)) else str(elem.value)) <= 127 and \
                    row[4].rstrip(" \0") != value:
                print("%s: value %r, pydicom %r" % (tag, row[4], value))
    folder = os.path.dirname(page_path)
    from urllib.parse import unquote
    for src in page.images:
        path = os.path.join(folder, unquote(src))
        try:
            Image.open(path).load()
        except Exception as e:
            print("picture %s does not open: %s" % (src, e))


def multiframe(path):
    ds = pydicom.dcmread(os.path.join(SAMPLES, "CT_small.dcm"))
    frame = np.kron(ds.pixel_array, np.ones((2, 2), ds.pixel_array.dtype))  # large enough for legible text
    ds.PixelData = np.stack([np.roll(frame, 40 * k, axis=0) for k in range(4)]).tobytes()
    ds.Rows, ds.Columns = frame.shape
    ds.NumberOfFrames = 4
    save(ds, path)


def text_mask(text, size, shape):
    drawn = Image.new("L", (shape[1], shape[0]), 0)
    ImageDraw.Draw(drawn).text((0, 0), text, fill=255, font=ImageFont.truetype(FONT, size))
    return np.asarray(drawn) > 128


def best_fit(lit, text):
    """The best placement of PIL's drawing of the text against the lit pixels, over font sizes and places
    at the left edge of the top third, where the patient and frame lines stand: (share of PIL's pixels
    that are lit, share of the lit pixels in and around the text's box that PIL's pixels explain)."""
    best = (0.0, 0.0)
    h, w = lit.shape
    padded = np.pad(lit, 2)
    for size in range(5, 30):
        mask = text_mask(text, size, (h, w))
        ys, xs = np.nonzero(mask)
        if len(ys) == 0:
            continue
        mask = mask[ys.min():ys.max() + 1, xs.min():xs.max() + 1]
        mh, mw = mask.shape
        if mh + 4 > h or mw + 8 > w:
            break
        # PIL's pixels one wider (the shadow lies one down and right), in a frame two pixels wide: a
        # small text that fits inside larger letters leaves their lit pixels around it unexplained.
        wide = np.zeros((mh + 4, mw + 4), bool)
        for dy in (1, 2, 3):
            for dx in (1, 2, 3):
                wide[dy:dy + mh, dx:dx + mw] |= mask
        for y in range(0, min(h // 3, h - mh + 1)):
            for x in range(0, 6):
                recall = (lit[y:y + mh, x:x + mw] & mask).sum() / mask.sum()
                if recall < 0.5:
                    continue
                around = padded[y:y + mh + 4, x:x + mw + 4]
                precision = (around & wide).sum() / max(around.sum(), 1)
                if min(recall, precision) > min(best[0], best[1]):
                    best = (recall, precision)
    return best


def check_lines(plain_path, burnt_path, dicom_path, whole_frame_line=False):
    plain, burnt = picture(plain_path).astype(np.int64), picture(burnt_path).astype(np.int64)
    lit = np.any(np.abs(plain - burnt) > 60, axis=2)
    ds = pydicom.dcmread(dicom_path)
    date = str(ds.get("SeriesDate") or ds.get("StudyDate") or "")
    texts = [str(ds.PatientName).replace("^", " "), "Fr: "]
    if len(date) == 8:
        texts.append("%s/%s/%s" % (date[4:6], date[6:8], date[:4]))
    if whole_frame_line:  # a single frame shown through its own window, without rescale
        if "WindowWidth" in ds:
            centre, width = int(float(ds.WindowCenter)), int(float(ds.WindowWidth))
        else:  # the frame's range: its middle and its count of values
            lo, hi = int(ds.pixel_array.min()), int(ds.pixel_array.max())
            centre, width = lo + (hi - lo) // 2, hi - lo + 1
        texts = ["Fr: 0, WL: %d, WW: %d" % (centre, width)]
    for text in texts:
        recall, precision = best_fit(lit, text)
        if recall < 0.85 or precision < 0.85:
            print("%r: %.0f%% of PIL's pixels lit, %.0f%% of the lit ones explained" % (
                text, recall * 100, precision * 100))


def check_raw(raw_path, picture_path):
    want = picture(picture_path)
    got = np.fromfile(raw_path, dtype=np.uint8)
    if got.size != want.size:
        print("raw size %d, want %d" % (got.size, want.size))
    elif not np.array_equal(got.reshape(want.shape), want):
        print("raw samples differ from the picture")


if __name__ == "__main__":
    mode = sys.argv[1]
    if mode == "make":
        make(sys.argv[2])
    elif mode == "names":
        names(sys.argv[2])
    elif mode == "damaged":
        damaged(sys.argv[2])
    elif mode == "unknown":
        unknown_vrs(sys.argv[2])
    elif mode == "grey32":
        grey32(sys.argv[2])
    elif mode == "wide":
        wide(sys.argv[2])
    elif mode == "unsigned32check":
        unsigned32_check(sys.argv[2], sys.argv[3])
    elif mode == "window":
        window_check(sys.argv[2], sys.argv[3])
    elif mode in ("pixels", "jpeg"):
        check_pixels(sys.argv[2], mode == "jpeg")
    elif mode == "overlay":
        check_overlay(*sys.argv[2:5])
    elif mode == "multiframe":
        multiframe(sys.argv[2])
    elif mode == "lines":
        check_lines(sys.argv[2], sys.argv[3], sys.argv[4], len(sys.argv) > 5 and sys.argv[5] == "window")
    elif mode == "html":
        check_html(sys.argv[2], sys.argv[3])
    elif mode == "same":
        if not np.array_equal(picture(sys.argv[2]), picture(sys.argv[3])):
            print("the pictures differ")
    elif mode == "inverted":
        a, b = (np.fromfile(p, dtype=np.uint8).astype(int) for p in sys.argv[2:4])
        if a.size != b.size or a.size == 0 or not np.all(a + b == 255):
            print("the raw files are not inverses of each other")
    elif mode == "raw":
        check_raw(sys.argv[2], sys.argv[3])
