#!/usr/bin/python3
"""Folders of small series for the series model tests, made from pydicom's MR_small and CT_small.

Usage: series_fixtures.py FOLDER

    order/        Instance Numbers -1, 2, 1 (the tree puts the negative one last, the series first)
    unnumbered/   three files, the second without Instance Number
    members/      five files of one series (the test removes and spoils some after the tree is built)
    stack/        a 10-frame file (Instance Number 1) and a single-frame file (Instance Number 2)
    noframes/     a file without pixel data (Instance Number 1) and a normal one (2)
    us4/, us3/    ultrasound files of 4 and 3 frames with pixel spacing and volume plane positions,
                  Dimension Index Values 1\\1\\1, 1\\1\\2, 2\\1\\1, (2\\1\\2)
    usempty/      as us4 with the first frame's Dimension Index Values empty
    localizer/    a CT series of two files, a "SCOUT" series with the same frame of reference and a
                  "topogram" series with another one
    selfscout/    a CT series whose description says "Scout", beside a localizer series
"""
import os
import sys

import numpy as np
import pydicom
from pydicom.dataset import Dataset
from pydicom.sequence import Sequence
from pydicom.uid import generate_uid

DATA = os.path.join(os.path.dirname(pydicom.__file__), "data", "test_files")


def source(name):
    ds = pydicom.dcmread(os.path.join(DATA, name))
    ds.SOPInstanceUID = generate_uid()
    ds.file_meta.MediaStorageSOPInstanceUID = ds.SOPInstanceUID
    return ds


def folder_of(root, name):
    path = os.path.join(root, name)
    os.makedirs(path, exist_ok=True)
    return path


def numbered(path, number, name="MR_small.dcm", **keys):
    ds = source(name)
    if number is None:
        del ds.InstanceNumber
    else:
        ds.InstanceNumber = number
    # The pixels tell the files apart.
    ds.PixelData = np.roll(ds.pixel_array, 5 * (number or 0), axis=1).tobytes()
    for keyword, value in keys.items():
        setattr(ds, keyword, value)
    ds.save_as(path)
    return ds


def ultrasound(path, values):
    ds = source("MR_small.dcm")
    frames = len(values)
    pixels = ds.pixel_array
    ds.Modality = "US"
    ds.NumberOfFrames = frames
    ds.PixelSpacing = [0.5, 0.5]
    ds.PixelData = np.stack([np.roll(pixels, f, axis=0) for f in range(frames)]).tobytes()
    items = []
    for value in values:
        position = Dataset()
        position.ImagePositionVolume = [1.0, 2.0, 3.0]
        content = Dataset()
        content.DimensionIndexValues = [int(v) for v in value.split("\\")] if value else None
        item = Dataset()
        item.PlanePositionVolumeSequence = Sequence([position])
        item.FrameContentSequence = Sequence([content])
        items.append(item)
    ds.PerFrameFunctionalGroupsSequence = Sequence(items)
    ds.save_as(path)


def main():
    root = sys.argv[1]
    for file_name, number in (("a.dcm", -1), ("b.dcm", 2), ("c.dcm", 1)):
        numbered(os.path.join(folder_of(root, "order"), file_name), number)
    for file_name, number in (("a.dcm", 1), ("b.dcm", None), ("c.dcm", 3)):
        numbered(os.path.join(folder_of(root, "unnumbered"), file_name), number)
    for k in range(5):
        numbered(os.path.join(folder_of(root, "members"), "m%d.dcm" % k), k + 1)

    stack = folder_of(root, "stack")
    ds = source("MR_small.dcm")
    pixels = ds.pixel_array
    ds.NumberOfFrames = 10
    ds.PixelData = np.stack([np.roll(pixels, f, axis=0) for f in range(10)]).tobytes()
    ds.save_as(os.path.join(stack, "multi.dcm"))
    numbered(os.path.join(stack, "single.dcm"), 2)

    numbered(os.path.join(folder_of(root, "noframes"), "b.dcm"), 2)
    ds = source("MR_small.dcm")
    del ds.PixelData
    ds.save_as(os.path.join(folder_of(root, "noframes"), "a.dcm"))

    ultrasound(os.path.join(folder_of(root, "us4"), "us.dcm"), ["1\\1\\1", "1\\1\\2", "2\\1\\1", "2\\1\\2"])
    ultrasound(os.path.join(folder_of(root, "us3"), "us.dcm"), ["1\\1\\1", "1\\1\\2", "2\\1\\1"])
    ultrasound(os.path.join(folder_of(root, "usempty"), "us.dcm"), ["", "1\\1\\2", "2\\1\\1", "2\\1\\2"])

    for name, description, scout in (("localizer", "AXIAL", "SCOUT"), ("selfscout", "Scout 1", "TOPOGRAM")):
        folder = folder_of(root, name)
        reference = generate_uid()
        for k in (1, 2):
            numbered(os.path.join(folder, "ct%d.dcm" % k), k, "CT_small.dcm", SeriesDescription=description,
                     FrameOfReferenceUID=reference)
        numbered(os.path.join(folder, "scout.dcm"), 1, "CT_small.dcm", SeriesInstanceUID=generate_uid(),
                 SeriesNumber=7, SeriesDescription=scout, FrameOfReferenceUID=reference)
        numbered(os.path.join(folder, "topo.dcm"), 1, "CT_small.dcm", SeriesInstanceUID=generate_uid(),
                 SeriesNumber=8, SeriesDescription="topogram", FrameOfReferenceUID=generate_uid())


if __name__ == "__main__":
    main()
