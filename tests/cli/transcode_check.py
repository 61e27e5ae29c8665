#!/usr/bin/python3
"""Judges the files the transcoding commands wrote, with pydicom (GDCM decoding) and dcmtk.

Usage: transcode_check.py MANIFEST

One line per output file, fields separated by tabs:
    output  reference  syntax  compare  [methods]
syntax: the transfer syntax UID the output must carry, or "nema2" for a file without preamble and
file meta group. compare: "exact" (pixels equal to the reference's), "near" (within 3 of them: the
reference was decoded from a lossy stream by another decoder), "dcmdjpeg" (dcmtk's JPEG decoder must
decode it), "dcmdjpeg-exact" (dcmtk's JPEG decoder must give the reference's pixels), "dcmdjpeg8"
(dcmtk decodes it above 40 dB against the top 8 stored bits of the reference's samples), "records" (a
DICOMDIR whose record offsets must lead to its records and whose meta group keeps the reference's SOP
class and instance), "none". methods, when given: the output says it was coded lossy, (0028,2110)
"01", and (0028,2114) holds these methods. Big-endian files are read through dcmtk's conversion to
little endian: pydicom misreads some big-endian 8-bit OW pixel data, and swaps 32-bit OW samples whole
where dcmtk and GDCM read them as two 16-bit words. Prints one line per failing file and nothing else.
"""
import os
import subprocess
import sys
import tempfile
import warnings

import numpy as np
import pydicom
from pydicom.fileset import FileSet
from pydicom.pixel_data_handlers.util import convert_color_space

warnings.simplefilter("ignore")


def pixels(ds):
    arr = ds.pixel_array
    # Colour references in a YBR model are compared as RGB: our outputs hold the decoded RGB samples.
    photometric = str(ds.get("PhotometricInterpretation", "")).strip()
    # pydicom hands out YBR samples as they are stored or decoded.
    if photometric in ("YBR_FULL", "YBR_FULL_422"):
        arr = convert_color_space(arr, photometric, "RGB")
    # Four-sample colour is coded as RGB: ARGB without its alpha, CMYK with its black taken from each ink.
    if photometric == "ARGB":
        arr = arr[..., 1:]
    elif photometric == "CMYK":
        ink = arr[..., :3].astype(np.int64) + arr[..., 3:].astype(np.int64)
        arr = (255 - np.minimum(ink, 255)).astype(np.uint8)
    return arr


def little_endian(path, tmp):
    """The file itself, or a little-endian copy made by dcmtk when it is big endian."""
    ds = pydicom.dcmread(path, force=True, stop_before_pixels=True)
    if ds.is_little_endian:
        return path
    copy = os.path.join(tmp, "le%d.dcm" % len(os.listdir(tmp)))
    subprocess.run(["dcmconv", "+te", path, copy], check=True, capture_output=True)
    return copy


def psnr(decoded, ref, peak=None):
    """Peak signal-to-noise ratio in dB of a lossy decode against its reference, the peak being the
    reference's largest value unless given; 99 when they are equal."""
    peak = peak or float(np.max(ref)) or 1.0
    mse = np.mean((decoded.astype(np.float64) - ref.astype(np.float64)) ** 2)
    return 99.0 if mse == 0 else 10 * np.log10(peak * peak / mse)


def read(path):
    ds = pydicom.dcmread(path, force=True)
    if "TransferSyntaxUID" not in ds.file_meta:
        # A bare data set: the encoding pydicom found while reading it.
        ds.file_meta.TransferSyntaxUID = (
            pydicom.uid.ImplicitVRLittleEndian if ds.is_implicit_VR else
            pydicom.uid.ExplicitVRLittleEndian if ds.is_little_endian else pydicom.uid.ExplicitVRBigEndian)
    return ds


def check(output, reference, syntax, compare, methods=None):
    with tempfile.TemporaryDirectory() as tmp:
        return check_in(tmp, output, reference, syntax, compare, methods)


def check_in(tmp, output, reference, syntax, compare, methods):
    with open(output, "rb") as f:
        head = f.read(132)
    ds = read(output)
    if syntax == "nema2":
        if head[128:132] == b"DICM" or any(e.tag.group == 2 for e in ds):
            return "has a Part 10 header"
        if not ds.is_implicit_VR or not ds.is_little_endian:
            return "not implicit VR little endian"
    else:
        if head[128:132] != b"DICM":
            return "no preamble"
        got = str(ds.file_meta.get("TransferSyntaxUID", ""))
        if got != syntax:
            return "transfer syntax %s, expected %s" % (got, syntax)
    if methods is not None:
        if ds.get("LossyImageCompression") != "01":
            return "(0028,2110) %s, expected 01" % ds.get("LossyImageCompression")
        got = ds.get("LossyImageCompressionMethod")
        got = "\\".join(got) if isinstance(got, pydicom.multival.MultiValue) else str(got)
        if got != methods:
            return "(0028,2114) %s, expected %s" % (got, methods)
    if compare == "none":
        return None
    if compare == "records":
        if syntax == "nema2":
            # Without a meta group the file names no SOP class; the file-set reader wants the directory's.
            ds.file_meta.MediaStorageSOPClassUID = "1.2.840.10008.1.3.10"
        else:
            ref = read(reference).file_meta
            for keyword in ("MediaStorageSOPClassUID", "MediaStorageSOPInstanceUID"):
                if ds.file_meta.get(keyword) != ref.get(keyword):
                    return "%s %s, expected %s" % (keyword, ds.file_meta.get(keyword), ref.get(keyword))
        FileSet(ds)
        return None
    output_le = little_endian(output, tmp)
    reference = little_endian(reference, tmp)
    if compare in ("dcmdjpeg", "dcmdjpeg-exact", "dcmdjpeg8"):
        run = subprocess.run(["dcmdjpeg", output, os.path.join(tmp, "d.dcm")], capture_output=True)
        if run.returncode != 0:
            return "dcmdjpeg: " + run.stderr.decode(errors="replace").strip()
        decoded = pixels(read(os.path.join(tmp, "d.dcm")))
        ref_ds = read(reference)
        ref = pixels(ref_ds)
        if compare == "dcmdjpeg8":
            ref = ref.astype(np.uint64) >> (int(ref_ds.BitsStored) - 8)
        if decoded.shape != ref.shape:
            return "dcmdjpeg shape %s, reference %s" % (decoded.shape, ref.shape)
        if compare == "dcmdjpeg-exact":
            diff = np.max(np.abs(decoded.astype(np.int64) - ref.astype(np.int64))) if ref.size else 0
            return None if diff == 0 else "dcmdjpeg pixels differ by up to %d" % diff
        quality = psnr(decoded, ref)
        return None if quality > (40 if compare == "dcmdjpeg8" else 30) else "dcmdjpeg PSNR %.1f" % quality
    a = pixels(read(output_le))
    b = pixels(read(reference))
    if a.shape != b.shape:
        return "shape %s, reference %s" % (a.shape, b.shape)
    diff = np.max(np.abs(a.astype(np.int64) - b.astype(np.int64))) if a.size else 0
    limit = 0 if compare == "exact" else 3
    return None if diff <= limit else "pixels differ by up to %d" % diff


def main():
    with open(sys.argv[1]) as f:
        rows = [line.rstrip("\n").split("\t") for line in f if line.strip()]
    for row in rows:
        try:
            problem = check(*row)
        except Exception as e:  # a file the second reader cannot read is a failure too
            problem = "%s: %s" % (type(e).__name__, e)
        if problem:
            print("%s: %s" % (row[0], problem))


if __name__ == "__main__":
    main()
