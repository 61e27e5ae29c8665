#!/usr/bin/python3
"""A VOI LUT fixture and pydicom's reading of it.

Usage:
    voi_lut.py FILE EXPECTED   writes MR_small with a VOI LUT Sequence (a curved 16-bit LUT over part of
                               its range) to FILE, and to EXPECTED one byte per pixel: pydicom's
                               apply_voi_lut output scaled from the LUT's smallest..largest value to 0..255
"""
import os
import sys
import warnings

import numpy as np
import pydicom
from pydicom.dataset import Dataset
from pydicom.pixel_data_handlers.util import apply_voi_lut

warnings.simplefilter("ignore")
ds = pydicom.dcmread(os.path.join("/usr/lib/python3/dist-packages/pydicom/data/test_files", "MR_small.dcm"))
first, count = 200, 1500
curve = (np.sqrt(np.linspace(0.0, 1.0, count)) * 40000 + 1000).astype(np.uint16)
item = Dataset()
item.LUTDescriptor = [count, first, 16]
item["LUTDescriptor"].VR = "US"
item.LUTData = curve.tobytes()
item["LUTData"].VR = "OW"
item.LUTExplanation = "curve"
ds.VOILUTSequence = [item]
for tag in ("WindowCenter", "WindowWidth"):
    if tag in ds:
        delattr(ds, tag)
ds.save_as(sys.argv[1], write_like_original=False)
ds = pydicom.dcmread(sys.argv[1])
out = apply_voi_lut(ds.pixel_array, ds, prefer_lut=True).astype(np.float64)
lo, hi = float(curve.min()), float(curve.max())
scaled = np.clip(np.trunc((out - lo) / (hi - lo) * 255.0 + 0.5), 0, 255).astype(np.uint8)
scaled.tofile(sys.argv[2])
