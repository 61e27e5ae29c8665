#!/usr/bin/python3
"""Encapsulated files whose coded frames hold other samples per pixel than their header says, beside the
sound files they were made from.

Usage:
    coded_samples.py FOLDER   jpeg.dcm (SC_rgb_jpeg_dcmtk), jls.dcm (SC_rgb_small_odd coded by dcmcjpls),
                              rle.dcm (SC_rgb_rle): colour; j2k.dcm (MR_small_jp2klossless): grey; and each
                              relabelled as the other kind, *_relabelled.dcm (MONOCHROME2 with 1 sample per
                              pixel, or RGB with 3); spp0.dcm (CT_small with Samples per Pixel 0 and no
                              photometric interpretation)
"""
import os
import subprocess
import sys
import warnings

import pydicom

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


if __name__ == "__main__":
    main(sys.argv[1])
