"""Makes the DICOM files of the video export tests in the folder given.

usage: video_export_fixtures.py FOLDER
ct.dcm (CT_small: one frame, no Frame Time), mono1.dcm (the same as MONOCHROME1), dose40.dcm (rtdose:
15 frames, Frame Time 40), rgb3000.dcm (SC_rgb_rle_2frame's
frames three times over: six RGB frames, Frame Time 3000), us.dcm
(ExplVR_BigEnd: ultrasound RGB) and odd.dcm (a 513 x 401 grey ramp with
twelve frames, no Frame Time).
"""
import os
import sys
import warnings

import numpy as np
import pydicom
from pydicom.uid import ExplicitVRLittleEndian

warnings.simplefilter("ignore")
SAMPLES = "/usr/lib/python3/dist-packages/pydicom/data/test_files"
folder = sys.argv[1]


def sample(name):
    return pydicom.dcmread(os.path.join(SAMPLES, name))


def save(ds, name):
    ds.save_as(os.path.join(folder, name), write_like_original=False)


save(sample("CT_small.dcm"), "ct.dcm")

ds = sample("CT_small.dcm")
ds.PhotometricInterpretation = "MONOCHROME1"
save(ds, "mono1.dcm")

ds = sample("rtdose.dcm")
ds.FrameTime = "40"
save(ds, "dose40.dcm")

# Six frames: ffprobe tells a rate from the frame times of a few frames only.
ds = sample("SC_rgb_rle_2frame.dcm")
pixels = ds.pixel_array
ds.PixelData = np.concatenate([pixels, pixels[::-1], pixels]).tobytes()
ds.NumberOfFrames = 6
ds.FrameTime = "3000"
ds.file_meta.TransferSyntaxUID = ExplicitVRLittleEndian
ds.is_little_endian, ds.is_implicit_VR = True, False
save(ds, "rgb3000.dcm")

save(sample("ExplVR_BigEnd.dcm"), "us.dcm")

ds = sample("CT_small.dcm")
frames = []
for f in range(12):
    y, x = np.mgrid[0:401, 0:513]
    frames.append(((x * 3 + y * 2 + f * 50) % 1024).astype(np.uint16))
ds.Rows, ds.Columns = 401, 513
ds.NumberOfFrames = 12
ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 16, 16, 15, 0
ds.WindowCenter, ds.WindowWidth = 512, 1024
ds.RescaleIntercept, ds.RescaleSlope = 0, 1
ds.PixelData = np.stack(frames).tobytes()
ds.file_meta.TransferSyntaxUID = ExplicitVRLittleEndian
ds.is_little_endian, ds.is_implicit_VR = True, False
save(ds, "odd.dcm")
