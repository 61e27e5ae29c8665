#!/usr/bin/python3
"""Writes JPEG and RLE files with the native frames independent readers give for them.

Usage: encapsulated_references.py OUTDIR

Cases: every JPEG and RLE sample of pydicom (pixels from pydicom with GDCM), and files
that dcmtk's dcmcjpeg and dcmcrle make from native sources (pixels of the source for
lossless coding, dcmdjpeg's for lossy). Native sources are left in OUTDIR/src for the
encoder tests: grey8.dcm, grey12.dcm, rgb8.dcm, rgb8_2frame.dcm.

OUTDIR/manifest.txt: one line per case, "name path tolerance", with OUTDIR/<name>.raw
holding all frames as our decoders lay them out: samples little endian in Bits
Allocated / 8 bytes; colour interleaved, except RLE with planar configuration 1 (one
plane per sample); JPEG colour as R, G, B.
"""
import os
import subprocess
import sys
import warnings

import numpy as np
import pydicom
from pydicom.encaps import generate_pixel_data_frame
from pydicom.pixel_data_handlers.util import convert_color_space

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from jpeg_samples import SAMPLES, coded_as_ycbcr, write_native8  # noqa: E402

warnings.simplefilter("ignore")
RLE = "1.2.840.10008.1.2.5"


def is_jpeg(syntax):
    return syntax.startswith("1.2.840.10008.1.2.4.") and syntax.split(".")[-1] in \
        {str(k) for k in list(range(50, 67)) + [70]}


def native_bytes(ds, pixels):
    frames = int(ds.get("NumberOfFrames", 1) or 1)
    samples = int(ds.SamplesPerPixel)
    pixels = np.asarray(pixels).reshape(frames, ds.Rows, ds.Columns, samples)
    if str(ds.file_meta.TransferSyntaxUID) == RLE and samples > 1 and int(ds.get("PlanarConfiguration", 0)) == 1:
        pixels = pixels.transpose(0, 3, 1, 2)
    dtype = {8: "<u1", 16: "<u2", 32: "<u4"}[int(ds.BitsAllocated)]
    return np.ascontiguousarray(pixels.astype(np.int64).astype(dtype)).tobytes()


class Manifest:
    def __init__(self, out):
        self.out = out
        self.file = open(os.path.join(out, "manifest.txt"), "w")

    def add(self, name, path, tolerance, pixels=None):
        ds = pydicom.dcmread(path)
        syntax = str(ds.file_meta.TransferSyntaxUID)
        if pixels is None:
            pixels = ds.pixel_array
            if is_jpeg(syntax) and int(ds.SamplesPerPixel) == 3:
                stream = next(generate_pixel_data_frame(ds.PixelData, int(ds.get("NumberOfFrames", 1) or 1)))
                if coded_as_ycbcr(stream, ds.PhotometricInterpretation):
                    pixels = convert_color_space(pixels, "YBR_FULL", "RGB")
                    tolerance = max(tolerance, 2)
        with open(os.path.join(self.out, name + ".raw"), "wb") as f:
            f.write(native_bytes(ds, pixels))
        self.file.write(f"{name} {path} {tolerance}\n")


def run(*args):
    subprocess.run(list(args), check=True, capture_output=True)


def main():
    out = sys.argv[1]
    src = os.path.join(out, "src")
    os.makedirs(src)
    manifest = Manifest(out)

    for file in sorted(os.listdir(SAMPLES)):
        path = os.path.join(SAMPLES, file)
        try:
            ds = pydicom.dcmread(path)
            syntax = str(ds.file_meta.TransferSyntaxUID)
        except Exception:
            continue
        if "PixelData" not in ds or "Rows" not in ds:
            continue
        if syntax == RLE:
            manifest.add("pydicom_" + file[:-4], path, 0)
        elif is_jpeg(syntax):
            lossless = syntax in ("1.2.840.10008.1.2.4.57", "1.2.840.10008.1.2.4.70")
            manifest.add("pydicom_" + file[:-4], path, 0 if lossless else 1)

    # Native sources.
    grey = pydicom.dcmread(os.path.join(SAMPLES, "MR_small.dcm")).pixel_array.astype(np.uint32) >> 3
    write_native8(os.path.join(src, "grey8.dcm"), np.clip(grey, 0, 255).astype(np.uint8))
    run("dcmdjpeg", os.path.join(SAMPLES, "JPGExtended.dcm"), os.path.join(src, "grey12.dcm"))
    run("dcmdrle", os.path.join(SAMPLES, "SC_rgb_rle.dcm"), os.path.join(src, "rgb8.dcm"))
    run("dcmdrle", os.path.join(SAMPLES, "SC_rgb_rle_2frame.dcm"), os.path.join(src, "rgb8_2frame.dcm"))
    run("dcmdrle", os.path.join(SAMPLES, "SC_rgb_rle_16bit.dcm"), os.path.join(src, "rgb16.dcm"))
    sources = {
        "mr16": os.path.join(SAMPLES, "MR_small.dcm"),
        "ct16": os.path.join(SAMPLES, "CT_small.dcm"),
        "rtdose32": os.path.join(SAMPLES, "rtdose.dcm"),
        "grey8": os.path.join(src, "grey8.dcm"),
        "grey12": os.path.join(src, "grey12.dcm"),
        "rgb8": os.path.join(src, "rgb8.dcm"),
        "rgb8_2frame": os.path.join(src, "rgb8_2frame.dcm"),
        "rgb16": os.path.join(src, "rgb16.dcm"),
    }

    work = os.path.join(out, "dcmtk")
    os.makedirs(work)

    def encoded(tool, args, source, name):
        path = os.path.join(work, name + ".dcm")
        run(tool, *args, sources[source], path)
        return path

    def decoded(path):
        native = path + ".native.dcm"
        run("dcmdjpeg", path, native)
        return pydicom.dcmread(native).pixel_array

    for source in ("mr16", "ct16", "grey12", "grey8", "rgb8"):
        path = encoded("dcmcjpeg", ["+e1"], source, "sv1_" + source)
        manifest.add("dcmtk_sv1_" + source, path, 0, pydicom.dcmread(sources[source]).pixel_array)
    # Frames of several fragments, found through the offset table or without one.
    for table in ("+ot", "-ot"):
        path = encoded("dcmcjpeg", ["+e1", "+fs", "1", table], "rgb8_2frame", "fragments" + table)
        manifest.add("dcmtk_fragments" + table, path, 0, pydicom.dcmread(sources["rgb8_2frame"]).pixel_array)
    path = encoded("dcmcjpeg", ["+eb", "+q", "90"], "grey8", "baseline_grey8")
    manifest.add("dcmtk_baseline_grey8", path, 1, decoded(path))
    path = encoded("dcmcjpeg", ["+eb", "+q", "90"], "rgb8", "baseline_rgb8")
    manifest.add("dcmtk_baseline_rgb8", path, 1, decoded(path))
    path = encoded("dcmcjpeg", ["+ee", "+q", "90"], "grey12", "extended_grey12")
    manifest.add("dcmtk_extended_grey12", path, 1, decoded(path))
    for source in ("mr16", "grey8", "rgb8", "rgb8_2frame", "rgb16", "rtdose32"):
        path = encoded("dcmcrle", [], source, "rle_" + source)
        manifest.add("dcmtk_rle_" + source, path, 0, pydicom.dcmread(sources[source]).pixel_array)
    manifest.file.close()


if __name__ == "__main__":
    main()
