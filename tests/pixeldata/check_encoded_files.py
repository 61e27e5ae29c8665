#!/usr/bin/python3
"""Decodes our JPEG and RLE files with dcmtk (dcmdjpeg, dcmdrle) and compares the pixels
with those of the native source file.

Usage: check_encoded_files.py DIR

DIR/manifest.txt: one line per case, "name encoded source mode", mode "exact" (the
pixels must be identical, also as pydicom with GDCM reads our file directly) or "psnr"
(lossy: a PSNR above 40 dB over the source's stored range). Prints "<name> ok <psnr>"
or "<name> FAIL <why>" per case; exits 1 when any case fails.
"""
import os
import subprocess
import sys
import warnings

import numpy as np
import pydicom

warnings.simplefilter("ignore")


def psnr(a, b, peak):
    err = np.mean((a.astype(np.float64) - b.astype(np.float64)) ** 2)
    return 99.0 if err == 0 else 10 * np.log10(peak * peak / err)


def check(name, encoded, source, mode):
    ds = pydicom.dcmread(encoded)
    tool = "dcmdrle" if ds.file_meta.TransferSyntaxUID == "1.2.840.10008.1.2.5" else "dcmdjpeg"
    native = encoded + ".native.dcm"
    result = subprocess.run([tool, encoded, native], capture_output=True, text=True)
    if result.returncode != 0:
        return f"FAIL {tool}: " + result.stderr.strip().replace("\n", " ")
    ours = pydicom.dcmread(native).pixel_array
    src_ds = pydicom.dcmread(source)
    expected = src_ds.pixel_array
    if ours.shape != expected.shape:
        return f"FAIL shape {ours.shape} != {expected.shape}"
    peak = (1 << int(src_ds.BitsStored)) - 1
    quality = psnr(ours, expected, peak)
    if mode == "exact":
        if not np.array_equal(ours.astype(np.int64), expected.astype(np.int64)):
            return f"FAIL {tool} pixels differ (psnr {quality:.1f})"
        direct = ds.pixel_array
        if not np.array_equal(direct.astype(np.int64), expected.astype(np.int64)):
            return "FAIL pydicom pixels differ"
    elif quality <= 40:
        return f"FAIL psnr {quality:.1f}"
    return f"ok {quality:.1f}"


def main():
    folder = sys.argv[1]
    failed = False
    for line in open(os.path.join(folder, "manifest.txt")):
        name, encoded, source, mode = line.split()
        try:
            verdict = check(name, encoded, source, mode)
        except Exception as e:  # a file the readers refuse is a failed case
            verdict = f"FAIL {type(e).__name__}: {e}"
        failed |= verdict.startswith("FAIL")
        print(name, verdict)
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
