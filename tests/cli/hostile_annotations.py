#!/usr/bin/python3
"""A series whose files carry well-formed and hostile private annotation blocks, the same series
without the blocks, and the check of what "-j" merged from both.

Usage:
    hostile_annotations.py make FOLDER    FOLDER/with/ and FOLDER/without/, three CT_small files each
                                          (Instance Numbers 3, 1, 2; pixels told apart by file)
    hostile_annotations.py check FOLDER   the merged file of each folder: same frames, in Instance
                                          Number order; prints "OK" at the end when nothing was wrong
    hostile_annotations.py make-counts FOLDER
                                          FOLDER/honest/, FOLDER/defined/ and FOLDER/undefined/, two
                                          CT_small files each with the same block: one of each kind of
                                          item (honest), or 300 distinct rulers beside them, written with
                                          defined or undefined sequence and item lengths
    hostile_annotations.py check-counts FOLDER
                                          the merged file of each folder holds both frames and the
                                          first file's block as it was, the rulers past what a view
                                          reads too
"""
import glob
import os
import sys

DATA = "/usr/lib/python3/dist-packages/pydicom/data/test_files"
TEXT, ARROW, RULER, ANGLE, ROI, POLYLINE, LINEGROUP = 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70


def shapes():
    """The item and block builders of the frame view tests (they import pydicom)."""
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "pixeldata"))
    import annotation_fixtures
    return annotation_fixtures


def well_formed():
    item = shapes().item
    return {
        TEXT: [item((5, 6), (7, 8), 0x00FF00, b"Note \xe9")],
        ARROW: [item((1, 2, 30, 2), colour=0xFF0000)],
        RULER: [item((0, 0, 9, 0)), item((0, 0, 3, 4, 7))],
        ANGLE: [item((0, 0, 10, 0, 10, 10), (1, 1))],
        ROI: [item((10, 10, 19, 19, 1), (0, 0)), item((10, 20, 30, 40, 0), (0, 0))],
        POLYLINE: [item((0, 0, 10, 0, 10, 10), (9, 9))],
        LINEGROUP: [item((40, 30, 60, 30, 32, 40, 32, 47), (3, 4))],
    }


def hostile():
    item = shapes().item
    far = 65535
    return {
        TEXT: [item((5, 6), b"\x01\x00", 0xFF, b"short auxiliary point"),
               item((far, far), (far, far), 0xFF, b"x" * 4001)],
        ARROW: [item((1, 2, 30), colour=0), item((far, far, 0, 0), colour=0)],
        RULER: [item((0, 0, 9, 0, 1, 2)), item((far, 0, 0, far))],
        ANGLE: [item((0, 0, 10, 0, 10), (1, 1)), item((far, far, 0, 0, far, 0), (far, far))],
        # Ellipses centred at 60000 (as left/right around it), a rectangle beyond the frame.
        ROI: [item((59000, 59000, 61000, 61000, 0), (0, 0)), item((far - 10, 0, far, far, 2), (0, 0)),
              item((far, far, far, far, 1), (0, 0)), item((10, 10, 19, 19), (0, 0))],
        POLYLINE: [item((0, 0, far, far, 0, far), (1, 1)), item((0, 0, 10), (1, 1)), item((0, 0, 5, 5), b"\x00")],
        LINEGROUP: [item((0, 0, far, far), (1, 1)), item((far, far, far, 0, 0, 0, 0, far), (1, 1))],
    }


def zigzag():
    # 16 000 segments, each from one side of the frame to the other.
    points = []
    for i in range(16001):
        points += [0 if i % 2 == 0 else 127, (i * 3) % 128]
    return {POLYLINE: [shapes().item(tuple(points), (0, 0))]}


def series_file(number, series_uid, study_uid):
    import pydicom
    from pydicom.uid import generate_uid
    ds = pydicom.dcmread(os.path.join(DATA, "CT_small.dcm"))
    ds.SOPInstanceUID = generate_uid()
    ds.file_meta.MediaStorageSOPInstanceUID = ds.SOPInstanceUID
    ds.SeriesInstanceUID = series_uid
    ds.StudyInstanceUID = study_uid
    ds.InstanceNumber = number
    pixels = ds.pixel_array + number * 100
    ds.PixelData = pixels.astype(ds.pixel_array.dtype).tobytes()
    return ds


def make(folder):
    from pydicom.uid import generate_uid
    series_uid, study_uid = generate_uid(), generate_uid()
    blocks = {3: well_formed(), 1: hostile(), 2: zigzag()}
    for sub in ("with", "without"):
        os.makedirs(os.path.join(folder, sub), exist_ok=True)
    for name, number in (("a.dcm", 3), ("b.dcm", 1), ("c.dcm", 2)):
        ds = series_file(number, series_uid, study_uid)
        ds.save_as(os.path.join(folder, "without", name), write_like_original=False)
        shapes().add_block(ds, [(0, blocks[number])])
        ds.save_as(os.path.join(folder, "with", name), write_like_original=False)


def check(folder):
    import numpy as np
    import pydicom
    faults = []
    merged = {}
    for sub in ("with", "without"):
        found = glob.glob(os.path.join(folder, sub, "* Frames).dcm"))
        if len(found) != 1:
            faults.append("%s: merged files %s" % (sub, found))
            continue
        merged[sub] = pydicom.dcmread(found[0]).pixel_array
    if len(merged) == 2:
        a, b = merged["with"], merged["without"]
        if a.shape != b.shape or not np.array_equal(a, b):
            faults.append("merged pixels differ: %s %s" % (a.shape, b.shape))
        source = pydicom.dcmread(os.path.join(DATA, "CT_small.dcm")).pixel_array
        for k in range(min(3, a.shape[0] if a.ndim == 3 else 0)):
            if not np.array_equal(a[k], source + (k + 1) * 100):
                faults.append("frame %d is not the file of Instance Number %d" % (k, k + 1))
        if a.ndim != 3 or a.shape[0] != 3:
            faults.append("merged shape %s" % (a.shape,))
    for f in faults:
        print("FAULT", f)
    print("OK" if not faults else "FAULTS")


COUNTS = ("honest", "defined", "undefined")


def counted_block(sub):
    kinds = well_formed()
    if sub != "honest":
        kinds[RULER] = [shapes().item((i, 0, i + 9, 0)) for i in range(300)]
    return kinds


def undefined_lengths(sequence):
    sequence.is_undefined_length = True
    for item in sequence.value:
        item.is_undefined_length_sequence_item = True
        for elem in item:
            if elem.VR == "SQ":
                undefined_lengths(elem)


def make_counts(folder):
    from pydicom.uid import generate_uid
    for sub in COUNTS:
        os.makedirs(os.path.join(folder, sub))
        series_uid, study_uid = generate_uid(), generate_uid()
        for number in (1, 2):
            ds = series_file(number, series_uid, study_uid)
            shapes().add_block(ds, [(0, counted_block(sub))])
            if sub == "undefined":
                undefined_lengths(ds[0x37110010])
            ds.save_as(os.path.join(folder, sub, "f%d.dcm" % number), write_like_original=False)


def check_counts(folder):
    import numpy as np
    import pydicom
    faults = []
    source = pydicom.dcmread(os.path.join(DATA, "CT_small.dcm")).pixel_array
    for sub in COUNTS:
        found = glob.glob(os.path.join(folder, sub, "* Frames).dcm"))
        if len(found) != 1:
            faults.append("%s: merged files %s" % (sub, found))
            continue
        merged = pydicom.dcmread(found[0])
        pixels = merged.pixel_array
        if pixels.shape != (2,) + source.shape or any(
                not np.array_equal(pixels[k], source + (k + 1) * 100) for k in range(2)):
            faults.append("%s: merged pixels %s" % (sub, pixels.shape))
        first = pydicom.dcmread(os.path.join(folder, sub, "f1.dcm"))
        want, got = first[0x37110010], merged.get(0x37110010)
        if got is None or got.value != want.value:
            faults.append("%s: the block is not the first file's" % sub)
    for f in faults:
        print("FAULT", f)
    print("OK" if not faults else "FAULTS")


if __name__ == "__main__":
    {"make": make, "check": check, "make-counts": make_counts,
     "check-counts": check_counts}[sys.argv[1]](*sys.argv[2:])
