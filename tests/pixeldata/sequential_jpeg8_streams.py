#!/usr/bin/python3
"""Writes 8-bit sequential JPEG streams made by other coders, for the decoders to be compared on.

Usage: sequential_jpeg8_streams.py OUTDIR

Every frame of pydicom's 8-bit baseline and extended samples; and from 8-bit images made of every
pydicom sample that decodes (grey and colour, some cut to odd sizes), the streams of dcmtk's dcmcjpeg
(baseline and extended, quality 50 to 95, optimised and standard Huffman tables, colour as YCbCr
4:2:2, 4:4:4 and 4:1:1 or as RGB), of GDCM's lossy coder and of Pillow (4:4:4, 4:2:2, 4:2:0,
progressive). Writes OUTDIR/<name>.jpg and one line "name assume_rgb" in OUTDIR/manifest.txt,
assume_rgb 1 when the data set of the stream says RGB.
"""
import io
import os
import subprocess
import sys
import warnings

import numpy as np
import pydicom
from PIL import Image
from pydicom.encaps import generate_pixel_data_frame

from jpeg_samples import write_native8  # the writer of the JPEG tests' 8-bit native sources

warnings.simplefilter("ignore")
SAMPLES = os.path.join(os.path.dirname(pydicom.__file__), "data", "test_files")
LOSSY_8BIT = {"1.2.840.10008.1.2.4.50", "1.2.840.10008.1.2.4.51"}


class Writer:
    def __init__(self, out):
        self.out = out
        self.manifest = open(os.path.join(out, "manifest.txt"), "w")
        self.count = 0

    def add(self, name, stream, assume_rgb):
        with open(os.path.join(self.out, name + ".jpg"), "wb") as f:
            f.write(stream)
        self.manifest.write(f"{name} {int(assume_rgb)}\n")
        self.count += 1


def frames(ds):
    count = int(ds.get("NumberOfFrames", 1) or 1)
    return list(generate_pixel_data_frame(ds.PixelData, count))


def eight_bit(pixels, ds):
    """One frame of a sample as 8-bit grey or RGB."""
    if pixels.ndim == 4 or (pixels.ndim == 3 and int(ds.get("SamplesPerPixel", 1)) == 1):
        pixels = pixels[0]
    photometric = str(ds.get("PhotometricInterpretation", ""))
    if pixels.ndim == 3:
        if pixels.shape[2] != 3:
            return None
        if photometric.startswith("YBR"):
            pixels = pydicom.pixel_data_handlers.util.convert_color_space(pixels, photometric, "RGB")
        if pixels.dtype.itemsize > 1:
            pixels = pixels >> (8 * pixels.dtype.itemsize - 8)
        return pixels.astype(np.uint8)
    if "PALETTE" in photometric:
        return None
    values = pixels.astype(np.float64)
    low, high = values.min(), values.max()
    if high <= low:
        return None
    return np.round((values - low) * 255.0 / (high - low)).astype(np.uint8)


def images():
    """(name, 8-bit pixels) of every sample that decodes, each picture once (many samples are codings of
    the same one), and each also cut to an odd size and to 7 x 5."""
    seen = set()
    for file in sorted(os.listdir(SAMPLES)):
        try:
            ds = pydicom.dcmread(os.path.join(SAMPLES, file))
            pixels = eight_bit(ds.pixel_array, ds)
        except Exception:
            continue
        if pixels is None or min(pixels.shape[:2]) < 2:
            continue
        key = (pixels.shape, hash(pixels.tobytes()))
        if key in seen:
            continue
        seen.add(key)
        base = os.path.splitext(file)[0]
        yield base, pixels
        rows, cols = pixels.shape[:2]
        if rows > 9 and cols > 9:
            yield base + "_odd", pixels[: rows - 1 - rows % 2, : cols - 1 - cols % 2]
            yield base + "_tiny", pixels[:7, :5]


def dcmtk_streams(work, name, pixels):
    source = os.path.join(work, name + ".dcm")
    write_native8(source, pixels)
    colour = pixels.ndim == 3
    options = [("eb_q90", ["+eb", "+q", "90"]), ("ee_q75", ["+ee", "+q", "75"]),
               ("eb_std_q50", ["+eb", "-ho", "+q", "50"])]
    if colour:
        options += [("eb_444", ["+eb", "+s4"]), ("eb_411", ["+eb", "+n1"]), ("eb_rgb", ["+eb", "+cr", "+q", "95"]),
                    ("ee_rgb", ["+ee", "+cr"])]
    for label, args in options:
        coded = os.path.join(work, name + "_" + label + ".dcm")
        if subprocess.run(["dcmcjpeg", *args, source, coded], capture_output=True).returncode != 0:
            continue
        ds = pydicom.dcmread(coded)
        yield label, frames(ds)[0], ds.PhotometricInterpretation == "RGB"


def gdcm_streams(work, name, pixels):
    source = os.path.join(work, name + "_g.dcm")
    write_native8(source, pixels)
    for label, args in (("lossy", []), ("lossy_q60", ["-q", "60"])):
        coded = os.path.join(work, name + "_gdcm_" + label + ".dcm")
        if subprocess.run(["gdcmconv", "--jpeg", "--lossy", *args, source, coded], capture_output=True).returncode:
            continue
        ds = pydicom.dcmread(coded)
        if str(ds.file_meta.TransferSyntaxUID) in LOSSY_8BIT:
            yield label, frames(ds)[0], ds.PhotometricInterpretation == "RGB"


def pillow_streams(pixels):
    picture = Image.fromarray(pixels)
    for label, options in (("444_q95", {"subsampling": 0, "quality": 95}), ("422_q80", {"subsampling": 1}),
                           ("420_q60", {"subsampling": 2, "quality": 60}),
                           ("420_opt", {"subsampling": 2, "optimize": True}),
                           ("progressive", {"progressive": True})):
        buffer = io.BytesIO()
        picture.save(buffer, "JPEG", **options)
        yield label, buffer.getvalue()


def main():
    out = sys.argv[1]
    writer = Writer(out)
    work = os.path.join(out, "work")
    os.makedirs(work)

    for file in sorted(os.listdir(SAMPLES)):
        try:
            ds = pydicom.dcmread(os.path.join(SAMPLES, file))
            syntax = str(ds.file_meta.TransferSyntaxUID)
        except Exception:
            continue
        if "PixelData" not in ds or syntax not in LOSSY_8BIT or int(ds.get("BitsAllocated", 0)) != 8:
            continue
        for i, stream in enumerate(frames(ds)):
            writer.add(f"pydicom_{os.path.splitext(file)[0]}_{i}", stream, ds.PhotometricInterpretation == "RGB")

    for name, pixels in images():
        for label, stream, rgb in dcmtk_streams(work, name, pixels):
            writer.add(f"dcmtk_{name}_{label}", stream, rgb)
        for label, stream, rgb in gdcm_streams(work, name, pixels):
            writer.add(f"gdcm_{name}_{label}", stream, rgb)
        for label, stream in pillow_streams(pixels):
            writer.add(f"pillow_{name}_{label}", stream, False)
    writer.manifest.close()
    print(writer.count, "streams")


if __name__ == "__main__":
    main()
