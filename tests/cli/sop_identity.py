#!/usr/bin/python3
"""Judges the SOP identity of files the anonymise and modify commands wrote, with pydicom.

Usage:
    sop_identity.py fixtures FOLDER                      CT_small.dcm as "mismatched" (its meta group
                                                         names the instance 9.9.9) and "metaonly" (its
                                                         instance UID 1.2.3.99 in the meta group alone)
    sop_identity.py file FILE CLASS INSTANCE ORIGINALS [META]
                                                         prints one line per fault, nothing when it is sound
    sop_identity.py dicomdir DICOMDIR ORIGINALS RECORDS  the same for a DICOMDIR written over such files
    sop_identity.py jobs LIST                            every job of LIST, a line each: a label, then the
                                                         arguments of "file" or "dicomdir" above, separated
                                                         by tabs; each fault is printed after its label

file: (0008,0016) is CLASS and (0008,0018) is INSTANCE ("-": absent or empty); the meta group's (0002,0002)
and (0002,0003) hold the values of (0008,0016) and (0008,0018), and are absent where those have none,
unless META gives (0002,0003); none of the UIDs ORIGINALS (separated by commas, "-" for none) is in the
file's bytes.
dicomdir: it holds RECORDS IMAGE records, and pydicom's FileSet loads it and finds as many instances;
every IMAGE record refers to the SOP Class and Instance UIDs its file holds; none of ORIGINALS is in its
bytes.
"""
import os
import re
import sys
import warnings

import pydicom
from pydicom.fileset import FileSet

warnings.simplefilter("ignore")
SAMPLES = "/usr/lib/python3/dist-packages/pydicom/data/test_files"


def original_faults(path, originals):
    data = open(path, "rb").read()
    faults = []
    for uid in originals.split(",") if originals != "-" else []:
        # The whole UID, not the start of a longer one.
        if re.search(rb"(?<![0-9.])" + re.escape(uid.encode()) + rb"(?![0-9.])", data):
            faults.append("%s holds the original UID %s" % (os.path.basename(path), uid))
    return faults


def fixtures(folder):
    ds = pydicom.dcmread(os.path.join(SAMPLES, "CT_small.dcm"))
    ds.file_meta.MediaStorageSOPInstanceUID = "9.9.9"
    ds.save_as(os.path.join(folder, "mismatched"))
    ds.file_meta.MediaStorageSOPInstanceUID = "1.2.3.99"
    del ds.SOPInstanceUID
    ds.save_as(os.path.join(folder, "metaonly"), write_like_original=True)


def file_faults(path, sop_class, instance, originals, meta_instance=None):
    ds = pydicom.dcmread(path)
    faults = original_faults(path, originals)
    for keyword, expected in (("SOPClassUID", sop_class), ("SOPInstanceUID", instance)):
        found = str(ds.get(keyword, "") or "")
        if found != ("" if expected == "-" else expected):
            faults.append("%s is %r, not %r" % (keyword, found, expected))
    if meta_instance is not None:
        found = ds.file_meta.get("MediaStorageSOPInstanceUID")
        if found != (None if meta_instance == "-" else meta_instance):
            faults.append("(0002,0003) is %r, not %r" % (found, meta_instance))
    for meta, own in (("MediaStorageSOPClassUID", "SOPClassUID"), ("MediaStorageSOPInstanceUID", "SOPInstanceUID")):
        if meta_instance is not None and own == "SOPInstanceUID":
            continue
        value = str(ds.get(own, "") or "")
        if value and ds.file_meta.get(meta) != value:
            faults.append("%s is %r, %s %r" % (meta, ds.file_meta.get(meta), own, value))
        if not value and meta in ds.file_meta:
            faults.append("%s is %r, %s has no value" % (meta, ds.file_meta.get(meta), own))
    return faults


def dicomdir_faults(path, originals, records):
    faults = original_faults(path, originals)
    directory = pydicom.dcmread(path)
    images = [r for r in directory.DirectoryRecordSequence if r.DirectoryRecordType == "IMAGE"]
    instances = list(FileSet(directory))
    if len(images) != int(records) or len(instances) != int(records):
        faults.append("%d IMAGE records, FileSet finds %d instances, not %s" % (len(images), len(instances),
                                                                                   records))
    for instance in instances:
        ds = pydicom.dcmread(instance.path)
        if (instance.SOPClassUID, instance.SOPInstanceUID) != (ds.SOPClassUID, ds.SOPInstanceUID):
            faults.append("the record of %s refers to %s %s" % (instance.path, instance.SOPClassUID,
                                                                instance.SOPInstanceUID))
    return faults


def faults_of(args):
    if args[0] == "file":
        return file_faults(*args[1:])
    return dicomdir_faults(*args[1:4])


if __name__ == "__main__":
    if sys.argv[1] == "fixtures":
        fixtures(sys.argv[2])
        sys.exit(0)
    if sys.argv[1] != "jobs":
        for fault in faults_of(sys.argv[1:]):
            print(fault)
        sys.exit(0)
    with open(sys.argv[2]) as jobs:
        for line in jobs.read().splitlines():
            label, *args = line.split("\t")
            try:
                faults = faults_of(args)
            except Exception as error:  # a file that does not load is a fault of its job, not of the rest
                faults = ["%s: %s" % (type(error).__name__, error)]
            for fault in faults:
                print("%s: %s" % (label, fault))
