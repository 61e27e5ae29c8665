#!/usr/bin/python3
"""Writes the small native files under data/ that pydicom's own samples lack:
PALETTE COLOR with 8- and 16-bit indices (little and big endian, odd sizes,
several frames) and planar RGB in little endian. Run once; the files are kept.

Usage: make_native_samples.py OUTDIR
"""
import os
import sys

import numpy as np
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.uid import ExplicitVRBigEndian, ExplicitVRLittleEndian, ImplicitVRLittleEndian

OUT = sys.argv[1]
rng = np.random.default_rng(7)


def new_file(syntax, rows, columns, frames, uid):
    ds = Dataset()
    ds.file_meta = FileMetaDataset()
    ds.file_meta.TransferSyntaxUID = syntax
    ds.file_meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.7"
    ds.file_meta.MediaStorageSOPInstanceUID = "1.2.826.0.1.3680043.2.1143.8." + uid
    ds.SOPClassUID = ds.file_meta.MediaStorageSOPClassUID
    ds.SOPInstanceUID = ds.file_meta.MediaStorageSOPInstanceUID
    ds.is_little_endian = syntax != ExplicitVRBigEndian
    ds.is_implicit_VR = syntax == ImplicitVRLittleEndian
    ds.Modality = "OT"
    ds.Rows, ds.Columns = rows, columns
    if frames > 1:
        ds.NumberOfFrames = frames
    return ds


def palette(name, syntax, bits, entries, rows, columns, frames, uid):
    ds = new_file(syntax, rows, columns, frames, uid)
    ds.SamplesPerPixel = 1
    ds.PhotometricInterpretation = "PALETTE COLOR"
    ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = bits, bits, bits - 1, 0
    ramp = np.arange(entries, dtype=np.uint32)
    tables = [(ramp * 7) % 256, (255 - ramp) % 256, (ramp * 3 + 40) % 256]
    order = "<u2" if ds.is_little_endian else ">u2"
    for colour, table in zip(("Red", "Green", "Blue"), tables):
        setattr(ds, colour + "PaletteColorLookupTableDescriptor", [entries % 65536, 0, 16])
        setattr(ds, colour + "PaletteColorLookupTableData", (table << 8 | table).astype(order).tobytes())
    indices = rng.integers(0, entries, size=(frames, rows, columns))
    if bits == 8:
        ds.PixelData = indices.astype(np.uint8).tobytes()
    else:
        ds.PixelData = indices.astype(order).tobytes()
    ds.save_as(os.path.join(OUT, name), write_like_original=False)


def rgb_planar(name, rows, columns, frames, uid):
    ds = new_file(ExplicitVRLittleEndian, rows, columns, frames, uid)
    ds.SamplesPerPixel = 3
    ds.PhotometricInterpretation = "RGB"
    ds.PlanarConfiguration = 1
    ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 8, 8, 7, 0
    ds.PixelData = rng.integers(0, 256, size=(frames, 3, rows, columns)).astype(np.uint8).tobytes()
    ds.save_as(os.path.join(OUT, name), write_like_original=False)


palette("palette8_le_odd.dcm", ExplicitVRLittleEndian, 8, 256, 17, 33, 2, "1")
palette("palette16_be.dcm", ExplicitVRBigEndian, 16, 300, 15, 20, 1, "2")
palette("palette8_implicit.dcm", ImplicitVRLittleEndian, 8, 200, 9, 9, 3, "3")
rgb_planar("rgb_planar_le_odd.dcm", 5, 7, 2, "4")
