#!/usr/bin/python3
"""Checks code streams made by our encoders with independent decoders.

Usage: check_encoded.py DIR

DIR/manifest.txt lists one stream a line:
    name codec rows columns samples bits signed
codec j2k or jls; DIR/<name>.stream is the stream, DIR/<name>.raw the source samples
(interleaved by pixel, little endian, 2 bytes when bits > 8). Each stream is wrapped in
an encapsulated Secondary Capture file and decompressed by GDCM (gdcmconv --raw) and,
for JPEG-LS, by dcmtk (dcmdjpls); pydicom reads the result. Prints one line per stream
and tool: "<name> <tool> OK" or "<name> <tool> FAIL <why>".
"""
import os
import subprocess
import sys
import warnings

import numpy as np
import pydicom
from pydicom.encaps import encapsulate

from dicom_files import new_secondary_capture

warnings.simplefilter("ignore")
SYNTAX = {"j2k": "1.2.840.10008.1.2.4.90", "jls": "1.2.840.10008.1.2.4.80"}


def wrap(path, stream, codec, rows, cols, samples, bits, signed):
    ds = new_secondary_capture(SYNTAX[codec])
    ds.Rows, ds.Columns, ds.SamplesPerPixel = rows, cols, samples
    if samples == 3:
        # Our JPEG 2000 colour streams use the reversible colour transform.
        ds.PhotometricInterpretation = "YBR_RCT" if codec == "j2k" else "RGB"
        ds.PlanarConfiguration = 0
    else:
        ds.PhotometricInterpretation = "MONOCHROME2"
    allocated = 8 if bits <= 8 else 16
    ds.BitsAllocated, ds.BitsStored, ds.HighBit = allocated, bits, bits - 1
    ds.PixelRepresentation = signed
    ds.PixelData = encapsulate([stream])
    ds["PixelData"].is_undefined_length = True
    ds["PixelData"].VR = "OB"
    ds.save_as(path, write_like_original=False)


def main(folder):
    for line in open(os.path.join(folder, "manifest.txt")):
        if not line.strip():
            continue
        name, codec, rows, cols, samples, bits, signed = line.split()
        rows, cols, samples, bits, signed = map(int, (rows, cols, samples, bits, signed))
        stream = open(os.path.join(folder, name + ".stream"), "rb").read()
        dtype = "<u1" if bits <= 8 else ("<i2" if signed else "<u2")
        expected = np.frombuffer(open(os.path.join(folder, name + ".raw"), "rb").read(), dtype)
        src = os.path.join(folder, name + ".dcm")
        wrap(src, stream, codec, rows, cols, samples, bits, signed)
        tools = [("gdcmconv", ["gdcmconv", "--raw"])]
        if codec == "jls":
            tools.append(("dcmdjpls", ["dcmdjpls"]))
        for tool, cmd in tools:
            dst = os.path.join(folder, f"{name}.{tool}.dcm")
            run = subprocess.run(cmd + [src, dst], capture_output=True, text=True)
            if run.returncode != 0:
                print(name, tool, "FAIL", "exit", run.returncode, run.stderr.strip().replace("\n", " ")[:200])
                continue
            try:
                out = pydicom.dcmread(dst)
                got = out.pixel_array.astype(dtype).reshape(-1)
            except Exception as e:
                print(name, tool, "FAIL", "read", e)
                continue
            if got.shape != expected.shape:
                print(name, tool, "FAIL", "shape", got.shape, expected.shape)
            elif not np.array_equal(got, expected):
                bad = int(np.argmax(got != expected))
                print(name, tool, "FAIL", "pixels differ at", bad, int(got[bad]), int(expected[bad]))
            else:
                print(name, tool, "OK")


if __name__ == "__main__":
    main(sys.argv[1])
