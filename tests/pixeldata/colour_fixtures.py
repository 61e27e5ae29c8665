#!/usr/bin/python3
"""Writes colour files whose frames were read wrongly, each with the pixels the
independent readers give for it.

Usage: colour_fixtures.py OUTDIR

OUTDIR/<name>.dcm and OUTDIR/<name>.raw (R G B bytes of every frame) for:
  rgb16_rle, rgb16_2frame_rle, rgb16, rgb16_be, rgb32_rle, rgb32_2frame_rle,
  rgb32, rgb32_be: pydicom's 16- and 32-bit RGB samples, native copies and
      big-endian copies of those (dcmconv); reference
      pixel_array >> (Bits Stored - 8).
  jpeg_planar: an 8-bit RGB file coded by dcmcjpeg (lossless), then given
      Planar Configuration 1 by dcmodify; reference the native pixels.
  ybr, ybr_j2k: an RGB sample turned into native YBR_FULL by pydicom, and that
      file coded by gdcmconv -K; reference the RGB pixels the YBR_FULL values
      were made from (a round trip, within 2).
  palette_segmented: 8-bit indices through segmented 16-bit tables (discrete,
      linear and indirect segments) whose descriptors give 256, 200 and 128
      entries; reference each table expanded by pydicom, indices past a table
      mapped to its last entry, the top byte of each value.
"""
import os
import subprocess
import sys
import warnings

import numpy as np
import pydicom
from pydicom.pixel_data_handlers.util import _expand_segmented_lut, convert_color_space
from pydicom.uid import ExplicitVRLittleEndian

from dicom_files import new_secondary_capture

warnings.simplefilter("ignore")
SAMPLES = os.path.join(os.path.dirname(pydicom.__file__), "data", "test_files")


def run(*args):
    subprocess.run(args, check=True, capture_output=True)


def frames_rgb(arr, frames):
    """All frames as R G B bytes."""
    return np.ascontiguousarray(arr.reshape(frames, -1, 3)).astype(np.uint8).tobytes()


def native_copy(source, path):
    ds = pydicom.dcmread(source)
    ds.decompress()
    ds.save_as(path)


def deep_colour(out):
    for bits in (16, 32):
        for suffix in ("", "_2frame"):
            name = "rgb%d%s_rle" % (bits, suffix)
            source = os.path.join(SAMPLES, "SC_rgb_rle_%dbit%s.dcm" % (bits, suffix))
            ds = pydicom.dcmread(source)
            frames = int(ds.get("NumberOfFrames", 1))
            reduced = ds.pixel_array.astype(np.uint64) >> (ds.BitsStored - 8)
            with open(os.path.join(out, name + ".dcm"), "wb") as f, open(source, "rb") as g:
                f.write(g.read())
            with open(os.path.join(out, name + ".raw"), "wb") as f:
                f.write(frames_rgb(reduced, frames))
            if not suffix:
                native = os.path.join(out, "rgb%d.dcm" % bits)
                native_copy(source, native)
                run("dcmconv", "+tb", native, os.path.join(out, "rgb%d_be.dcm" % bits))
                for copy in ("rgb%d" % bits, "rgb%d_be" % bits):
                    with open(os.path.join(out, copy + ".raw"), "wb") as f:
                        f.write(frames_rgb(reduced, frames))


def jpeg_planar(out):
    native = os.path.join(out, "rgb8.dcm")
    native_copy(os.path.join(SAMPLES, "SC_rgb_rle.dcm"), native)
    target = os.path.join(out, "jpeg_planar.dcm")
    run("dcmcjpeg", "+e1", native, target)
    run("dcmodify", "-nb", "-m", "(0028,0006)=1", target)
    assert pydicom.dcmread(target).PlanarConfiguration == 1
    with open(os.path.join(out, "jpeg_planar.raw"), "wb") as f:
        f.write(frames_rgb(pydicom.dcmread(native).pixel_array, 1))


def ybr_j2k(out):
    ds = pydicom.dcmread(os.path.join(SAMPLES, "SC_rgb_rle.dcm"))
    ds.decompress()
    rgb = ds.pixel_array
    ds.PixelData = convert_color_space(rgb, "RGB", "YBR_FULL").tobytes()
    ds.PhotometricInterpretation = "YBR_FULL"
    ybr = os.path.join(out, "ybr.dcm")
    ds.save_as(ybr)
    run("gdcmconv", "-K", ybr, os.path.join(out, "ybr_j2k.dcm"))
    for name in ("ybr", "ybr_j2k"):
        with open(os.path.join(out, name + ".raw"), "wb") as f:
            f.write(frames_rgb(rgb, 1))


def segmented(values):
    return np.asarray(values, dtype="<u2").tobytes()


def palette_segmented(out):
    # Red: discrete, linear, an indirect copy of those two segments, linear: 3 + 100 + 103 + 50 entries.
    red = [0, 3, 1000, 2000, 3000, 1, 100, 40000, 2, 2, 0, 0, 1, 50, 65535]
    green = [0, 1, 30000, 1, 199, 500]
    blue = [0, 1, 65535, 1, 127, 256]
    tables = [red, green, blue]
    counts = [256, 200, 128]
    ds = new_secondary_capture(ExplicitVRLittleEndian)
    ds.Rows, ds.Columns = 16, 16
    ds.SamplesPerPixel = 1
    ds.PhotometricInterpretation = "PALETTE COLOR"
    ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 8, 8, 7, 0
    for colour, table, count in zip(("Red", "Green", "Blue"), tables, counts):
        setattr(ds, colour + "PaletteColorLookupTableDescriptor", [count, 0, 16])
        setattr(ds, "Segmented%sPaletteColorLookupTableData" % colour, segmented(table))
    indices = np.arange(256, dtype=np.uint8).reshape(16, 16)
    ds.PixelData = indices.tobytes()
    ds.save_as(os.path.join(out, "palette_segmented.dcm"), write_like_original=False)

    check = pydicom.dcmread(os.path.join(out, "palette_segmented.dcm"))
    rgb = np.empty((256, 3), dtype=np.uint8)
    for c, colour in enumerate(("Red", "Green", "Blue")):
        data = check["Segmented%sPaletteColorLookupTableData" % colour].value
        lut = _expand_segmented_lut(tuple(np.frombuffer(data, dtype="<u2").tolist()), "<H")
        assert len(lut) == counts[c], (colour, len(lut))
        index = np.clip(check.pixel_array.ravel(), 0, counts[c] - 1)
        rgb[:, c] = np.asarray(lut, dtype=np.uint16)[index] >> 8
    with open(os.path.join(out, "palette_segmented.raw"), "wb") as f:
        f.write(rgb.tobytes())


def main(out):
    deep_colour(out)
    jpeg_planar(out)
    ybr_j2k(out)
    palette_segmented(out)


if __name__ == "__main__":
    main(sys.argv[1])
