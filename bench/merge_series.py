#!/usr/bin/python3
"""Merge timed: `kestrova -j -F` on a generated CT series of single-frame files, with its peak memory.

Usage: /usr/bin/python3 bench/merge_series.py [path/to/kestrova] [files] [size]
Writes `files` (default 1000) CT files of size x size (default 256) 16-bit samples, one series with
Instance Numbers in reverse name order, under $TMPDIR (else /tmp); runs the merge three times (the file
of a run is removed before the next) and prints the best time, the peak resident memory of the
program, and beside them the bytes of the decoded series and of the merged file. Checks the merged
file with pydicom. The folder is removed at the end. Not part of the test suite.
"""
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time
import warnings

import numpy as np
import pydicom
from pydicom.uid import ExplicitVRLittleEndian, generate_uid

warnings.simplefilter("ignore")
DATA = os.path.join(os.path.dirname(pydicom.__file__), "data", "test_files")


def make_series(folder, files, size):
    ds = pydicom.dcmread(os.path.join(DATA, "CT_small.dcm"))
    ds.file_meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds.is_implicit_VR, ds.is_little_endian = False, True
    ds.SeriesInstanceUID = generate_uid()
    ds.Rows = ds.Columns = size
    y, x = np.mgrid[0:size, 0:size]
    for k in range(files):
        ds.SOPInstanceUID = generate_uid()
        ds.file_meta.MediaStorageSOPInstanceUID = ds.SOPInstanceUID
        ds.InstanceNumber = files - k
        ds.ImagePositionPatient = [0.0, 0.0, float(files - k)]
        ds.PixelData = ((x * 3 + y * 5 + k * 7) % 4096).astype("<i2").tobytes()
        ds.save_as(os.path.join(folder, "IM%05d.dcm" % k), write_like_original=False)


def main():
    program = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "build", "cli",
                                                                   "kestrova")
    files = int(sys.argv[2]) if len(sys.argv) > 2 else 1000
    size = int(sys.argv[3]) if len(sys.argv) > 3 else 256
    folder = tempfile.mkdtemp(prefix="kestrova-merge-", dir=os.environ.get("TMPDIR", "/tmp"))
    try:
        make_series(folder, files, size)
        merged = os.path.join(folder, "IM%05d (%d Frames).dcm" % (files - 1, files))
        times = []
        for _ in range(3):
            if os.path.exists(merged):
                os.remove(merged)
            start = time.perf_counter()
            subprocess.run([program, "-j", "-F", folder], check=True, stdout=subprocess.DEVNULL)
            times.append(time.perf_counter() - start)
        peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss / 1024.0
        ds = pydicom.dcmread(merged)
        frames = ds.pixel_array
        assert frames.shape == (files, size, size) and len(ds.PerFrameFunctionalGroupsSequence) == files
        decoded = files * size * size * 2 / 2**20
        print("%d files of %dx%d: best %.2f s, peak %.0f MiB (decoded series %.0f MiB, merged file %.0f MiB)"
              % (files, size, size, min(times), peak, decoded, os.path.getsize(merged) / 2**20))
    finally:
        shutil.rmtree(folder)


if __name__ == "__main__":
    main()
