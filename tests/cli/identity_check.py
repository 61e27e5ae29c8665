"""Files that hold identity in unusual places, and the judge of their anonymised outputs, with pydicom.

identity_check.py fixtures FOLDER
    Writes explicit.dcm, implicit.dcm, bigendian.dcm and nema.dcm (a bare implicit VR data set). Each
    holds a Patient's Name, Patient ID and Birth Date at the top, at depth 1 and at depth 3 of standard
    sequences, in a private sequence, in a standard sequence stored as UN with a defined length and in a
    private one stored as UN (in the implicit files: private sequences of defined length), plus a private
    UN sequence that holds no identity. Also writes broken.dcm: explicit.dcm whose private UN value
    begins with an item tag but is not a well-formed item list.
identity_check.py secrets
    Prints the identity values, one a line.
identity_check.py judge INPUT OUTPUT
    No byte of any identity value is left anywhere in the output; pydicom reads it with the same pixels;
    the element without identity has the same bytes as in the input, and every UN element is still there.
Prints "ok" or the first differences.
"""
import os
import struct
import sys

import numpy as np
import pydicom
import pydicom.config
from pydicom.dataelem import RawDataElement
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.filebase import DicomBytesIO
from pydicom.filewriter import write_dataset
from pydicom.sequence import Sequence

# UN values stay bytes, as the files hold them.
pydicom.config.replace_un_with_known_vr = False

PLACES = ["TOP", "DEPTH1", "DEPTH3", "PRIVSQ", "UNSTD", "UNSTDDEEP", "UNPRIV"]


def identity(ds, place):
    ds.PatientName = f"NAME^{place}"
    ds.PatientID = f"ID-{place}"
    ds.PatientBirthDate = {"TOP": "19010101", "DEPTH1": "19020202", "DEPTH3": "19030303", "PRIVSQ": "19040404",
                           "UNSTD": "19050505", "UNSTDDEEP": "19060606", "UNPRIV": "19070707"}[place]
    return ds


def secrets():
    values = []
    for place in PLACES:
        ds = identity(Dataset(), place)
        values += [str(ds.PatientName), ds.PatientID, ds.PatientBirthDate]
    return values


def items(*datasets):
    """Items of defined length, their contents in implicit VR little endian."""
    out = b""
    for ds in datasets:
        fp = DicomBytesIO()
        fp.is_little_endian = True
        fp.is_implicit_VR = True
        write_dataset(fp, ds)
        body = fp.getvalue()
        out += struct.pack("<HHI", 0xFFFE, 0xE000, len(body)) + body
    return out


def add_un(ds, tag, value):
    ds[tag] = RawDataElement(pydicom.tag.Tag(tag), "UN", len(value), value, 0, False, True)


def base(implicit, instance):
    ds = Dataset()
    ds.SOPClassUID = "1.2.840.10008.5.1.4.1.1.7"
    ds.SOPInstanceUID = f"1.2.3.4.5.6.{instance}"
    ds.Modality = "OT"
    ds.StudyInstanceUID = "1.2.3.4.5"
    ds.SeriesInstanceUID = "1.2.3.4.5.6"
    ds.StudyDate = "20200101"
    ds.StudyTime = "120000"
    ds.StudyID = "1"
    ds.SeriesNumber = "1"
    ds.InstanceNumber = str(instance)
    identity(ds, "TOP")
    deep = Dataset()
    deep.ReferencedStudySequence = Sequence([identity(Dataset(), "DEPTH3")])
    depth1 = identity(Dataset(), "DEPTH1")
    depth1.ReferencedPatientSequence = Sequence([deep])
    ds.OtherPatientIDsSequence = Sequence([depth1])
    unstd = identity(Dataset(), "UNSTD")
    unstd.ReferencedStudySequence = Sequence([identity(Dataset(), "UNSTDDEEP")])
    add_un(ds, 0x00081120, items(unstd))
    ds.add_new(0x00290010, "LO", "KESTROVA TEST")
    private = identity(Dataset(), "PRIVSQ")
    if implicit:
        add_un(ds, 0x00291001, items(private))
    else:
        ds.add_new(0x00291001, "SQ", Sequence([private]))
    add_un(ds, 0x00291002, items(identity(Dataset(), "UNPRIV")))
    untouched = Dataset()
    untouched.InstitutionName = "KEPT AS IT WAS"
    add_un(ds, 0x00291003, items(untouched))
    ds.SamplesPerPixel = 1
    ds.PhotometricInterpretation = "MONOCHROME2"
    ds.Rows = 4
    ds.Columns = 4
    ds.BitsAllocated = 8
    ds.BitsStored = 8
    ds.HighBit = 7
    ds.PixelRepresentation = 0
    ds.PixelData = bytes(range(16))
    return ds


def save(ds, path, syntax):
    little = syntax != pydicom.uid.ExplicitVRBigEndian
    implicit = syntax == pydicom.uid.ImplicitVRLittleEndian
    if syntax is not None:
        ds.file_meta = FileMetaDataset()
        ds.file_meta.MediaStorageSOPClassUID = ds.SOPClassUID
        ds.file_meta.MediaStorageSOPInstanceUID = ds.SOPInstanceUID
        ds.file_meta.TransferSyntaxUID = syntax
        ds.preamble = b"\0" * 128
    ds.is_little_endian = little
    ds.is_implicit_VR = implicit or syntax is None
    ds.save_as(path, write_like_original=syntax is None)


def make_fixtures(folder):
    save(base(False, 1), os.path.join(folder, "explicit.dcm"), pydicom.uid.ExplicitVRLittleEndian)
    save(base(True, 2), os.path.join(folder, "implicit.dcm"), pydicom.uid.ImplicitVRLittleEndian)
    save(base(False, 3), os.path.join(folder, "bigendian.dcm"), pydicom.uid.ExplicitVRBigEndian)
    save(base(True, 4), os.path.join(folder, "nema.dcm"), None)
    broken = base(False, 5)
    value = items(identity(Dataset(), "UNPRIV"))
    # The item claims more bytes than the value holds.
    add_un(broken, 0x00291002, value[:4] + struct.pack("<I", len(value)) + value[8:])
    save(broken, os.path.join(folder, "broken.dcm"), pydicom.uid.ExplicitVRLittleEndian)


def read_any(path):
    ds = pydicom.dcmread(path, force=True)
    if "TransferSyntaxUID" not in ds.get("file_meta", {}):
        ds.file_meta = FileMetaDataset()
        ds.file_meta.TransferSyntaxUID = pydicom.uid.ImplicitVRLittleEndian
    return ds


def raw_value(ds, tag):
    elem = ds.get_item(tag)
    return elem.value if elem is not None else None


def judge(source, target, errors):
    with open(target, "rb") as f:
        data = f.read()
    for secret in secrets():
        if secret.encode() in data:
            errors.append(f"{secret} is still in the output")
    before = read_any(source)
    after = read_any(target)
    if not np.array_equal(before.pixel_array, after.pixel_array):
        errors.append("the pixels changed")
    for tag in (0x00081120, 0x00291001, 0x00291002, 0x00291003):
        if tag not in after:
            errors.append(f"({tag:08X}) is gone")
    if raw_value(before, 0x00291003) != raw_value(after, 0x00291003):
        errors.append("the element without identity changed")


def main():
    errors = []
    if sys.argv[1] == "fixtures":
        make_fixtures(sys.argv[2])
    elif sys.argv[1] == "secrets":
        print("\n".join(secrets()))
        return
    elif sys.argv[1] == "judge":
        judge(sys.argv[2], sys.argv[3], errors)
    print("\n".join(errors) if errors else "ok")


if __name__ == "__main__":
    main()
