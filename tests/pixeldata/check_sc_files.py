#!/usr/bin/python3
"""Judges Secondary Capture files written by the tests with dciodvfy and pydicom.

Usage: check_sc_files.py DIR

DIR/manifest.txt lists one file a line:
    name tolerance
DIR/<name>.dcm is the file, DIR/<name>.raw the pixels it should hold (all frames,
samples interleaved, little endian, the file's own sample size). Prints for each file
    <name> dciodvfy <error>      one line per error line of dciodvfy
    <name> pydicom OK    or    <name> pydicom FAIL <why>
pydicom's pixels must equal the reference, or differ by at most tolerance on average
for lossy JPEG frames (whose YCbCr samples, as GDCM hands them over, are converted
to RGB first).
"""
import os
import subprocess
import sys
import warnings

import numpy as np
import pydicom
from pydicom.pixel_data_handlers.util import convert_color_space

warnings.simplefilter("ignore")


def main(folder):
    for line in open(os.path.join(folder, "manifest.txt")):
        if not line.strip():
            continue
        name, tolerance = line.split()
        path = os.path.join(folder, name + ".dcm")
        run = subprocess.run(["dciodvfy", path], capture_output=True, text=True)
        errors = [l.strip() for l in (run.stdout + run.stderr).splitlines() if l.startswith("Error")]
        for error in errors:
            print(name, "dciodvfy", error)
        try:
            ds = pydicom.dcmread(path)
            arr = ds.pixel_array
            if ds.file_meta.TransferSyntaxUID == "1.2.840.10008.1.2.4.50" and \
                    ds.PhotometricInterpretation == "YBR_FULL_422":
                arr = convert_color_space(arr, "YBR_FULL", "RGB")
            dtype = "<u1" if ds.BitsAllocated == 8 else ("<i2" if ds.PixelRepresentation else "<u2")
            want = np.frombuffer(open(os.path.join(folder, name + ".raw"), "rb").read(), dtype)
            got = np.ascontiguousarray(arr).astype(dtype).reshape(-1)
            if got.shape != want.shape:
                print(name, "pydicom FAIL shape", got.shape, want.shape)
                continue
            diff = np.abs(got.astype(np.int64) - want.astype(np.int64))
            if float(tolerance) == 0 and diff.any():
                print(name, "pydicom FAIL differ at", int(np.argmax(diff)))
            elif diff.mean() > float(tolerance):
                print(name, "pydicom FAIL mean difference", diff.mean())
            else:
                print(name, "pydicom OK")
        except Exception as e:
            print(name, "pydicom FAIL", e)


if __name__ == "__main__":
    main(sys.argv[1])
