"""Pixel values of a native DICOM file as dcmtk and GDCM read them.

Big-endian OW pixel data is a run of 16-bit words, each swapped on its own; dcmtk and GDCM read and write
32-bit samples that way, as two words. pydicom (2.3) swaps such samples whole instead, so for big-endian
samples wider than 16 bits its pixel array is not the judge: dcmtk's little-endian copy of the file is
read instead. Every other file is read by pydicom itself, which agrees with both there.
"""
import os
import subprocess
import tempfile

import pydicom


def words_read_differently(ds):
    """True when pydicom's pixel array of the data set differs from dcmtk's and GDCM's reading."""
    return not ds.is_little_endian and int(ds.get("BitsAllocated", 16)) > 16


def read_as_others_do(path):
    """The data set to take the pixel array from: the file itself, or dcmtk's explicit VR little endian
    copy of a big-endian file whose samples are wider than 16 bits."""
    ds = pydicom.dcmread(path, force=True)
    if not words_read_differently(ds):
        return ds
    with tempfile.TemporaryDirectory() as scratch:
        copy = os.path.join(scratch, "le.dcm")
        subprocess.run(["dcmconv", "+te", path, copy], check=True, capture_output=True, timeout=300)
        return pydicom.dcmread(copy)
