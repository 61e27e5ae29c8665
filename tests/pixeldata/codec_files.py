#!/usr/bin/python3
"""Native source files for the file-level codec tests, and the check of what our
encoders made of them.

Usage:
  codec_files.py make DIR    writes DIR/<name>.dcm (native, explicit VR little endian)
                             for every case and DIR/manifest.txt, one case a line:
                             name rows columns samples bits_stored signed frames
  codec_files.py check DIR   for every DIR/<name>.<codec>.dcm our encoder wrote
                             (codec j2k or jls): pydicom (through GDCM) reads it, GDCM
                             (gdcmconv --raw) and, for JPEG-LS, dcmtk (dcmdjpls)
                             decompress it, and each result must equal the source's
                             pixels (a grey source coded as three components: each
                             component). Prints "<name>.<codec> <reader> OK" or
                             "... FAIL <why>" lines.
"""
import os
import subprocess
import sys
import warnings

import numpy as np
import pydicom
from pydicom.uid import ExplicitVRLittleEndian

from dicom_files import SECONDARY_CAPTURE, new_secondary_capture

warnings.simplefilter("ignore")

# name, rows, columns, samples, bits stored, signed, frames
CASES = [
    ("grey8_1x1", 1, 1, 1, 8, 0, 1), ("grey8_2x2", 2, 2, 1, 8, 0, 1), ("grey8_30x40", 30, 40, 1, 8, 0, 1),
    ("grey16s_1x1", 1, 1, 1, 16, 1, 1), ("grey16s_2x2", 2, 2, 1, 16, 1, 1),
    ("grey16s_37x29", 37, 29, 1, 16, 1, 1), ("grey12_21x33", 21, 33, 1, 12, 0, 1),
    ("rgb8_1x1", 1, 1, 3, 8, 0, 1), ("rgb8_2x2", 2, 2, 3, 8, 0, 1), ("rgb8_20x30", 20, 30, 3, 8, 0, 1),
    ("rgb8_frames", 12, 16, 3, 8, 0, 3), ("grey16s_frames", 9, 11, 1, 16, 1, 4),
]


def pixels(rows, cols, samples, bits, signed, frames, seed):
    rng = np.random.default_rng(seed)
    shape = (frames, rows, cols) + ((samples,) if samples > 1 else ())
    low, high = (-(1 << (bits - 1)), 1 << (bits - 1)) if signed else (0, 1 << bits)
    y = np.arange(rows).reshape(1, rows, 1) if samples == 1 else np.arange(rows).reshape(1, rows, 1, 1)
    ramp = (y * (high - low) // max(rows, 1)) + low
    noise = rng.integers(low, high, shape)
    data = np.where(rng.random(shape) < 0.3, noise, np.broadcast_to(ramp, shape))
    return data.astype(np.int32)


def make(folder):
    lines = []
    for i, (name, rows, cols, samples, bits, signed, frames) in enumerate(CASES):
        data = pixels(rows, cols, samples, bits, signed, frames, i)
        # Multi-frame data needs a multi-frame Secondary Capture class (GDCM insists).
        sop_class = SECONDARY_CAPTURE
        if frames > 1:
            sop_class = SECONDARY_CAPTURE + (".4" if samples == 3 else ".3" if bits > 8 else ".2")
        ds = new_secondary_capture(ExplicitVRLittleEndian, sop_class)
        ds.Rows, ds.Columns, ds.SamplesPerPixel = rows, cols, samples
        ds.PhotometricInterpretation = "RGB" if samples == 3 else "MONOCHROME2"
        if samples == 3:
            ds.PlanarConfiguration = 0
        allocated = 8 if bits <= 8 else 16
        ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = allocated, bits, bits - 1, signed
        if frames > 1:
            ds.NumberOfFrames = frames
        dtype = "<u1" if allocated == 8 else ("<i2" if signed else "<u2")
        ds.PixelData = data.astype(dtype).tobytes()
        ds.save_as(os.path.join(folder, name + ".dcm"), write_like_original=False)
        lines.append(f"{name} {rows} {cols} {samples} {bits} {signed} {frames}")
    with open(os.path.join(folder, "manifest.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")


def compare(got, want):
    """Equal pixels; a grey source may come back as three equal components."""
    got = np.asarray(got).astype(np.int64)
    want = np.asarray(want).astype(np.int64)
    if got.ndim == want.ndim + 1 and got.shape[-1] == 3:
        want = np.repeat(want[..., None], 3, axis=-1)
    if got.shape != want.shape:
        return f"shape {got.shape} vs {want.shape}"
    if not np.array_equal(got, want):
        bad = np.argwhere(got != want)[0]
        return f"differ at {tuple(bad)}: {got[tuple(bad)]} vs {want[tuple(bad)]}"
    return None


def check(folder):
    for line in open(os.path.join(folder, "manifest.txt")):
        name = line.split()[0]
        source = pydicom.dcmread(os.path.join(folder, name + ".dcm")).pixel_array
        for codec in ("j2k", "jls"):
            path = os.path.join(folder, f"{name}.{codec}.dcm")
            if not os.path.exists(path):
                continue
            readers = [("pydicom", None), ("gdcmconv", ["gdcmconv", "--raw"])]
            if codec == "jls":
                readers.append(("dcmdjpls", ["dcmdjpls"]))
            for reader, cmd in readers:
                what = f"{name}.{codec} {reader}"
                try:
                    target = path
                    if cmd:
                        target = os.path.join(folder, f"{name}.{codec}.{reader}.dcm")
                        run = subprocess.run(cmd + [path, target], capture_output=True, text=True)
                        if run.returncode != 0:
                            print(what, "FAIL exit", run.returncode, run.stderr.strip().replace("\n", " ")[:200])
                            continue
                    why = compare(pydicom.dcmread(target).pixel_array, source)
                except Exception as e:
                    why = f"error {e}"
                print(what, "OK" if why is None else "FAIL " + why)


if __name__ == "__main__":
    {"make": make, "check": check}[sys.argv[1]](sys.argv[2])
