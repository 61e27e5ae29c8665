#!/usr/bin/python3
"""Encapsulated files whose coded frames hold other samples per pixel than their header says, beside the
sound files they were made from.

Usage:
    coded_samples.py FOLDER   jpeg.dcm (SC_rgb_jpeg_dcmtk), jls.dcm (SC_rgb_small_odd coded by dcmcjpls),
                              rle.dcm (SC_rgb_rle): colour; j2k.dcm (MR_small_jp2klossless): grey; and each
                              relabelled as the other kind, *_relabelled.dcm (MONOCHROME2 with 1 sample per
                              pixel, or RGB with 3); spp0.dcm (CT_small with Samples per Pixel 0 and no
                              photometric interpretation); jls_mixed.dcm and j2k_mixed.dcm: two grey
                              frames whose second codes colour (made by dcmcjpls and gdcmconv);
                              jpeg_mixed.dcm: the same in baseline JPEG (dcmcjpeg), each frame in two
                              fragments told apart by the Basic Offset Table, the second frame's header
                              behind an application segment of 6000 bytes
"""
import os
import subprocess
import sys
import warnings

import numpy as np
import pydicom
from pydicom.encaps import encapsulate

warnings.simplefilter("ignore")
DATA = os.path.join(os.path.dirname(pydicom.__file__), "data", "test_files")


def main(folder):
    subprocess.run(["dcmcjpls", os.path.join(DATA, "SC_rgb_small_odd.dcm"), os.path.join(folder, "jls.dcm")],
                   check=True, capture_output=True)
    for name, source in (("jpeg", "SC_rgb_jpeg_dcmtk.dcm"), ("rle", "SC_rgb_rle.dcm"),
                         ("j2k", "MR_small_jp2klossless.dcm")):
        pydicom.dcmread(os.path.join(DATA, source)).save_as(os.path.join(folder, name + ".dcm"))
    for name in ("jpeg", "jls", "rle", "j2k"):
        ds = pydicom.dcmread(os.path.join(folder, name + ".dcm"))
        grey = ds.SamplesPerPixel == 1
        ds.SamplesPerPixel, ds.PhotometricInterpretation = (3, "RGB") if grey else (1, "MONOCHROME2")
        if grey:
            ds.PlanarConfiguration = 0
        ds.save_as(os.path.join(folder, name + "_relabelled.dcm"))
    ds = pydicom.dcmread(os.path.join(DATA, "CT_small.dcm"))
    ds.SamplesPerPixel = 0
    del ds.PhotometricInterpretation
    ds.save_as(os.path.join(folder, "spp0.dcm"))
    mixed(folder, ["dcmcjpls"], "1.2.840.10008.1.2.4.80", "jls_mixed.dcm")
    mixed(folder, ["gdcmconv", "--j2k"], "1.2.840.10008.1.2.4.90", "j2k_mixed.dcm")
    mixed(folder, ["dcmcjpeg", "+eb"], "1.2.840.10008.1.2.4.50", "jpeg_mixed.dcm", spanning=True)


def coded_frame(folder, pixels, coder):
    """The one fragment a coder gives a native single-frame copy of CT_small holding pixels."""
    return coded_frames(folder, pixels[np.newaxis], coder)[0]


def coded_frames(folder, frames, coder):
    """The fragment of each frame a coder gives a native 8-bit copy of CT_small holding frames (frames,
    rows, columns, and samples when there are 3)."""
    ds = pydicom.dcmread(os.path.join(DATA, "CT_small.dcm"))
    ds.NumberOfFrames, ds.Rows, ds.Columns = frames.shape[:3]
    ds.BitsAllocated = ds.BitsStored = 8
    ds.HighBit, ds.PixelRepresentation = 7, 0
    colour = frames.ndim == 4
    ds.SamplesPerPixel = 3 if colour else 1
    ds.PhotometricInterpretation = "RGB" if colour else "MONOCHROME2"
    if colour:
        ds.PlanarConfiguration = 0
    for tag in ("RescaleSlope", "RescaleIntercept", "WindowCenter", "WindowWidth"):
        if tag in ds:
            delattr(ds, tag)
    ds.PixelData = frames.astype(np.uint8).tobytes()
    native, coded = os.path.join(folder, "native.tmp"), os.path.join(folder, "coded.tmp")
    ds.save_as(native)
    subprocess.run(coder + [native, coded], check=True, capture_output=True)
    found = [bytes(f) for f in
             pydicom.encaps.generate_pixel_data_frame(pydicom.dcmread(coded).PixelData, frames.shape[0])]
    os.remove(native)
    os.remove(coded)
    return found


def mixed(folder, coder, syntax, name, spanning=False):
    """Two frames under MONOCHROME2 with 1 sample per pixel: the first codes grey, the second colour.
    Spanning (JPEG): an application segment after the second frame's SOI puts its frame header beyond
    the first 4 KiB, and each frame is cut in two fragments."""
    ramp = np.add.outer(np.arange(16), np.arange(16)) * 7
    grey = coded_frame(folder, ramp, coder)
    colour = coded_frame(folder, np.stack([ramp, ramp[::-1], ramp.T], axis=-1), coder)
    if spanning:
        colour = colour[:2] + b"\xff\xe1" + (6002).to_bytes(2, "big") + bytes(6000) + colour[2:]
    ds = pydicom.dcmread(os.path.join(DATA, "CT_small.dcm"))
    ds.Rows = ds.Columns = 16
    ds.BitsAllocated = ds.BitsStored = 8
    ds.HighBit, ds.PixelRepresentation, ds.NumberOfFrames = 7, 0, 2
    ds.PixelData = encapsulate([grey, colour], fragments_per_frame=2 if spanning else 1)
    ds["PixelData"].VR = "OB"
    ds["PixelData"].is_undefined_length = True
    ds.file_meta.TransferSyntaxUID = syntax
    ds.is_implicit_VR, ds.is_little_endian = False, True
    ds.save_as(os.path.join(folder, name))


if __name__ == "__main__":
    main(sys.argv[1])
