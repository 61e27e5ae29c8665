#!/usr/bin/python3
"""Parametric maps of float and double-float pixel data, and their judge.

float_maps.py make FOLDER
    FOLDER/float.dcm: a two-frame Parametric Map of Float Pixel Data (7FE0,0008); FOLDER/double.dcm: the
    same of Double Float Pixel Data (7FE0,0009); both explicit VR little endian.
float_maps.py check INPUT OUTPUT
    The output is native (its transfer syntax one of the three native ones), pydicom and dcmdump read it,
    and its float or double-float frames are the input's, value for value.
Prints nothing when everything matches.
"""
import os
import subprocess
import sys

import numpy as np
import pydicom
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian, generate_uid

NATIVE = ("1.2.840.10008.1.2", "1.2.840.10008.1.2.1", "1.2.840.10008.1.2.2")


def make(folder):
    for name, dtype, keyword in (("float.dcm", np.float32, "FloatPixelData"),
                                 ("double.dcm", np.float64, "DoubleFloatPixelData")):
        ds = Dataset()
        ds.file_meta = FileMetaDataset()
        ds.file_meta.TransferSyntaxUID = ExplicitVRLittleEndian
        ds.SOPClassUID = "1.2.840.10008.5.1.4.1.1.30"
        ds.SOPInstanceUID = generate_uid()
        ds.file_meta.MediaStorageSOPClassUID = ds.SOPClassUID
        ds.file_meta.MediaStorageSOPInstanceUID = ds.SOPInstanceUID
        ds.StudyInstanceUID, ds.SeriesInstanceUID = generate_uid(), generate_uid()
        ds.Modality, ds.PatientName, ds.PatientID = "MR", "MAP^FLOAT", "1"
        ds.SamplesPerPixel, ds.PhotometricInterpretation = 1, "MONOCHROME2"
        ds.Rows, ds.Columns, ds.NumberOfFrames = 20, 30, 2
        ds.BitsAllocated = 8 * np.dtype(dtype).itemsize
        values = (np.arange(2 * 20 * 30).reshape(2, 20, 30) * 0.37 - 100).astype(dtype)
        setattr(ds, keyword, values.tobytes())
        ds.is_little_endian, ds.is_implicit_VR = True, False
        ds.save_as(os.path.join(folder, name), write_like_original=False)


def values(ds):
    for keyword, dtype in (("FloatPixelData", "f4"), ("DoubleFloatPixelData", "f8")):
        if keyword in ds:
            order = "<" if ds.is_little_endian else ">"
            return np.frombuffer(ds[keyword].value, order + dtype)
    return None


def check(source, target):
    before = pydicom.dcmread(source)
    after = pydicom.dcmread(target, force=True)
    syntax = str(after.file_meta.get("TransferSyntaxUID", "1.2.840.10008.1.2"))
    if syntax not in NATIVE:
        print("%s: float pixel data under %s" % (target, syntax))
    if subprocess.run(["dcmdump", "-q", target], capture_output=True).returncode != 0:
        print("%s: dcmdump cannot read it" % target)
    old, new = values(before), values(after)
    if new is None or not np.array_equal(old, new):
        print("%s: the float values are not the input's" % target)


if __name__ == "__main__":
    if sys.argv[1] == "make":
        make(sys.argv[2])
    else:
        check(sys.argv[2], sys.argv[3])
