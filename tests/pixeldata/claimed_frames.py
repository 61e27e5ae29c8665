#!/usr/bin/python3
"""Files whose Number of Frames claims far more frames than their pixel data holds, their honest
twins, and the check of a merge that must go past such a file.

Usage:
    claimed_frames.py make FOLDER     FOLDER/lie/ and FOLDER/honest/, each with jpeg.dcm (one 512 x 512
                                      JPEG Baseline frame) and rle.dcm (one 512 x 512 RLE frame); the
                                      lie files claim 8000 frames, the honest ones 1.
                                      FOLDER/merge/a/: a series of two 64 x 64 JPEG files, the first
                                      claiming 999 999 999 frames; FOLDER/merge/b/: the same series
                                      honest
                                      FOLDER/other/: multi.dcm (3 JPEG frames of two items each),
                                      no_items.dcm (claims 1 frame, holds only the offset table),
                                      native.dcm (3 native frames)
    claimed_frames.py merged FOLDER   prints the frame count of every merged file under FOLDER
"""
import glob
import io
import os
import sys

import numpy as np
import pydicom
from PIL import Image
from pydicom.encaps import encapsulate
from pydicom.uid import ExplicitVRLittleEndian, JPEGBaseline8Bit, RLELossless, generate_uid

import annotation_fixtures


def image(size, frames, syntax, series=None, study=None, number=1, fragments=None):
    ds = annotation_fixtures.image(size, size, 1)
    ds.file_meta.TransferSyntaxUID = syntax
    if series:
        ds.StudyInstanceUID, ds.SeriesInstanceUID = study, series
    ds.InstanceNumber = number
    ds.BitsAllocated, ds.BitsStored, ds.HighBit = 8, 8, 7
    ds.NumberOfFrames = frames
    pixels = ((np.arange(size * size).reshape(size, size) + number * 40) % 251).astype(np.uint8)
    if syntax == ExplicitVRLittleEndian:
        ds.PixelData = np.concatenate([pixels] * frames).tobytes()
    elif fragments is not None:
        ds.PixelData = fragments
    else:
        ds.PixelData = encapsulate([coded_frame(pixels, syntax)])
    if syntax != ExplicitVRLittleEndian:
        ds["PixelData"].VR = "OB"
    ds.is_little_endian, ds.is_implicit_VR = True, False
    return ds


def coded_frame(pixels, syntax):
    if syntax == RLELossless:
        from pydicom.pixel_data_handlers.rle_handler import rle_encode_frame
        return rle_encode_frame(pixels)
    coded = io.BytesIO()
    Image.fromarray(pixels).save(coded, "JPEG", quality=90)
    return coded.getvalue()


def make(folder):
    for sub, claimed in (("lie", 8000), ("honest", 1)):
        os.makedirs(os.path.join(folder, sub))
        for name, syntax in (("jpeg.dcm", JPEGBaseline8Bit), ("rle.dcm", RLELossless)):
            ds = image(512, claimed, syntax)
            ds.save_as(os.path.join(folder, sub, name), write_like_original=False)
    for sub, claimed in (("a", 999999999), ("b", 1)):
        os.makedirs(os.path.join(folder, "merge", sub))
        series, study = generate_uid(), generate_uid()
        for number in (1, 2):
            ds = image(64, claimed if number == 1 else 1, JPEGBaseline8Bit, series, study, number)
            ds.save_as(os.path.join(folder, "merge", sub, "f%d.dcm" % number), write_like_original=False)
    os.makedirs(os.path.join(folder, "other"))
    frames = [coded_frame(np.full((64, 64), 30 * k, np.uint8), JPEGBaseline8Bit) for k in range(3)]
    multi = image(64, 3, JPEGBaseline8Bit, fragments=encapsulate(frames, fragments_per_frame=2))
    multi.save_as(os.path.join(folder, "other", "multi.dcm"), write_like_original=False)
    no_items = image(64, 1, JPEGBaseline8Bit, fragments=b"\xfe\xff\x00\xe0\x00\x00\x00\x00")
    no_items.save_as(os.path.join(folder, "other", "no_items.dcm"), write_like_original=False)
    image(64, 3, ExplicitVRLittleEndian).save_as(os.path.join(folder, "other", "native.dcm"),
                                                 write_like_original=False)


def merged(folder):
    for path in sorted(glob.glob(os.path.join(folder, "**", "* Frames).dcm"), recursive=True)):
        ds = pydicom.dcmread(path)
        print(os.path.relpath(path, folder), ds.pixel_array.shape[0] if ds.pixel_array.ndim == 3 else 1)


if __name__ == "__main__":
    {"make": make, "merged": merged}[sys.argv[1]](sys.argv[2])
