#!/usr/bin/python3
"""Files with a private annotation block for the frame view tests, made with pydicom.

Usage: annotation_fixtures.py FOLDER

    ct/          pydicom's CT_small with rectangle ROI items on frame 0; ct/reference.txt holds, per
                 ROI, numpy's pixel count, minimum, maximum, mean and population standard deviation
                 over the same block of rescaled values, and the area from Pixel Spacing
    multi/       a 4-frame file (64 x 48, ISO_IR 100) with a block on frames 0 to 2: every kind of
                 item, well-formed and malformed
    mismatch/    a 3-frame file whose second frame item says it is frame 2
    man_*/       one-frame files without Pixel Spacing whose block names different manufacturers (or none)
    bounds/      a 3-frame file (128 x 96) whose block holds more than a view keeps: 300 rulers on
                 frame 0; notes of 20 000, 4 x 1000 and 10 bytes on frame 1; on frame 2 an ellipse,
                 one the frame's corner cuts, a rectangle outside the frame, then 10 rectangles over the whole frame
"""
import os
import struct
import sys

import numpy as np
import pydicom
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.sequence import Sequence
from pydicom.uid import ExplicitVRLittleEndian, generate_uid

DATA = os.path.join(os.path.dirname(pydicom.__file__), "data", "test_files")

TEXT, ARROW, RULER, ANGLE, ROI, POLYLINE, LINEGROUP = 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70


def values(*v):
    return struct.pack("<%dH" % len(v), *v)


def item(geometry=None, aux=None, colour=None, text=None):
    """One shape item: geometry values (or raw bytes), auxiliary point (or raw bytes), colour, text bytes."""
    ds = Dataset()
    if geometry is not None:
        ds.add_new(0x37130010, "OB", geometry if isinstance(geometry, bytes) else values(*geometry))
    if aux is not None:
        ds.add_new(0x37130020, "OB", aux if isinstance(aux, bytes) else values(*aux))
    if colour is not None:
        ds.add_new(0x37130030, "UL", colour)
    if text is not None:
        ds.add_new(0x37130060, "OB", text)
    return ds


def add_block(ds, frames, manufacturer="QUILLMOOR"):
    """frames: list of (frame number, {kind: [items]})."""
    top = Dataset()
    if manufacturer is not None:
        top.add_new(0x00080070, "LO", manufacturer)
    frame_items = []
    for number, kinds in frames:
        fi = Dataset()
        fi.add_new(0x00081160, "IS", str(number))
        for kind in sorted(kinds):
            fi.add_new(0x37150000 | kind, "SQ", Sequence(kinds[kind]))
        frame_items.append(fi)
    top.add_new(0x37130010, "SQ", Sequence(frame_items))
    ds.add_new(0x37110010, "SQ", Sequence([top]))


def image(rows, columns, frames, spacing=None):
    ds = Dataset()
    ds.file_meta = FileMetaDataset()
    ds.file_meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds.file_meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.7.3"
    ds.SOPClassUID = ds.file_meta.MediaStorageSOPClassUID
    ds.SOPInstanceUID = generate_uid()
    ds.file_meta.MediaStorageSOPInstanceUID = ds.SOPInstanceUID
    ds.SpecificCharacterSet = "ISO_IR 100"
    ds.PatientName = "Annotation^Test"
    ds.PatientID = "ANN1"
    ds.StudyInstanceUID = generate_uid()
    ds.SeriesInstanceUID = generate_uid()
    ds.Modality = "OT"
    ds.InstanceNumber = 1
    ds.SamplesPerPixel = 1
    ds.PhotometricInterpretation = "MONOCHROME2"
    ds.Rows, ds.Columns = rows, columns
    ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 16, 16, 15, 0
    if frames > 1:
        ds.NumberOfFrames = frames
    if spacing:
        ds.PixelSpacing = spacing
    pixels = (np.arange(frames * rows * columns, dtype=np.uint32) * 7 % 1000).astype(np.uint16)
    ds.PixelData = pixels.tobytes()
    return ds


def save(ds, root, name, file="image.dcm"):
    folder = os.path.join(root, name)
    os.makedirs(folder, exist_ok=True)
    ds.save_as(os.path.join(folder, file), write_like_original=False)
    return folder


def make_ct(root):
    ds = pydicom.dcmread(os.path.join(DATA, "CT_small.dcm"))
    rois = [(10, 12, 40, 30), (120, 100, 140, 130), (60, 70, 50, 65)]
    add_block(ds, [(0, {ROI: [item(r + (1,), (0, 0)) for r in rois]})])
    folder = save(ds, root, "ct")
    stored = ds.pixel_array.astype(np.float64)
    slope, intercept = float(ds.RescaleSlope), float(ds.RescaleIntercept)
    sx, sy = (float(v) for v in ds.PixelSpacing)
    with open(os.path.join(folder, "reference.txt"), "w") as out:
        for left, top, right, bottom in rois:
            left, right = sorted((left, right))
            top, bottom = sorted((top, bottom))
            right, bottom = min(right, ds.Columns - 1), min(bottom, ds.Rows - 1)
            block = stored[top:bottom + 1, left:right + 1]
            out.write("%d %d %d %.10f %.10f %.10f\n" % (
                block.size, int(np.trunc(block.min() * slope + intercept)),
                int(np.trunc(block.max() * slope + intercept)), block.mean() * slope + intercept,
                block.std() * slope, block.size * sx * sy / 100))


def make_multi(root):
    ds = image(48, 64, 4, spacing=[0.5, 0.5])
    frame0 = {
        TEXT: [item((5, 6), (7, 8), 0x123456, b"L\xe9sion"),
               item((5, 6), None, 0x123456, b"no auxiliary point"),
               item((5, 6), (7, 8), None, b"no colour")],
        ARROW: [item((1, 2, 30, 2), colour=0xFF0000), item((1, 2, 30), colour=0xFF0000)],
        RULER: [item((0, 0, 9, 0)), item((0, 0, 3, 4, 7)), item((0, 0, 3, 4, 7, 8))],
        ANGLE: [item((0, 0, 10, 0, 10, 10), (1, 1)), item((0, 0, 10, 0, 10, 10), b"\x01\x00")],
        ROI: [item((10, 10, 19, 19, 1), (2, 3)), item((10, 20, 30, 40, 0), (4, 5)),
              item((10, 20, 30, 40, 2), (6, 7)), item((10, 10, 19, 19), (2, 3))],
        POLYLINE: [item((0, 0, 10, 0, 10, 10), (9, 9)), item((0, 0, 10)), item((0, 0, 10), (1, 1)),
                   item((0, 0, 5, 5, 9), (1, 2)), item((0, 0, 64, 5), (1, 1)), item((0, 0, 5, 48), (1, 1))],
        LINEGROUP: [item((40, 30, 60, 30, 32, 40, 32, 47, 1, 2), (3, 4)), item((0, 0, 5, 5), (1, 1)),
                    item((0, 0, 5, 48), (1, 1)), item((0, 0, 5), (1, 1))],
    }
    frame1 = {TEXT: [item((1, 1), (2, 2), 0xFF, b"frame one")], ARROW: [item((0, 0, 5, 5), colour=0)]}
    frame2 = {ROI: [item((0, 0, 63, 47, 1), (0, 0))]}
    add_block(ds, [(0, frame0), (1, frame1), (2, frame2)])
    save(ds, root, "multi")

    ds = image(16, 16, 3)
    arrow = {ARROW: [item((0, 0, 5, 5), colour=0)]}
    add_block(ds, [(0, arrow), (2, arrow), (2, arrow)])
    save(ds, root, "mismatch")


def make_manufacturers(root):
    # An arrow, and a rectangle ROI on a file without Pixel Spacing.
    kinds = {ARROW: [item((0, 0, 5, 5), colour=0)], ROI: [item((2, 2, 11, 11, 1), (0, 0))]}
    for name, maker in [("plain", "QUILLMOOR"), ("blank", "QUILLMOOR "), ("blanks", "QUILLMOOR   "),
                        ("lower", "quillmoor"), ("other", "OTHERMAKER"), ("absent", None)]:
        ds = image(16, 16, 1)
        add_block(ds, [(0, kinds)], manufacturer=maker)
        save(ds, root, "man_" + name)


def make_bounds(root):
    ds = image(96, 128, 3)
    notes = [b"n" * 20000] + [b"m" * 1000] * 4 + [b"late"]
    rois = [item((10, 20, 50, 60, 0), (0, 0)), item((100, 70, 140, 110, 0), (0, 0)),
            item((500, 500, 600, 600, 1), (0, 0))]
    rois += [item((0, 0, 127, 95, 1), (0, 0))] * 10
    add_block(ds, [(0, {RULER: [item((0, 0, 9, 0))] * 300}),
                   (1, {TEXT: [item((5, 6), (7, 8), 0xFF, note) for note in notes]}),
                   (2, {ROI: rois})])
    save(ds, root, "bounds")


def main():
    root = sys.argv[1]
    make_ct(root)
    make_multi(root)
    make_manufacturers(root)
    make_bounds(root)
    print("OK")


if __name__ == "__main__":
    main()
