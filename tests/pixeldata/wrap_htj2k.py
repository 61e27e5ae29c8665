"""Wraps a high-throughput JPEG 2000 code stream into a one-frame DICOM file.

usage: wrap_htj2k.py stream.j2c out.dcm rows columns samples bits_stored
"""
import sys

from pydicom._uid_dict import UID_dictionary
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.encaps import encapsulate
from pydicom.uid import generate_uid

# This pydicom predates the high-throughput syntaxes; teach it the one we write.
UID_dictionary.setdefault("1.2.840.10008.1.2.4.201",
                          ("High-Throughput JPEG 2000 Image Compression (Lossless Only)",
                           "Transfer Syntax", "", "", "HTJ2KLossless"))

stream, out = sys.argv[1], sys.argv[2]
rows, cols, samples, stored = (int(v) for v in sys.argv[3:7])

meta = FileMetaDataset()
meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.7"
meta.MediaStorageSOPInstanceUID = generate_uid()
meta.TransferSyntaxUID = "1.2.840.10008.1.2.4.201"

ds = Dataset()
ds.file_meta = meta
ds.SOPClassUID = meta.MediaStorageSOPClassUID
ds.SOPInstanceUID = meta.MediaStorageSOPInstanceUID
ds.Rows, ds.Columns, ds.SamplesPerPixel = rows, cols, samples
ds.PhotometricInterpretation = "RGB" if samples == 3 else "MONOCHROME2"
if samples == 3:
    ds.PlanarConfiguration = 0
ds.BitsAllocated = 8 if stored <= 8 else 16
ds.BitsStored, ds.HighBit, ds.PixelRepresentation = stored, stored - 1, 0
with open(stream, "rb") as f:
    ds.PixelData = encapsulate([f.read()])
ds["PixelData"].VR = "OB"
ds.is_little_endian, ds.is_implicit_VR = True, False
ds.save_as(out, write_like_original=False)
