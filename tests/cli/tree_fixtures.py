#!/usr/bin/python3
"""Makes the DICOM files of the study tree, DICOMDIR and new-UIDs tests from pydicom's MR_small.dcm.

Usage:
    tree_fixtures.py tree FOLDER      files a..k whose keys exercise the tree's grouping and ordering
    tree_fixtures.py grouping FOLDER  one study: three images, a localizer of other Rows and Columns in
                                      their series, and a file of the same study and series with another
                                      Patient ID
    tree_fixtures.py long FILE        an implicit VR file whose Study Description is a 70 000-byte LO
    tree_fixtures.py noid FOLDER      four patients whose files give no Patient ID: "NAMED" (no (0010,0020)),
                                      "EMPTY" (an empty one), "NAMELESS" (neither ID nor name) and "MULTI"
                                      (no ID, the two-valued name "Smith^Anne\\Jones^Bea"); none has a
                                      Study Description or an Accession Number
    tree_fixtures.py series FOLDER N  im1 .. imN: one study and series, Instance Numbers 1 .. N
    tree_fixtures.py keys FOLDER      "good1" and "good2" of one series, then images of its study that each
                                      lack a key of the DICOMDIR records: "nostudy" (no Study Instance
                                      UID), "emptystudy" (an empty one), "noseries", and first in the
                                      series "noclass" and "noinstance" (neither in the data set nor in
                                      the meta group)
    tree_fixtures.py bare FOLDER      data sets without meta group: "nometa" (pydicom's
                                      ExplVR_LitEndNoMeta.dcm) and "nouid", the same without SOP Instance
                                      UID and Specific Character Set
    tree_fixtures.py syntaxes FOLDER  one file of each way of holding a transfer syntax: "DEFLATED"
                                      (pydicom's image_dfl.dcm), "LITTLE" and "BIG" (ExplVR_LitEndNoMeta.dcm
                                      and ExplVR_BigEndNoMeta.dcm, without meta group), "IMPLICIT" (LITTLE
                                      in implicit VR, still without one) and "CT" (CT_small.dcm)
    tree_fixtures.py otherform FOLDER one series of files whose meta group names one VR form while the
                                      data set is in the other: "EXPLICIT" (an implicit data set),
                                      "IMPLICIT" (an explicit one), "SHORT" (as EXPLICIT,
                                      its meta group only (0002,0002), (0002,0003) and (0002,0010)) and
                                      "LARGE" (as IMPLICIT), whose first element
                                      read as implicit VR claims a length that ends inside its pixel data,
                                      where every byte is 0x77 (it has 1024 rows: a series of its own size)
"""
import copy
import os
import shutil
import sys
import warnings

import pydicom
from pydicom.uid import ImplicitVRLittleEndian, ExplicitVRLittleEndian, generate_uid

warnings.simplefilter("ignore")
SAMPLES = "/usr/lib/python3/dist-packages/pydicom/data/test_files"


def base():
    return pydicom.dcmread(os.path.join(SAMPLES, "MR_small.dcm"))


def write(ds, path, size=None, **keys):
    ds = copy.deepcopy(ds)
    for keyword, value in keys.items():
        if value is None:
            if keyword in ds:
                delattr(ds, keyword)
        else:
            setattr(ds, keyword, value)
    if size is not None:
        ds.Rows = ds.Columns = size
        ds.PixelData = bytes(size * size * 2)
    if "SOPInstanceUID" not in keys:
        ds.SOPInstanceUID = generate_uid()
    ds.file_meta.MediaStorageSOPInstanceUID = ds.SOPInstanceUID
    ds.save_as(path, write_like_original=False)


def tree(folder):
    ds = base()
    common = dict(PatientName="Doe^J", PatientID="1", StudyInstanceUID="1.1")
    files = {
        "a": dict(SeriesInstanceUID="1.1.1", SeriesNumber="10", InstanceNumber="2", SOPInstanceUID="9.9"),
        "b": dict(SeriesInstanceUID="1.1.2", SeriesNumber="2", InstanceNumber=None),
        "c": dict(SeriesInstanceUID="1.1.3", SeriesNumber="77", InstanceNumber="1"),
        "d": dict(StudyInstanceUID="1.2", SeriesInstanceUID="1.2.1", SeriesNumber="1"),
        "e": dict(PatientID="2", StudyInstanceUID="1.3", SeriesInstanceUID="1.3.1"),
        "f": dict(PatientName="DOE^J", SeriesInstanceUID="1.1.1"),
        "g": dict(SeriesInstanceUID="1.1.1", SeriesNumber="10", InstanceNumber="-1"),
        "h": dict(SeriesInstanceUID="1.1.1", SeriesNumber="10", InstanceNumber="1", size=16),
        "i": dict(SeriesInstanceUID="1.1.1", SeriesNumber="10", InstanceNumber="3", SOPInstanceUID="9.9"),
        "j": dict(StudyInstanceUID="1.4", SeriesInstanceUID=None, InstanceNumber="2"),
        "k": dict(StudyInstanceUID="1.4", SeriesInstanceUID=None, InstanceNumber="1"),
    }
    for name, keys in files.items():
        values = dict(common)
        values.update(keys)
        size = values.pop("size", 8)
        write(ds, os.path.join(folder, name), size=size, **values)
    # A Series Number without digits, which pydicom will not write itself.
    path = os.path.join(folder, "c")
    data = open(path, "rb").read().replace(b"\x20\x00\x11\x00IS\x02\x0077", b"\x20\x00\x11\x00IS\x02\x00A ")
    open(path, "wb").write(data)


def grouping(folder):
    ds = base()
    study, series = generate_uid(), generate_uid()
    for i in range(1, 4):
        write(ds, os.path.join(folder, "im%d.dcm" % i), StudyInstanceUID=study, SeriesInstanceUID=series,
              InstanceNumber=str(i))
    write(ds, os.path.join(folder, "localizer.dcm"), size=32, StudyInstanceUID=study,
          SeriesInstanceUID=series, InstanceNumber="4")
    write(ds, os.path.join(folder, "other.dcm"), StudyInstanceUID=study, SeriesInstanceUID=series,
          PatientID="other", InstanceNumber="5")


def long_value(path):
    ds = base()
    ds.StudyDescription = "A" * 70000
    ds.file_meta.TransferSyntaxUID = ImplicitVRLittleEndian
    ds.is_implicit_VR, ds.is_little_endian = True, True
    ds.save_as(path, write_like_original=False)


def bare(folder):
    ds = pydicom.dcmread(os.path.join(SAMPLES, "ExplVR_LitEndNoMeta.dcm"), force=True)
    ds.save_as(os.path.join(folder, "nometa"), write_like_original=True)
    del ds.SOPInstanceUID
    del ds.SpecificCharacterSet
    ds.save_as(os.path.join(folder, "nouid"), write_like_original=True)


def no_patient_id(folder):
    ds = base()
    del ds.AccessionNumber
    write(ds, os.path.join(folder, "NAMED"), PatientName="Doe^Jane", PatientID=None, StudyInstanceUID="2.1",
          SeriesInstanceUID="2.1.1")
    write(ds, os.path.join(folder, "EMPTY"), PatientName="Roe^Richard", PatientID="", StudyInstanceUID="2.2",
          SeriesInstanceUID="2.2.1")
    write(ds, os.path.join(folder, "NAMELESS"), PatientName=None, PatientID=None, StudyInstanceUID="2.3",
          SeriesInstanceUID="2.3.1")
    write(ds, os.path.join(folder, "MULTI"), PatientName="Smith^Anne\\Jones^Bea", PatientID=None,
          StudyInstanceUID="2.4", SeriesInstanceUID="2.4.1")


def series(folder, count):
    ds = base()
    study, series_uid = generate_uid(), generate_uid()
    for i in range(1, int(count) + 1):
        write(ds, os.path.join(folder, "im%d" % i), StudyInstanceUID=study, SeriesInstanceUID=series_uid,
              InstanceNumber=str(i))


def keys(folder):
    ds = base()
    study, series_uid = generate_uid(), generate_uid()
    for number, name in ((2, "good1"), (3, "good2")):
        write(ds, os.path.join(folder, name), StudyInstanceUID=study, SeriesInstanceUID=series_uid,
              InstanceNumber=str(number))
    # First in the good files' series, ahead of them.
    ds.StudyInstanceUID, ds.SeriesInstanceUID, ds.InstanceNumber = study, series_uid, "1"
    write(ds, os.path.join(folder, "nostudy"), StudyInstanceUID=None)
    write(ds, os.path.join(folder, "emptystudy"), StudyInstanceUID="")
    write(ds, os.path.join(folder, "noseries"), SeriesInstanceUID=None)
    # Written as they stand: pydicom would refuse a meta group without them.
    for name, keyword in (("noclass", "SOPClassUID"), ("noinstance", "SOPInstanceUID")):
        lacking = copy.deepcopy(ds)
        lacking.SOPInstanceUID = generate_uid()
        lacking.file_meta.MediaStorageSOPInstanceUID = lacking.SOPInstanceUID
        delattr(lacking, keyword)
        delattr(lacking.file_meta, "MediaStorage" + keyword)
        lacking.save_as(os.path.join(folder, name), write_like_original=True)


def syntaxes(folder):
    for name, sample in (("DEFLATED", "image_dfl.dcm"), ("LITTLE", "ExplVR_LitEndNoMeta.dcm"),
                         ("BIG", "ExplVR_BigEndNoMeta.dcm"), ("CT", "CT_small.dcm")):
        shutil.copyfile(os.path.join(SAMPLES, sample), os.path.join(folder, name))
    ds = pydicom.dcmread(os.path.join(SAMPLES, "ExplVR_LitEndNoMeta.dcm"), force=True)
    ds.SOPInstanceUID = generate_uid()
    ds.is_implicit_VR, ds.is_little_endian = True, True
    ds.save_as(os.path.join(folder, "IMPLICIT"), write_like_original=True)


def write_other_form(ds, path, meta_syntax, implicit, short_meta=False):
    """Writes the meta group naming meta_syntax, then the data set in the VR form `implicit` says."""
    from pydicom.filebase import DicomBytesIO
    from pydicom.filewriter import write_dataset, write_file_meta_info
    ds = copy.deepcopy(ds)
    ds.SOPInstanceUID = generate_uid()
    meta = copy.deepcopy(ds.file_meta)
    meta.MediaStorageSOPInstanceUID = ds.SOPInstanceUID
    meta.TransferSyntaxUID = meta_syntax
    if short_meta:
        for element in list(meta.keys()):
            if element not in (0x00020002, 0x00020003, 0x00020010):
                del meta[element]
    head = DicomBytesIO()
    head.is_little_endian, head.is_implicit_VR = True, False
    write_file_meta_info(head, meta, enforce_standard=not short_meta)
    body = DicomBytesIO()
    body.is_little_endian, body.is_implicit_VR = True, implicit
    write_dataset(body, ds)
    with open(path, "wb") as out:
        out.write(bytes(128) + b"DICM" + head.getvalue() + body.getvalue())
    return body.getvalue()


def other_form(folder):
    ds = base()
    ds.StudyInstanceUID, ds.SeriesInstanceUID = generate_uid(), generate_uid()
    for number, name, syntax, implicit, short_meta in (
            (1, "EXPLICIT", ExplicitVRLittleEndian, True, False),
            (2, "IMPLICIT", ImplicitVRLittleEndian, False, False),
            (3, "SHORT", ExplicitVRLittleEndian, True, True)):
        ds.InstanceNumber = str(number)
        write_other_form(ds, os.path.join(folder, name), syntax, implicit, short_meta)
    ds.InstanceNumber = "4"
    ds.Rows = ds.Columns = 1024
    ds.PixelData = b"\x77" * (1024 * 1024 * 2)
    body = write_other_form(ds, os.path.join(folder, "LARGE"),
                                         ImplicitVRLittleEndian, False)
    claimed = int.from_bytes(body[4:8], "little")
    landing = 8 + claimed
    pixels = body.rfind(b"\xe0\x7f\x10\x00") + 12
    assert pixels < landing and landing + 4 <= len(body), (pixels, landing, len(body))


if __name__ == "__main__":
    modes = {"tree": tree, "grouping": grouping, "long": long_value, "bare": bare, "noid": no_patient_id,
             "series": series, "keys": keys, "syntaxes": syntaxes, "otherform": other_form}
    modes[sys.argv[1]](*sys.argv[2:])
