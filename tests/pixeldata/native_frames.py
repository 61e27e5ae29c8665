#!/usr/bin/python3
"""Lists native DICOM files with the frames pydicom decodes from them.

Usage: native_frames.py OUTDIR

Sources: every file shipped with pydicom that holds native (uncompressed) pixel
data, plus files written here with pydicom for the kinds the shipped set lacks
(YBR_FULL interleaved and planar, multi-frame planar RGB, PALETTE COLOR with 8-
and 16-bit indices, multi-frame 16-bit big endian, 32-bit big endian signed and
unsigned made by dcmtk, multi-frame 8-bit implicit). Big-endian samples wider
than 16 bits are expected as dcmtk and GDCM read them (reference_pixels).

For each file one line in OUTDIR/manifest.txt:
    name<TAB>path<TAB>kind<TAB>frames
kind: "pixels"    OUTDIR/<name>.raw holds the frames' samples as pydicom gives
                  them (colour converted to RGB by pydicom where the file is YBR),
                  little endian, frames one after the other;
      "palette"   OUTDIR/<name>.raw holds R, G, B (8 bits each) per pixel from
                  pydicom's palette lookup;
      "none"      pydicom gives no pixels (the file must still load).
"""
import glob
import os
import subprocess
import sys
import warnings

import numpy as np
import pydicom
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.pixel_data_handlers.util import apply_color_lut, convert_color_space
from pydicom.uid import (ExplicitVRBigEndian, ExplicitVRLittleEndian, ImplicitVRLittleEndian,
                         generate_uid)

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from reference_pixels import read_as_others_do, words_read_differently  # noqa: E402

warnings.simplefilter("ignore")
DATA = os.path.join(os.path.dirname(pydicom.__file__), "data")
OUT = sys.argv[1]
NATIVE = {ImplicitVRLittleEndian, ExplicitVRLittleEndian, ExplicitVRBigEndian,
          "1.2.840.10008.1.2.1.99"}


def expected(ds):
    arr = ds.pixel_array
    frames = int(ds.get("NumberOfFrames", 1) or 1)
    photometric = ds.PhotometricInterpretation.strip()
    if ds.BitsAllocated == 1:
        # Single-bit frames are not decoded by the frame pipeline.
        raise ValueError("1-bit")
    if photometric == "PALETTE COLOR":
        rgb = apply_color_lut(arr, ds)
        if rgb.dtype != np.uint8:
            rgb = (rgb >> 8) if rgb.max() > 255 else rgb
        return "palette", rgb.astype(np.uint8).tobytes(), frames
    if photometric in ("YBR_FULL", "YBR_FULL_422") and ds.BitsAllocated == 8:
        arr = convert_color_space(arr, "YBR_FULL", "RGB")
    return "pixels", arr.astype(arr.dtype.newbyteorder("<")).tobytes(), frames


def write(name, path, ds):
    try:
        if words_read_differently(ds):
            ds = read_as_others_do(path)
        kind, raw, frames = expected(ds)
        with open(os.path.join(OUT, name + ".raw"), "wb") as f:
            f.write(raw)
    except Exception:
        kind, frames = "none", 0
    manifest.write(f"{name}\t{path}\t{kind}\t{frames}\n")


def new_file(name, source, syntax=ExplicitVRLittleEndian):
    ds = Dataset()
    ds.file_meta = FileMetaDataset()
    ds.file_meta.TransferSyntaxUID = syntax
    ds.file_meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.7"
    ds.file_meta.MediaStorageSOPInstanceUID = generate_uid()
    ds.SOPClassUID = ds.file_meta.MediaStorageSOPClassUID
    ds.SOPInstanceUID = ds.file_meta.MediaStorageSOPInstanceUID
    ds.is_little_endian = syntax != ExplicitVRBigEndian
    ds.is_implicit_VR = syntax == ImplicitVRLittleEndian
    ds.Rows, ds.Columns = source.shape[-3:-1] if source.ndim >= 3 and source.shape[-1] in (3,) else source.shape[-2:]
    return ds


def save(name, ds):
    path = os.path.join(OUT, name + ".dcm")
    ds.save_as(path, write_like_original=False)
    write(name, path, pydicom.dcmread(path))


manifest = open(os.path.join(OUT, "manifest.txt"), "w")

# Every shipped file with native pixel data.
for path in sorted(glob.glob(os.path.join(DATA, "**", "*"), recursive=True)):
    if not os.path.isfile(path):
        continue
    try:
        ds = pydicom.dcmread(path)
    except Exception:
        continue
    syntax = getattr(getattr(ds, "file_meta", None), "TransferSyntaxUID", ImplicitVRLittleEndian)
    if "PixelData" not in ds or syntax not in NATIVE:
        continue
    write(os.path.relpath(path, DATA).replace("/", "_"), path, ds)

# Kinds the shipped set lacks, written here from shipped pixels.
rgb = pydicom.dcmread(os.path.join(DATA, "test_files", "SC_rgb_jpeg_dcmd.dcm")).pixel_array
mr = pydicom.dcmread(os.path.join(DATA, "test_files", "MR_small.dcm")).pixel_array


def colour(name, pixels, photometric, planar, frames=1):
    ds = new_file(name, pixels)
    ds.Rows, ds.Columns = pixels.shape[-3], pixels.shape[-2]
    ds.SamplesPerPixel = 3
    ds.PhotometricInterpretation = photometric
    ds.PlanarConfiguration = planar
    ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 8, 8, 7, 0
    if frames > 1:
        ds.NumberOfFrames = frames
    stack = pixels.reshape((frames,) + pixels.shape[-3:])
    if planar:
        stack = stack.transpose(0, 3, 1, 2)
    ds.PixelData = np.ascontiguousarray(stack).tobytes()
    save(name, ds)


ybr = convert_color_space(rgb, "RGB", "YBR_FULL")
colour("gen_ybr_full", ybr, "YBR_FULL", 0)
colour("gen_ybr_full_planar", ybr, "YBR_FULL", 1)
colour("gen_rgb_planar_3frames", np.stack([rgb, 255 - rgb, rgb[::-1]]), "RGB", 1, 3)
colour("gen_rgb_2frames", np.stack([rgb, rgb[:, ::-1]]), "RGB", 0, 2)


def palette(name, indices, bits, entries, lut_bits):
    ds = new_file(name, indices)
    frames = indices.shape[0]
    ds.Rows, ds.Columns = indices.shape[1:]
    ds.SamplesPerPixel = 1
    ds.PhotometricInterpretation = "PALETTE COLOR"
    ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = bits, bits, bits - 1, 0
    ds.NumberOfFrames = frames
    ramp = np.arange(entries, dtype=np.uint32)
    tables = [(ramp * 7) % 256, (255 - ramp) % 256, (ramp * 3 + 40) % 256]
    for colour_name, table in zip(("Red", "Green", "Blue"), tables):
        setattr(ds, colour_name + "PaletteColorLookupTableDescriptor", [entries % 65536, 0, lut_bits])
        values = (table << 8 | table).astype("<u2") if lut_bits == 16 else table.astype(np.uint8)
        setattr(ds, colour_name + "PaletteColorLookupTableData", values.tobytes())
    ds.PixelData = indices.astype("<u2" if bits == 16 else np.uint8).tobytes()
    save(name, ds)


palette("gen_palette8", np.stack([(mr >> 4) % 256, (mr >> 3) % 256]).astype(np.uint16), 8, 256, 16)
palette("gen_palette16", np.stack([mr % 300, (mr * 7) % 300]).astype(np.uint16), 16, 300, 16)

# 32-bit big endian, unsigned with three frames and signed with one: dcmtk's copies of little-endian files.
for name, dtype, frames in (("gen_uint32_bigendian_3frames", "<u4", 3), ("gen_int32_bigendian", "<i4", 1)):
    ds = new_file(name, mr)
    ds.Rows, ds.Columns = mr.shape
    ds.SamplesPerPixel, ds.PhotometricInterpretation, ds.NumberOfFrames = 1, "MONOCHROME2", frames
    ds.BitsAllocated, ds.BitsStored, ds.HighBit = 32, 32, 31
    ds.PixelRepresentation = 1 if dtype == "<i4" else 0
    wide = mr.astype(np.int64) * 65599 - 40000000  # values that fill both 16-bit halves
    stack = np.stack([wide, -wide, wide[::-1]][:frames])
    ds.PixelData = (stack if dtype == "<i4" else stack % 2**32).astype(dtype).tobytes()
    little = os.path.join(OUT, name + "_le.dcm")
    ds.save_as(little, write_like_original=False)
    path = os.path.join(OUT, name + ".dcm")
    subprocess.run(["dcmconv", "+tb", little, path], check=True, capture_output=True, timeout=300)
    write(name, path, pydicom.dcmread(path))

# Multi-frame 16-bit big endian and 8-bit implicit little endian.
ds = new_file("gen_mr_bigendian_3frames", mr, ExplicitVRBigEndian)
ds.Rows, ds.Columns = mr.shape
ds.SamplesPerPixel, ds.PhotometricInterpretation, ds.NumberOfFrames = 1, "MONOCHROME2", 3
ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 16, 16, 15, 1
ds.PixelData = np.stack([mr, -mr, mr[::-1]]).astype(">i2").tobytes()
save("gen_mr_bigendian_3frames", ds)

ds = new_file("gen_grey8_implicit_4frames", mr, ImplicitVRLittleEndian)
ds.Rows, ds.Columns = mr.shape
ds.SamplesPerPixel, ds.PhotometricInterpretation, ds.NumberOfFrames = 1, "MONOCHROME1", 4
ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 8, 8, 7, 0
ds.PixelData = np.stack([(mr >> s) % 256 for s in range(4)]).astype(np.uint8).tobytes()
save("gen_grey8_implicit_4frames", ds)
manifest.close()
