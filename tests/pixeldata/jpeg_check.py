#!/usr/bin/python3
"""Decodes our JPEG streams with dcmtk's dcmdjpeg (and GDCM through pydicom for the
lossless ones) and compares the pixels with the source samples.

Usage: jpeg_check.py DIR

DIR/manifest.txt has one line per case:
    name rows columns samples bits lossless
with DIR/<name>.jpg (the stream) and DIR/<name>.raw (source samples, interleaved,
1 byte each for 8 bits, else 2 bytes little endian). Each stream is wrapped into a
Secondary Capture file. Prints "<name> ok <psnr>" or "<name> FAIL <why>" per case and
exits 1 when any case fails.
"""
import os
import subprocess
import sys
import warnings

import numpy as np
import pydicom
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.encaps import encapsulate
from pydicom.uid import generate_uid

warnings.simplefilter("ignore")


def wrap(path, stream, rows, cols, samples, bits, lossless):
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.7"
    meta.MediaStorageSOPInstanceUID = generate_uid()
    meta.TransferSyntaxUID = ("1.2.840.10008.1.2.4.70" if lossless else
                              "1.2.840.10008.1.2.4.50" if bits == 8 else "1.2.840.10008.1.2.4.51")
    ds = Dataset()
    ds.file_meta = meta
    ds.SOPClassUID = meta.MediaStorageSOPClassUID
    ds.SOPInstanceUID = meta.MediaStorageSOPInstanceUID
    ds.Modality = "OT"
    ds.Rows, ds.Columns = rows, cols
    ds.SamplesPerPixel = samples
    if samples == 3:
        ds.PhotometricInterpretation = "RGB" if lossless else "YBR_FULL_422"
        ds.PlanarConfiguration = 0
    else:
        ds.PhotometricInterpretation = "MONOCHROME2"
    ds.BitsAllocated = 8 if bits == 8 else 16
    ds.BitsStored = bits
    ds.HighBit = bits - 1
    ds.PixelRepresentation = 0
    ds.NumberOfFrames = 1
    ds.PixelData = encapsulate([stream])
    ds["PixelData"].is_undefined_length = True
    ds["PixelData"].VR = "OB"
    ds.is_little_endian = True
    ds.is_implicit_VR = False
    ds.save_as(path, write_like_original=False)


def psnr(a, b, peak):
    err = np.mean((a.astype(np.float64) - b.astype(np.float64)) ** 2)
    return 99.0 if err == 0 else 10 * np.log10(peak * peak / err)


def main():
    folder = sys.argv[1]
    failed = False
    for line in open(os.path.join(folder, "manifest.txt")):
        name, rows, cols, samples, bits, lossless = line.split()
        rows, cols, samples, bits, lossless = int(rows), int(cols), int(samples), int(bits), lossless == "1"
        stream = open(os.path.join(folder, name + ".jpg"), "rb").read()
        dtype = "<u1" if bits == 8 else "<u2"
        shape = (rows, cols, samples) if samples > 1 else (rows, cols)
        source = np.frombuffer(open(os.path.join(folder, name + ".raw"), "rb").read(), dtype).reshape(shape)
        dcm = os.path.join(folder, name + ".dcm")
        wrap(dcm, stream, rows, cols, samples, bits, lossless)
        native = os.path.join(folder, name + ".native.dcm")
        result = subprocess.run(["dcmdjpeg", dcm, native], capture_output=True, text=True)
        if result.returncode != 0:
            print(name, "FAIL dcmdjpeg:", result.stderr.strip().replace("\n", " "))
            failed = True
            continue
        decoded = pydicom.dcmread(native).pixel_array.reshape(shape)
        quality = psnr(source, decoded, (1 << bits) - 1)
        if lossless:
            ok = np.array_equal(source, decoded)
            # GDCM is the second reader of lossless streams.
            ok = ok and np.array_equal(source, pydicom.dcmread(dcm).pixel_array.reshape(shape))
        else:
            ok = quality > 40
        print(name, "ok" if ok else "FAIL pixels", f"{quality:.2f}")
        failed = failed or not ok
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
