#!/usr/bin/python3
"""Judges a DICOMDIR the program wrote, with pydicom and dcmtk's dcmdump.

Usage:
    dicomdir_check.py layout DICOMDIR IMAGES   prints one line per fault, nothing when it is sound
    dicomdir_check.py records DICOMDIR         prints the records, offsets as record numbers
    dicomdir_check.py syntax DICOMDIR IMAGES   prints one line per fault, nothing when it is sound

layout: preamble and "DICM", a valid (0002,0003), the meta group's length 106 + L and the first record at 314 + L (L the
length of (0002,0003)), no (0002,0013); records in tree order (a STUDY under a PATIENT and so on), every
offset dcmdump shows 0 or the position of a record it lists and pointing where it must; every record
holds its keys (Patient's Name, Accession Number and Study Description at least empty, the IDs and UIDs
with a value); pydicom's FileSet finds IMAGES instances, each file existing.

syntax: there are IMAGES IMAGE records, and each states as (0004,1512) the transfer syntax of its file as
pydicom reads that file: its meta group's (0002,0010), else (and where the data set is in the other VR
form than the meta group names) the encoding pydicom found in it.
"""
import os
import re
import struct
import subprocess
import sys
import warnings

import pydicom
from pydicom.fileset import FileSet

warnings.simplefilter("ignore")
LEVEL = {"PATIENT": 0, "STUDY": 1, "SERIES": 2, "IMAGE": 3}


def faults_of_bytes(path):
    faults = []
    data = open(path, "rb").read()
    if data[:128] != bytes(128) or data[128:132] != b"DICM":
        faults.append("no zero preamble and DICM")
    ds = pydicom.dcmread(path)
    length = len(ds.file_meta.MediaStorageSOPInstanceUID) + len(ds.file_meta.MediaStorageSOPInstanceUID) % 2
    group = struct.unpack_from("<I", data, 140)[0]
    if data[132:140] != b"\x02\x00\x00\x00UL\x04\x00" or group != 106 + length:
        faults.append("group length %d, not 106 + %d" % (group, length))
    instance = str(ds.file_meta.MediaStorageSOPInstanceUID)
    if len(instance) > 64 or not re.match(r"^(0|[1-9][0-9]*)(\.(0|[1-9][0-9]*))*$", instance):
        faults.append("(0002,0003) %s is no valid UID" % instance)
    if "ImplementationVersionName" in ds.file_meta:
        faults.append("has (0002,0013)")
    first = ds.OffsetOfTheFirstDirectoryRecordOfTheRootDirectoryEntity
    if first != 314 + length or data[first:first + 4] != b"\xfe\xff\x00\xe0":
        faults.append("first record at %d, not 314 + %d" % (first, length))
    return faults, ds


def faults_of_offsets(path):
    dump = subprocess.run(["dcmdump", "+L", path], capture_output=True, text=True).stdout
    offsets = [int(m) for m in re.findall(r"offset=\$(\d+)", dump)]
    faults = []
    values = re.findall(r"\((0004,1200|0004,1202|0004,1400|0004,1420)\) up (\d+)", dump)
    if not offsets or len(values) != 2 + 2 * len(offsets):
        faults.append("dcmdump shows %d records and %d offsets" % (len(offsets), len(values)))
    for tag, value in values:
        if int(value) != 0 and int(value) not in offsets:
            faults.append("(%s) %s is no record" % (tag, value))
    return faults


def faults_of_tree(ds):
    faults = []
    records = ds.DirectoryRecordSequence
    at = {r.seq_item_tell: i for i, r in enumerate(records)}
    previous = -1
    for i, record in enumerate(records):
        level = LEVEL.get(record.DirectoryRecordType, -1)
        if level < 0 or level > previous + 1 or (previous < 0 and level != 0):
            faults.append("record %d (%s) out of tree order" % (i, record.DirectoryRecordType))
        previous = level
        lower = record.OffsetOfReferencedLowerLevelDirectoryEntity
        expect_lower = 0
        if level < 3 and i + 1 < len(records) and LEVEL.get(records[i + 1].DirectoryRecordType) == level + 1:
            expect_lower = records[i + 1].seq_item_tell
        if lower != expect_lower:
            faults.append("record %d: lower %d, not %d" % (i, lower, expect_lower))
        expect_next = 0
        for later in records[i + 1:]:
            later_level = LEVEL.get(later.DirectoryRecordType, -1)
            if later_level < level:
                break
            if later_level == level:
                expect_next = later.seq_item_tell
                break
        if record.OffsetOfTheNextDirectoryRecord != expect_next:
            faults.append("record %d: next %d, not %d" % (i, record.OffsetOfTheNextDirectoryRecord, expect_next))
    patients = [r.seq_item_tell for r in records if r.DirectoryRecordType == "PATIENT"]
    if patients and ds.OffsetOfTheLastDirectoryRecordOfTheRootDirectoryEntity != patients[-1]:
        faults.append("(0004,1202) is not the last PATIENT record")
    return faults


# The keys each record must hold: the first list may be empty where the file has no value, the second
# needs a value.
KEYS = {
    "PATIENT": (["PatientName"], ["PatientID"]),
    "STUDY": (["StudyDate", "StudyTime", "AccessionNumber", "StudyDescription", "StudyID"], ["StudyInstanceUID"]),
    "SERIES": (["Modality", "SeriesNumber"], ["SeriesInstanceUID"]),
    "IMAGE": (["InstanceNumber"], ["ReferencedFileID", "ReferencedSOPClassUIDInFile",
                                   "ReferencedSOPInstanceUIDInFile"]),
}


def faults_of_keys(ds):
    faults = []
    for i, record in enumerate(ds.DirectoryRecordSequence):
        present, valued = KEYS.get(record.DirectoryRecordType, ([], []))
        for keyword in present + valued:
            if keyword not in record:
                faults.append("record %d (%s) has no %s" % (i, record.DirectoryRecordType, keyword))
            elif keyword in valued and not str(record[keyword].value).strip():
                faults.append("record %d (%s) has an empty %s" % (i, record.DirectoryRecordType, keyword))
    return faults


def layout(path, images):
    faults, ds = faults_of_bytes(path)
    faults += faults_of_offsets(path)
    faults += faults_of_tree(ds)
    faults += faults_of_keys(ds)
    instances = list(FileSet(ds))
    if images >= 0 and len(instances) != images:
        faults.append("FileSet finds %d instances, not %d" % (len(instances), images))
    faults += ["missing " + i.path for i in instances if not os.path.isfile(i.path)]
    for fault in faults:
        print(fault)


def stored_syntax(path):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        ds = pydicom.dcmread(path, force=True, stop_before_pixels=True)
    # pydicom says when the data set is in the other VR form than the meta group names.
    for warning in caught:
        if "but found implicit VR" in str(warning.message):
            return "1.2.840.10008.1.2"
        if "but found explicit VR" in str(warning.message):
            return "1.2.840.10008.1.2.1"
    if "TransferSyntaxUID" in ds.file_meta:
        return str(ds.file_meta.TransferSyntaxUID)
    if ds.is_implicit_VR:
        return "1.2.840.10008.1.2" if ds.is_little_endian else "implicit VR big endian"
    return "1.2.840.10008.1.2.1" if ds.is_little_endian else "1.2.840.10008.1.2.2"


def syntax(path, images):
    faults = []
    ds = pydicom.dcmread(path)
    records = [r for r in ds.DirectoryRecordSequence if r.DirectoryRecordType == "IMAGE"]
    if len(records) != images:
        faults.append("%d IMAGE records, not %d" % (len(records), images))
    for record in records:
        ids = record.ReferencedFileID
        ids = [ids] if isinstance(ids, str) else list(ids)
        stated = str(record.get("ReferencedTransferSyntaxUIDInFile", ""))
        expected = stored_syntax(os.path.join(os.path.dirname(path), *ids))
        if stated != expected:
            faults.append("the record of %s states %r, its file holds %r" % ("/".join(ids), stated, expected))
    for fault in faults:
        print(fault)


def records(path):
    ds = pydicom.dcmread(path)
    number = {r.seq_item_tell: i for i, r in enumerate(ds.DirectoryRecordSequence)}
    number[0] = "-"
    for record in ds.DirectoryRecordSequence:
        fields = []
        for element in record:
            if element.tag in (0x00041400, 0x00041420):
                fields.append("%s=%s" % (element.keyword, number.get(element.value, "?")))
            else:
                fields.append("%s=%r" % (element.keyword or element.tag, element.value))
        print(" ".join(fields))


if __name__ == "__main__":
    if sys.argv[1] == "layout":
        layout(sys.argv[2], int(sys.argv[3]))
    elif sys.argv[1] == "syntax":
        syntax(sys.argv[2], int(sys.argv[3]))
    else:
        records(sys.argv[2])
