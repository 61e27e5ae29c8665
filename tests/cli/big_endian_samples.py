#!/usr/bin/python3
"""Native samples of 32, 16 and 8 bits in either byte order, judged by dcmtk and GDCM.

Big-endian OW pixel data is a run of 16-bit words: dcmtk and GDCM read and write a 32-bit sample as two
words, each swapped on its own. pydicom (2.3) swaps 32-bit samples whole, so it judges only the samples
of 16 bits and fewer here.

Usage:
  big_endian_samples.py make ROOT
      ROOT/le: little-endian files: dose32.dcm (pydicom's unsigned 32-bit RT Dose, 15 frames),
      signed32.dcm (signed 32-bit values that fill both 16-bit halves, 2 frames), grey16.dcm (signed
      16-bit), grey8.dcm (8-bit OB, 3 frames of an odd size); ROOT/be: dcmtk's explicit VR big endian
      copies of them.
  big_endian_samples.py big ROOT FOLDER
      FOLDER/<name>_be.dcm, written from ROOT/le/<name>: explicit VR big endian, its pixel data the bytes
      of dcmtk's copy, and its values as dcmtk and GDCM (and pydicom up to 16 bits) read them the
      little-endian file's.
  big_endian_samples.py little ROOT FOLDER SUFFIX
      FOLDER/<name><SUFFIX>.dcm, written from ROOT/be/<name>: little endian (Part 10 or NEMA2), its
      values the little-endian file's.
  big_endian_samples.py anon ROOT FOLDER
      FOLDER/<name>_anon.dcm, anonymised from ROOT/be/<name> without a rectangle: explicit VR big
      endian, its pixel data the very bytes of the input (dcmtk's copy).
  big_endian_samples.py pictures FIRST SECOND
      for every file, FIRST's pictures <name>_dcm*.png are as many as SECOND's (at least one) and equal.
Prints one line per fault and nothing else.
"""
import glob
import os
import shutil
import subprocess
import sys
import tempfile
import warnings

import gdcm
import numpy as np
import pydicom
from PIL import Image
from pydicom.uid import ExplicitVRBigEndian, ExplicitVRLittleEndian, ImplicitVRLittleEndian, generate_uid

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "pixeldata"))
from dicom_files import new_secondary_capture  # noqa: E402

warnings.simplefilter("ignore")
DATA = os.path.join(os.path.dirname(pydicom.__file__), "data", "test_files")
NAMES = ("dose32.dcm", "signed32.dcm", "grey16.dcm", "grey8.dcm")


def new_file(path, stack, bits, signed):
    ds = new_secondary_capture(ExplicitVRLittleEndian)
    # A study and series, so that a DICOMDIR written beside the file ("-a") records it.
    ds.StudyInstanceUID, ds.SeriesInstanceUID = generate_uid(), generate_uid()
    ds.NumberOfFrames, ds.Rows, ds.Columns = stack.shape
    ds.SamplesPerPixel, ds.PhotometricInterpretation = 1, "MONOCHROME2"
    ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = bits, bits, bits - 1, int(signed)
    ds.PixelData = stack.astype(("<i%d" if signed else "<u%d") % (bits // 8) if bits > 8 else np.uint8).tobytes()
    ds.save_as(path, write_like_original=False)


def make(root):
    little, big = os.path.join(root, "le"), os.path.join(root, "be")
    os.makedirs(little)
    os.makedirs(big)
    shutil.copy(os.path.join(DATA, "rtdose.dcm"), os.path.join(little, "dose32.dcm"))
    shutil.copy(os.path.join(DATA, "MR_small.dcm"), os.path.join(little, "grey16.dcm"))
    mr = pydicom.dcmread(os.path.join(DATA, "MR_small.dcm")).pixel_array.astype(np.int64)[::4, ::4]
    wide = mr * 65599 - 40000000
    new_file(os.path.join(little, "signed32.dcm"), np.stack([wide, -wide[::-1]]), 32, True)
    new_file(os.path.join(little, "grey8.dcm"), (np.arange(45) * 37 % 256).reshape(3, 5, 3), 8, False)
    for name in NAMES:
        subprocess.run(["dcmconv", "+tb", os.path.join(little, name), os.path.join(big, name)], check=True,
                       capture_output=True, timeout=300)


def read(path):
    ds = pydicom.dcmread(path, force=True)
    if "TransferSyntaxUID" not in ds.file_meta:
        # A NEMA2 data set: the encoding pydicom found while reading it.
        ds.file_meta.TransferSyntaxUID = (ImplicitVRLittleEndian if ds.is_implicit_VR else
                                          ExplicitVRLittleEndian if ds.is_little_endian else ExplicitVRBigEndian)
    return ds


def values(path):
    return read(path).pixel_array


def dcmtk_values(path, scratch):
    copy = os.path.join(scratch, "dcmtk.dcm")
    subprocess.run(["dcmconv", "+te", path, copy], check=True, capture_output=True, timeout=300)
    return values(copy)


def gdcm_values(path, like):
    reader = gdcm.ImageReader()
    reader.SetFileName(path)
    if not reader.Read():
        return None
    # GDCM hands its buffer out as text; its bytes come back through the same escape.
    raw = reader.GetImage().GetBuffer().encode("utf-8", "surrogateescape")
    return np.frombuffer(raw, like.dtype.newbyteorder("<"))[:like.size].reshape(like.shape)


def differs(got, expected):
    return got is None or got.shape != expected.shape or not np.array_equal(got, expected)


def big_endian_output(output, root, name):
    """The output read, once it is said whether it is explicit VR big endian and its pixel data the bytes
    of dcmtk's big-endian copy of the input; None when it was not written."""
    if not os.path.exists(output):
        print(output + ": not written")
        return None
    ds = read(output)
    if ds.file_meta.TransferSyntaxUID != ExplicitVRBigEndian:
        print(output + ": transfer syntax " + ds.file_meta.TransferSyntaxUID)
    if bytes(ds.PixelData) != bytes(read(os.path.join(root, "be", name)).PixelData):
        print(output + ": pixel data bytes differ from dcmtk's big-endian copy")
    return ds


def big(root, folder):
    with tempfile.TemporaryDirectory() as scratch:
        for name in NAMES:
            output = os.path.join(folder, name[:-4] + "_be.dcm")
            ds = big_endian_output(output, root, name)
            if ds is None:
                continue
            expected = values(os.path.join(root, "le", name))
            if differs(dcmtk_values(output, scratch), expected):
                print(output + ": dcmtk reads other values")
            if differs(gdcm_values(output, expected), expected):
                print(output + ": GDCM reads other values")
            if ds.BitsAllocated <= 16 and differs(ds.pixel_array, expected):
                print(output + ": pydicom reads other values")


def little(root, folder, suffix):
    for name in NAMES:
        output = os.path.join(folder, name[:-4] + suffix + ".dcm")
        if not os.path.exists(output):
            print(output + ": not written")
        elif not read(output).is_little_endian:
            print(output + ": not little endian")
        elif differs(values(output), values(os.path.join(root, "le", name))):
            print(output + ": other values than the little-endian file's")


def anon(root, folder):
    for name in NAMES:
        big_endian_output(os.path.join(folder, name[:-4] + "_anon.dcm"), root, name)


def pictures(first, second):
    for name in NAMES:
        mine = sorted(glob.glob(os.path.join(first, name[:-4] + "_dcm*.png")))
        theirs = sorted(glob.glob(os.path.join(second, name[:-4] + "_dcm*.png")))
        if not mine or len(mine) != len(theirs):
            print("%s: %d pictures against %d" % (name, len(mine), len(theirs)))
            continue
        for a, b in zip(mine, theirs):
            if differs(np.asarray(Image.open(a)), np.asarray(Image.open(b))):
                print("%s differs from %s" % (a, b))


if __name__ == "__main__":
    command, args = sys.argv[1], sys.argv[2:]
    {"make": make, "big": big, "little": little, "anon": anon, "pictures": pictures}[command](*args)
