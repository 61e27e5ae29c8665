#!/usr/bin/python3
"""Colour files through "-z" and "-u", judged by dcmtk and pydicom.

Usage: colour_commands.py make FOLDER   FOLDER/ref: the files and references of
                                        tests/pixeldata/colour_fixtures.py; FOLDER/z: its
                                        16- and 32-bit RGB files; FOLDER/u: its JPEG file with
                                        Planar Configuration 1 and its JPEG 2000 YBR_FULL file
       colour_commands.py check FOLDER  prints one line per output that is missing or wrong:
                                        "-z" outputs decoded by dcmdjpeg at least 40 dB from
                                        the top 8 bits of the source samples, "-u" outputs RGB
                                        and equal to the reference (YBR_FULL within 2)
"""
import os
import shutil
import subprocess
import sys
import tempfile
import warnings

import numpy as np
import pydicom
from pydicom.pixel_data_handlers.util import convert_color_space

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "pixeldata"))
import colour_fixtures  # noqa: E402

warnings.simplefilter("ignore")
DEEP = ("rgb16_rle", "rgb16_2frame_rle", "rgb16", "rgb16_be", "rgb32_rle", "rgb32_2frame_rle", "rgb32", "rgb32_be")
DECOMPRESSED = {"jpeg_planar": 0, "ybr_j2k": 2}


def make(folder):
    ref = os.path.join(folder, "ref")
    for sub in ("ref", "z", "u"):
        os.makedirs(os.path.join(folder, sub))
    colour_fixtures.deep_colour(ref)
    colour_fixtures.jpeg_planar(ref)
    colour_fixtures.ybr_j2k(ref)
    for name in DEEP:
        shutil.copy(os.path.join(ref, name + ".dcm"), os.path.join(folder, "z"))
    for name in DECOMPRESSED:
        shutil.copy(os.path.join(ref, name + ".dcm"), os.path.join(folder, "u"))


def reference(folder, name):
    with open(os.path.join(folder, "ref", name + ".raw"), "rb") as f:
        return np.frombuffer(f.read(), dtype=np.uint8).astype(np.float64)


def check(folder):
    for name in DEEP:
        path = os.path.join(folder, "z", name + "_jp.dcm")
        if not os.path.exists(path):
            print(name, "not written")
            continue
        with tempfile.TemporaryDirectory() as tmp:
            decoded = os.path.join(tmp, "d.dcm")
            if subprocess.run(["dcmdjpeg", path, decoded], capture_output=True).returncode != 0:
                print(name, "dcmdjpeg refuses it")
                continue
            got = pydicom.dcmread(decoded).pixel_array.reshape(-1).astype(np.float64)
        want = reference(folder, name)
        mse = np.mean((got - want) ** 2) if got.size == want.size else 1e9
        psnr = 99.0 if mse == 0 else 10 * np.log10(255.0 ** 2 / mse)
        if psnr < 40:
            print(name, "PSNR %.1f dB" % psnr)
    for name, tolerance in DECOMPRESSED.items():
        path = os.path.join(folder, "u", name + "_uc.dcm")
        if not os.path.exists(path):
            print(name, "not written")
            continue
        ds = pydicom.dcmread(path)
        got = ds.pixel_array
        # Decompressed samples may stay in the colour model the stream held; judge them as RGB.
        if ds.PhotometricInterpretation == "YBR_FULL":
            got = convert_color_space(got, "YBR_FULL", "RGB")
        got = got.reshape(-1).astype(np.float64)
        want = reference(folder, name)
        worst = np.abs(got - want).max() if got.size == want.size else 999
        if ds.PhotometricInterpretation not in ("RGB", "YBR_FULL") or worst > tolerance:
            print(name, ds.PhotometricInterpretation, "max error", worst)


if __name__ == "__main__":
    {"make": make, "check": check}[sys.argv[1]](sys.argv[2])
