"""Small pydicom helpers shared by the test scripts of this folder."""
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.uid import generate_uid

SECONDARY_CAPTURE = "1.2.840.10008.5.1.4.1.1.7"


def new_secondary_capture(syntax, sop_class=SECONDARY_CAPTURE):
    """An empty Secondary Capture data set in explicit VR little endian framing, with
    its file meta group for the given transfer syntax."""
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = sop_class
    meta.MediaStorageSOPInstanceUID = generate_uid()
    meta.TransferSyntaxUID = syntax
    ds = Dataset()
    ds.file_meta = meta
    ds.is_little_endian, ds.is_implicit_VR = True, False
    ds.SOPClassUID = meta.MediaStorageSOPClassUID
    ds.SOPInstanceUID = meta.MediaStorageSOPInstanceUID
    ds.Modality = "OT"
    return ds
