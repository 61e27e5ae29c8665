#!/usr/bin/python3
"""One small multi-frame file in every coding the frame path decodes.

Usage: frame_codings.py FOLDER
Writes FOLDER/native.dcm (three 32 x 24 grey frames, explicit VR little endian) and its twins coded by
dcmtk and GDCM: rle.dcm (dcmcrle), jpeg.dcm (dcmcjpeg, baseline), jpeg_lossless.dcm (dcmcjpeg),
jpegls.dcm (dcmcjpls), j2k.dcm (gdcmconv --j2k), and j2k_jp2.dcm: the same JPEG 2000 streams each in a
JP2 file; rgb.dcm and rgb_j2k.dcm: three 32 x 24 RGB frames, native and coded by gdcmconv --j2k.
"""
import os
import subprocess
import sys

import numpy as np
import pydicom
from pydicom.encaps import encapsulate, generate_pixel_data_frame

import annotation_fixtures
from claimed_frames import jp2_file


def native(path, samples):
    ds = annotation_fixtures.image(24, 32, 1)
    ds.BitsAllocated, ds.BitsStored, ds.HighBit = 8, 8, 7
    ds.NumberOfFrames = 3
    shape = (3, 24, 32) if samples == 1 else (3, 24, 32, 3)
    if samples == 3:
        ds.SamplesPerPixel, ds.PlanarConfiguration, ds.PhotometricInterpretation = 3, 0, "RGB"
    ds.PixelData = np.random.default_rng(samples).integers(0, 256, shape, dtype=np.uint8).tobytes()
    ds.save_as(path, write_like_original=False)


def code(command, source, target):
    if command[0] == "gdcmconv":
        command = command + ["-i", source, "-o", target]
    else:
        command = command + [source, target]
    subprocess.run(command, check=True, capture_output=True)


def main(folder):
    os.makedirs(folder)
    grey, rgb = os.path.join(folder, "native.dcm"), os.path.join(folder, "rgb.dcm")
    native(grey, 1)
    native(rgb, 3)
    for name, command in (("rle", ["dcmcrle"]), ("jpeg", ["dcmcjpeg", "+eb"]), ("jpeg_lossless", ["dcmcjpeg", "+e1"]),
                          ("jpegls", ["dcmcjpls"]), ("j2k", ["gdcmconv", "--j2k"])):
        code(command, grey, os.path.join(folder, name + ".dcm"))
    code(["gdcmconv", "--j2k"], rgb, os.path.join(folder, "rgb_j2k.dcm"))
    ds = pydicom.dcmread(os.path.join(folder, "j2k.dcm"))
    streams = [bytes(f) for f in generate_pixel_data_frame(ds.PixelData, 3)]
    ds.PixelData = encapsulate([jp2_file(s, 32, 24, 1, 8) for s in streams])
    ds.save_as(os.path.join(folder, "j2k_jp2.dcm"), write_like_original=False)


if __name__ == "__main__":
    main(*sys.argv[1:])
