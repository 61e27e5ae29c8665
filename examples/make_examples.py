#!/usr/bin/python3
"""Writes the small synthetic DICOM files of this folder: an 8-bit and a 16-bit greyscale image and an
RGB image, each 32 x 32 pixels with a plain pattern. Run it again to get the same bytes:
    /usr/bin/python3 examples/make_examples.py
"""
import os

import numpy as np
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian, SecondaryCaptureImageStorage

HERE = os.path.dirname(os.path.abspath(__file__))
# A root of our own for the examples; every UID below is fixed so the files never change.
ROOT = "1.2.300.80421356.72310.9"
SIZE = 32


def base(number, name, modality):
    ds = Dataset()
    ds.SOPClassUID = SecondaryCaptureImageStorage
    ds.SOPInstanceUID = f"{ROOT}.3.{number}"
    ds.StudyDate = "20260101"
    ds.StudyTime = "120000"
    ds.Modality = modality
    ds.ConversionType = "SYN"
    ds.AccessionNumber = ""
    ds.ReferringPhysicianName = ""
    ds.PatientName = name
    ds.PatientID = f"EXAMPLE{number}"
    ds.PatientBirthDate = ""
    ds.PatientSex = "O"
    ds.StudyInstanceUID = f"{ROOT}.1"
    ds.SeriesInstanceUID = f"{ROOT}.2.{number}"
    ds.StudyID = "1"
    ds.SeriesNumber = number
    ds.Laterality = ""
    ds.InstanceNumber = 1
    ds.PatientOrientation = ""
    ds.Rows = SIZE
    ds.Columns = SIZE
    ds.PixelRepresentation = 0

    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = ds.SOPClassUID
    meta.MediaStorageSOPInstanceUID = ds.SOPInstanceUID
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    meta.ImplementationClassUID = f"{ROOT}.0"
    ds.file_meta = meta
    ds.preamble = b"\0" * 128
    return ds


def grey(ds, bits, pixels):
    ds.SamplesPerPixel = 1
    ds.PhotometricInterpretation = "MONOCHROME2"
    ds.BitsAllocated = bits
    ds.BitsStored = bits
    ds.HighBit = bits - 1
    ds.PixelData = pixels.tobytes()


def save(ds, name):
    path = os.path.join(HERE, name)
    ds.is_little_endian = True
    ds.is_implicit_VR = False
    ds.save_as(path, write_like_original=False)
    print(path)


def main():
    y, x = np.mgrid[0:SIZE, 0:SIZE]

    ds = base(1, "Example^Eight Bit", "OT")
    grey(ds, 8, ((x + y) * 4).astype(np.uint8))
    save(ds, "mono8.dcm")

    ds = base(2, "Example^Sixteen Bit", "OT")
    ds.WindowCenter = 2048
    ds.WindowWidth = 4096
    grey(ds, 16, (x * 128 + y * 4).astype("<u2"))
    save(ds, "mono16.dcm")

    ds = base(3, "Example^Colour", "OT")
    ds.SamplesPerPixel = 3
    ds.PhotometricInterpretation = "RGB"
    ds.PlanarConfiguration = 0
    ds.BitsAllocated = 8
    ds.BitsStored = 8
    ds.HighBit = 7
    rgb = np.stack([x * 8, y * 8, np.full_like(x, 128)], axis=-1).astype(np.uint8)
    ds.PixelData = rgb.tobytes()
    save(ds, "rgb.dcm")


if __name__ == "__main__":
    main()
