#!/usr/bin/python3
"""Writes single-frame JPEG streams and the pixels independent readers give for them.

Usage: jpeg_samples.py OUTDIR

Sources: the JPEG samples that ship with pydicom (pixels from pydicom's pixel_array,
decoded by GDCM) and streams made by dcmtk's dcmcjpeg from native files (pixels of
the native file for lossless coding, pydicom's or dcmdjpeg's decode for lossy).

For each case: OUTDIR/<name>.jpg (the stream), OUTDIR/<name>.raw (expected samples,
interleaved, little endian, 1 or 2 bytes each) and one line in OUTDIR/manifest.txt:
    name rows columns samples sample_bytes tolerance assume_rgb
assume_rgb is 1 when the data set says RGB. The decoder gives R, G, B for colour
streams it takes as YCbCr; GDCM gives the coded components, so those references are
converted here with pydicom's YCbCr formula.
"""
import os
import subprocess
import sys
import warnings

import numpy as np
import pydicom
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.encaps import generate_pixel_data_frame
from pydicom.pixel_data_handlers.util import convert_color_space
from pydicom.uid import ExplicitVRLittleEndian, generate_uid

warnings.simplefilter("ignore")
SAMPLES = os.path.join(os.path.dirname(pydicom.__file__), "data", "test_files")
JPEG_SYNTAXES = {"1.2.840.10008.1.2.4.50", "1.2.840.10008.1.2.4.51", "1.2.840.10008.1.2.4.57",
                 "1.2.840.10008.1.2.4.70"}


def segments(stream):
    """(marker, segment bytes) of the header markers up to the first SOS."""
    pos = 2
    while pos + 4 <= len(stream) and stream[pos] == 0xFF:
        marker = stream[pos + 1]
        length = int.from_bytes(stream[pos + 2:pos + 4], "big")
        yield marker, stream[pos + 4:pos + 2 + length]
        if marker == 0xDA:
            return
        pos += 2 + length


def coded_as_ycbcr(stream, photometric):
    """Whether our decoder takes a three-component stream as YCbCr (libjpeg's rule,
    with a data set saying RGB deciding for streams without JFIF or Adobe marker)."""
    jfif = adobe = None
    ids = ()
    lossless = False
    for marker, seg in segments(stream):
        if marker == 0xE0 and seg[:5] == b"JFIF\0":
            jfif = True
        if marker == 0xEE and seg[:5] == b"Adobe" and len(seg) >= 12:
            adobe = seg[11]
        if marker in (0xC3, 0xC7, 0xCB, 0xCF):
            lossless = True
        if 0xC0 <= marker <= 0xCF and marker not in (0xC4, 0xC8, 0xCC):
            ids = tuple(seg[6 + 3 * k] for k in range(seg[5]))
    if lossless or len(ids) != 3:
        return False
    if jfif:
        return True
    if adobe is not None:
        return adobe != 0
    if photometric == "RGB":
        return False
    return ids != (82, 71, 66)


class Writer:
    def __init__(self, out):
        self.out = out
        self.manifest = open(os.path.join(out, "manifest.txt"), "w")

    def add(self, name, stream, pixels, tolerance, assume_rgb):
        pixels = np.ascontiguousarray(pixels)
        rows, cols = pixels.shape[:2]
        samples = pixels.shape[2] if pixels.ndim == 3 else 1
        size = 1 if pixels.dtype.itemsize == 1 else 2
        pixels = pixels.astype("<u1" if size == 1 else "<u2")
        with open(os.path.join(self.out, name + ".jpg"), "wb") as f:
            f.write(stream)
        with open(os.path.join(self.out, name + ".raw"), "wb") as f:
            f.write(pixels.tobytes())
        self.manifest.write(f"{name} {rows} {cols} {samples} {size} {tolerance} {int(assume_rgb)}\n")


def first_frame(ds):
    frames = int(ds.get("NumberOfFrames", 1) or 1)
    return next(generate_pixel_data_frame(ds.PixelData, frames))


def add_dicom(writer, name, path, tolerance, expected=None):
    ds = pydicom.dcmread(path)
    stream = first_frame(ds)
    photometric = ds.PhotometricInterpretation
    pixels = ds.pixel_array if expected is None else expected
    if expected is None and coded_as_ycbcr(stream, photometric):
        pixels = convert_color_space(pixels, "YBR_FULL", "RGB")
        tolerance = max(tolerance, 2)
    writer.add(name, stream, pixels, tolerance, photometric == "RGB")


def dcmtk(args, src, dst):
    subprocess.run(["dcmcjpeg", *args, src, dst], check=True)
    return dst


def dcmdjpeg(path):
    """The pixels dcmtk's decoder gives for a JPEG file."""
    native = path + ".native.dcm"
    subprocess.run(["dcmdjpeg", path, native], check=True)
    return pydicom.dcmread(native).pixel_array


def main():
    out = sys.argv[1]
    writer = Writer(out)

    # The samples that ship with pydicom.
    for file in sorted(os.listdir(SAMPLES)):
        path = os.path.join(SAMPLES, file)
        try:
            ds = pydicom.dcmread(path)
            syntax = str(ds.file_meta.TransferSyntaxUID)
        except Exception:
            continue
        if "PixelData" in ds and syntax in JPEG_SYNTAXES and int(ds.get("NumberOfFrames", 1) or 1) == 1:
            lossless = syntax in ("1.2.840.10008.1.2.4.57", "1.2.840.10008.1.2.4.70")
            add_dicom(writer, "pydicom_" + os.path.splitext(file)[0], path, 0 if lossless else 1)

    # dcmtk's encoder over native sources of 16, 12 and 8 bits.
    work = os.path.join(out, "work")
    os.makedirs(work)
    for file in ("MR_small.dcm", "CT_small.dcm"):
        src = os.path.join(SAMPLES, file)
        native = pydicom.dcmread(src).pixel_array.astype(np.uint16)
        dst = dcmtk(["+e1"], src, os.path.join(work, "sv1_" + file))
        add_dicom(writer, "dcmtk_sv1_16_" + file[:-4], dst, 0, native)

    native12 = os.path.join(work, "native12.dcm")
    subprocess.run(["dcmdjpeg", os.path.join(SAMPLES, "JPGExtended.dcm"), native12], check=True)
    pixels12 = pydicom.dcmread(native12).pixel_array
    add_dicom(writer, "dcmtk_sv1_12", dcmtk(["+e1"], native12, os.path.join(work, "sv1_12.dcm")), 0, pixels12)
    add_dicom(writer, "dcmtk_extended_12", dcmtk(["+ee", "+q", "90"], native12, os.path.join(work, "ee12.dcm")), 1)

    # An 8-bit grey image made from MR_small.
    grey = (pydicom.dcmread(os.path.join(SAMPLES, "MR_small.dcm")).pixel_array.astype(np.uint32) >> 3)
    grey = np.clip(grey, 0, 255).astype(np.uint8)
    native8 = os.path.join(work, "native8.dcm")
    write_native8(native8, grey)
    add_dicom(writer, "dcmtk_sv1_8", dcmtk(["+e1"], native8, os.path.join(work, "sv1_8.dcm")), 0, grey)
    add_dicom(writer, "dcmtk_sv6_8", dcmtk(["+el", "+sv", "6"], native8, os.path.join(work, "sv6_8.dcm")), 0, grey)
    progressive = dcmtk(["+ep"], native8, os.path.join(work, "ep8.dcm"))
    add_dicom(writer, "dcmtk_progressive_8", progressive, 1, dcmdjpeg(progressive))
    add_dicom(writer, "dcmtk_baseline_8", dcmtk(["+eb", "+q", "75"], native8, os.path.join(work, "eb8.dcm")), 1)
    writer.manifest.close()


def write_native8(path, pixels):
    """An 8-bit native file of grey (rows, columns) or R, G, B (rows, columns, 3) pixels."""
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.7"
    meta.MediaStorageSOPInstanceUID = generate_uid()
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds = Dataset()
    ds.file_meta = meta
    ds.SOPClassUID = meta.MediaStorageSOPClassUID
    ds.SOPInstanceUID = meta.MediaStorageSOPInstanceUID
    ds.Modality = "OT"
    ds.Rows, ds.Columns = pixels.shape[:2]
    colour = pixels.ndim == 3
    ds.SamplesPerPixel = 3 if colour else 1
    ds.PhotometricInterpretation = "RGB" if colour else "MONOCHROME2"
    if colour:
        ds.PlanarConfiguration = 0
    ds.BitsAllocated = 8
    ds.BitsStored = 8
    ds.HighBit = 7
    ds.PixelRepresentation = 0
    ds.PixelData = np.ascontiguousarray(pixels).tobytes()
    ds.is_little_endian = True
    ds.is_implicit_VR = False
    ds.save_as(path, write_like_original=False)


if __name__ == "__main__":
    main()
