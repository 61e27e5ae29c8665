"""Fixtures and judgements of the output-safety tests, read with pydicom.

series FOLDER   writes IM1..IM4: IM1, IM2 one CT series, IM3, IM4 one MR series (one frame each, two
                series of equal frame counts), and IM5: a frame of the CT series at another size.
describe F...   one line per file: name, frames, series UID, rows, a checksum of the pixel data.
thin FILE       writes a one-column single-frame image.
frames FILE N   writes an N-frame 8-bit grey image of 64 x 256, every frame its own.
split FILE F... one line per fault of the frame files F ("<base>-frameNNN.dcm") of FILE: a file that
                does not read, holds other than one frame, or other pixels than frame NNN of FILE.
"""
import hashlib
import os
import sys

import numpy as np
import pydicom

DATA = "/usr/lib/python3/dist-packages/pydicom/data/test_files/"


def series(folder):
    for name, source, uid, number in (("IM1", "CT_small.dcm", "1.2.3.4.1", 1), ("IM2", "CT_small.dcm", "1.2.3.4.1", 2),
                                      ("IM3", "MR_small.dcm", "1.2.3.4.2", 1), ("IM4", "MR_small.dcm", "1.2.3.4.2", 2)):
        ds = pydicom.dcmread(DATA + source)
        ds.SeriesInstanceUID = uid
        ds.StudyInstanceUID = "1.2.3.4"
        ds.PatientID = "P1"
        ds.InstanceNumber = number
        ds.SOPInstanceUID = uid + "." + str(number)
        ds.save_as(os.path.join(folder, name))
    # A CT frame of half the size in the CT series.
    ds = pydicom.dcmread(DATA + "CT_small.dcm")
    small = ds.pixel_array[::2, ::2].copy()
    ds.Rows, ds.Columns = small.shape
    ds.PixelData = small.tobytes()
    ds.SeriesInstanceUID, ds.StudyInstanceUID, ds.PatientID = "1.2.3.4.1", "1.2.3.4", "P1"
    ds.InstanceNumber = 3
    ds.SOPInstanceUID = "1.2.3.4.1.3"
    ds.save_as(os.path.join(folder, "IM5"))


def describe(paths):
    for path in paths:
        ds = pydicom.dcmread(path)
        digest = hashlib.sha1(ds.PixelData).hexdigest()[:12]
        print(os.path.basename(path), ds.get("NumberOfFrames", 1), ds.SeriesInstanceUID, ds.Rows, digest, sep="\t")


def thin(path):
    ds = pydicom.dcmread(DATA + "MR_small.dcm")
    column = np.ascontiguousarray(ds.pixel_array[:, :1])
    ds.Columns = 1
    ds.PixelData = column.tobytes()
    ds.save_as(path)


def frames(path, count):
    ds = pydicom.dcmread(DATA + "MR_small.dcm")
    ds.Rows, ds.Columns = 64, 256
    ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 8, 8, 7, 0
    ds.NumberOfFrames = count
    ramp = np.arange(64 * 256, dtype=np.uint32).reshape(64, 256)
    ds.PixelData = np.stack([((ramp * (k + 3)) % 251).astype(np.uint8) for k in range(count)]).tobytes()
    ds.save_as(path)


def split(path, frame_files):
    source = pydicom.dcmread(path).pixel_array
    for name in frame_files:
        try:
            ds = pydicom.dcmread(name)
            number = int(name[-7:-4])
            if int(ds.get("NumberOfFrames", 1)) != 1 or not np.array_equal(ds.pixel_array, source[number - 1]):
                print("%s is not frame %d of %s" % (name, number, path))
        except Exception as error:  # noqa: BLE001 - every unreadable file is a fault to name
            print("%s does not read: %s" % (name, error))


if __name__ == "__main__":
    command, args = sys.argv[1], sys.argv[2:]
    {"series": lambda: series(args[0]), "describe": lambda: describe(args), "thin": lambda: thin(args[0]),
     "frames": lambda: frames(args[0], int(args[1])), "split": lambda: split(args[0], args[1:])}[command]()
